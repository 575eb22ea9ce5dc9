#include "scan/walkindex.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

constexpr char kMagic[8] = {'W', 'F', 'D', 'I', 'R', 'I', 'X', '5'};
// Indexes of earlier forms (before identities were recorded; with the 64-bit hash of lines;
// before the rules on names, when a record could hold a line a name had split): their records
// are not taken, but what their header says of the folder (quick walks found untrustworthy)
// still holds.
constexpr char kEarlierMagics[][8] = {{'W', 'F', 'D', 'I', 'R', 'I', 'X', '2'},
                                      {'W', 'F', 'D', 'I', 'R', 'I', 'X', '3'},
                                      {'W', 'F', 'D', 'I', 'R', 'I', 'X', '4'}};
constexpr std::uint32_t kQuickWalksOff = 1;
constexpr std::uint32_t kQuickWalksPaused = 2;
// The count of agreeing walks while paused, in the flags' second byte.
constexpr unsigned kAgreeingWalksShift = 8;
constexpr std::uint32_t kAgreeingWalksMask = 0xFF;
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kLinesBufferSize = 256 * 1024;
// The records Find reads, most of them one after another.
constexpr std::size_t kIndexBufferSize = 32 * 1024;

std::uint64_t HashOf(const void* bytes, std::size_t size) {
  StreamHash hash;
  hash.Add(bytes, size);
  return hash.Value();
}

// The fixed start of an index file; records follow. Written as the machine lays it out: the
// index is read back only by the same code.
struct Header {
  char magic[8];
  std::uint32_t flags;
  std::uint32_t volume_serial;
  char file_system[32];
  std::uint64_t settings_hash;
  std::uint64_t log_size;
  std::uint64_t full_walk_time;
  std::uint64_t records_hash;
  std::uint32_t record_count;
  std::uint32_t header_hash;  // of the bytes above
};

// The header's own hash keeps the form every form of the index has had, so that what a header
// says is read from an index of any of them.
std::uint32_t HeaderHash(const Header& header) {
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&header);
  const std::size_t size = offsetof(Header, header_hash);
  std::uint64_t hash = 14695981039346656037ull;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    hash = (hash ^ word) * kPrime;
    hash ^= hash >> 29;
  }
  for (; i < size; ++i) hash = (hash ^ bytes[i]) * kPrime;
  return static_cast<std::uint32_t>(hash);
}

IndexState StateOf(const Header& header) {
  IndexState state;
  state.quick_walks_off = (header.flags & kQuickWalksOff) != 0;
  state.quick_walks_paused = (header.flags & kQuickWalksPaused) != 0;
  state.agreeing_walks = (header.flags >> kAgreeingWalksShift) & kAgreeingWalksMask;
  state.full_walk_time = header.full_walk_time;
  return state;
}

// True when a Ctrl-Z is among the bytes; four at a time (a byte equal to it is a zero byte of
// the word xor four of it).
bool HasCtrlZ(const char* bytes, std::size_t size) {
  constexpr std::uint32_t kFour = 0x1A1A1A1Au;
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    std::uint32_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    word ^= kFour;
    if ((word - 0x01010101u) & ~word & 0x80808080u) return true;
  }
  for (; i < size; ++i) {
    if (bytes[i] == 0x1A) return true;
  }
  return false;
}

bool ReadHeader(std::FILE* file, Header* header, bool earlier_form = false) {
  if (std::fread(header, sizeof *header, 1, file) != 1 || header->header_hash != HeaderHash(*header)) return false;
  if (std::memcmp(header->magic, kMagic, sizeof kMagic) == 0) return true;
  if (!earlier_form) return false;
  for (const auto& magic : kEarlierMagics) {
    if (std::memcmp(header->magic, magic, sizeof magic) == 0) return true;
  }
  return false;
}

bool SameVolume(const Header& header, const VolumeIdentity& volume) {
  return header.volume_serial == volume.serial &&
         std::strncmp(header.file_system, volume.file_system, sizeof header.file_system) == 0;
}

// Reads what a record holds, each field checked against the bytes that remain.
class RecordReader {
 public:
  RecordReader(const char* bytes, std::size_t size) : p_(bytes), end_(bytes + size) {}
  bool AtEnd() const { return p_ == end_; }
  template <typename T>
  bool Take(T* value) {
    if (static_cast<std::size_t>(end_ - p_) < sizeof(T)) return false;
    std::memcpy(value, p_, sizeof(T));
    p_ += sizeof(T);
    return true;
  }
  bool TakeText(std::string* text) {
    std::uint16_t length = 0;
    if (!Take(&length) || static_cast<std::size_t>(end_ - p_) < length) return false;
    text->assign(p_, length);
    p_ += length;
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

}  // namespace

std::uint64_t HashWalkSettings(const char* folder, const char* patterns, const char* exempt_folder,
                               unsigned code_page) {
  StreamHash hash;
  const char* const texts[] = {folder ? folder : "", patterns ? patterns : "", exempt_folder ? exempt_folder : ""};
  for (const char* text : texts) hash.Add(text, std::strlen(text) + 1);
  hash.Add(&code_page, sizeof code_page);
  return hash.Value();
}

bool ReadIndexState(const char* index_path, const VolumeIdentity& volume, IndexState* state) {
  StdioFile file;
  Header header;
  if (!file.Open(index_path, "rb") || !ReadHeader(file.Get(), &header, true) || !SameVolume(header, volume)) {
    return false;
  }
  *state = StateOf(header);
  return true;
}

namespace {

// The fixed fields of a record after its directory part, and of a child before its name.
constexpr std::size_t kRecordFixed = sizeof(FileIdentity) + 4 * sizeof(std::uint64_t) + 1 + sizeof(std::uint32_t);
constexpr std::size_t kChildFixed = 1 + sizeof(FileIdentity) + sizeof(std::uint16_t);

// An index's records one at a time, through one buffer that grows only for a record larger than
// it (a directory with thousands of subdirectories).
class RecordStream {
 public:
  explicit RecordStream(std::FILE* file) : file_(file), buffer_(kReadBlock, '\0') {}

  // The next record's bytes, valid until the next call; false at the end of the records, or when
  // what follows is no whole record.
  bool Next(const char** record, std::size_t* size) {
    begin_ += taken_;
    taken_ = 0;
    std::uint16_t length = 0;
    if (!Need(sizeof length)) return false;
    std::memcpy(&length, Data(), sizeof length);
    std::size_t total = sizeof length + length + kRecordFixed;
    if (!Need(total)) return false;
    std::uint32_t children = 0;
    std::memcpy(&children, Data() + total - sizeof children, sizeof children);
    for (std::uint32_t c = 0; c < children; ++c) {
      if (!Need(total + kChildFixed)) return false;
      std::uint16_t name_length = 0;
      std::memcpy(&name_length, Data() + total + kChildFixed - sizeof name_length, sizeof name_length);
      total += kChildFixed + name_length;
      if (!Need(total)) return false;
    }
    *record = Data();
    *size = total;
    taken_ = total;
    return true;
  }
  // Where the record Next gave last starts, counted from the stream's start.
  std::uint64_t Offset() const { return consumed_ + begin_; }
  bool AtEnd() {
    begin_ += taken_;
    taken_ = 0;
    return !Need(1) && !std::ferror(file_);
  }

 private:
  const char* Data() const { return buffer_.data() + begin_; }
  // Makes size bytes from the current record's start available; false when the file ends first.
  bool Need(std::size_t size) {
    if (end_ - begin_ >= size) return true;
    if (begin_ > 0) {
      std::memmove(&buffer_[0], buffer_.data() + begin_, end_ - begin_);
      consumed_ += begin_;
      end_ -= begin_;
      begin_ = 0;
    }
    if (size > buffer_.size()) buffer_.resize(size);
    while (end_ < size) {
      const std::size_t got = std::fread(&buffer_[end_], 1, buffer_.size() - end_, file_);
      if (got == 0) return false;
      end_ += got;
    }
    return true;
  }

  std::FILE* file_;
  std::string buffer_;
  std::size_t begin_ = 0;  // of the current record in buffer_
  std::size_t end_ = 0;
  std::size_t taken_ = 0;
  std::uint64_t consumed_ = 0;  // bytes of the stream before buffer_
};

// The directory part a record names, and the rest of it parsed into entry (its lines' offset
// aside). False when the bytes are no record.
bool ParseRecord(const char* bytes, std::size_t size, std::string* directory, IndexedDirectory* entry) {
  RecordReader reader(bytes, size);
  std::uint8_t trusted = 0;
  std::uint32_t children = 0;
  if (!reader.TakeText(directory) || !reader.Take(&entry->id) || !reader.Take(&entry->stamp.write_time) ||
      !reader.Take(&entry->stamp.change_time) || !reader.Take(&trusted) || !reader.Take(&entry->lines_size) ||
      !reader.Take(&entry->lines_hash) || !reader.Take(&children)) {
    return false;
  }
  entry->trusted = trusted != 0;
  entry->children.clear();
  for (std::uint32_t c = 0; c < children; ++c) {
    IndexedChild child;
    std::uint8_t link = 0;
    if (!reader.Take(&link) || !reader.Take(&child.id) || !reader.TakeText(&child.name)) return false;
    child.link = link != 0;
    entry->children.push_back(std::move(child));
  }
  return reader.AtEnd();
}

}  // namespace

bool PreviousWalk::Load(const char* index_path, const char* scan_log, const WalkShape& shape) {
  Close();
  Header header;
  if (!index_.Open(index_path, "rb") || std::setvbuf(index_.Get(), nullptr, _IOFBF, kIndexBufferSize) != 0 ||
      !ReadHeader(index_.Get(), &header) || !SameVolume(header, shape.volume) ||
      header.settings_hash != shape.settings_hash) {
    Close();
    return false;
  }
  // The lines are read later through this very stream, each directory's checked against its
  // hash, so the scan log cannot be another one by then; its size tells most others at once.
  long size = -1;
  if (!log_.Open(scan_log, "rb")) {
    Close();
    return false;
  }
  // A quick walk reads the records' lines in the order they were written, most of them one after
  // another: a large buffer serves many records with one read.
  std::setvbuf(log_.Get(), nullptr, _IOFBF, kLinesBufferSize);
  if (std::fseek(log_.Get(), 0, SEEK_END) != 0 || (size = std::ftell(log_.Get())) < 0 ||
      static_cast<std::uint64_t>(size) != header.log_size || std::fseek(log_.Get(), 0, SEEK_SET) != 0) {
    Close();
    return false;
  }
  log_size_ = header.log_size;
  // Only where each record lies is kept: Find reads a record when the walk asks for it.
  long index_size = -1;
  if (std::fseek(index_.Get(), 0, SEEK_END) != 0 || (index_size = std::ftell(index_.Get())) < 0 ||
      std::fseek(index_.Get(), sizeof header, SEEK_SET) != 0) {
    Close();
    return false;
  }
  constexpr std::size_t kSmallestRecord = 2 + kRecordFixed;
  if (header.record_count > static_cast<std::uint64_t>(index_size) / kSmallestRecord) {
    Close();
    return false;
  }
  records_.reserve(header.record_count);
  StreamHash all;
  RecordStream stream(index_.Get());
  std::string directory;
  IndexedDirectory entry;
  std::uint64_t offset = 0;
  const char* bytes;
  std::size_t record_size;
  for (std::uint32_t i = 0; i < header.record_count; ++i) {
    if (!stream.Next(&bytes, &record_size) || !ParseRecord(bytes, record_size, &directory, &entry) ||
        stream.Offset() + sizeof header + record_size > 0x7FFFFFFFu) {
      Close();
      return false;
    }
    all.Add(bytes, record_size);
    records_.push_back(Record{HashOf(directory.data(), directory.size()), offset,
                              static_cast<std::uint32_t>(stream.Offset() + sizeof header),
                              static_cast<std::uint32_t>(record_size), HashOf(bytes, record_size)});
    offset += entry.lines_size;
  }
  if (!stream.AtEnd() || std::ferror(index_.Get()) || all.Value() != header.records_hash || offset > log_size_) {
    Close();
    return false;
  }
  // By directory, and among records of one directory (one walked twice, through two links) the
  // first: it keeps its first place.
  std::sort(records_.begin(), records_.end(), [](const Record& a, const Record& b) {
    return a.directory_hash != b.directory_hash ? a.directory_hash < b.directory_hash : a.record_offset < b.record_offset;
  });
  index_position_ = ~std::uint64_t{0};
  state_ = StateOf(header);
  position_ = 0;
  return true;
}

const IndexedDirectory* PreviousWalk::Find(const std::string& directory) {
  const std::uint64_t hash = HashOf(directory.data(), directory.size());
  auto at = std::lower_bound(records_.begin(), records_.end(), hash,
                             [](const Record& record, std::uint64_t value) { return record.directory_hash < value; });
  for (; at != records_.end() && at->directory_hash == hash; ++at) {
    if (!index_.IsOpen()) return nullptr;
    if (index_position_ != at->record_offset) {
      if (std::fseek(index_.Get(), static_cast<long>(at->record_offset), SEEK_SET) != 0) {
        index_position_ = ~std::uint64_t{0};
        return nullptr;
      }
    }
    record_.resize(at->record_size);
    if (std::fread(&record_[0], 1, record_.size(), index_.Get()) != record_.size()) {
      index_position_ = ~std::uint64_t{0};
      return nullptr;
    }
    index_position_ = at->record_offset + at->record_size;
    // The file may have changed since it was loaded: a record is taken only as it was then.
    std::string named;
    if (HashOf(record_.data(), record_.size()) != at->record_hash ||
        !ParseRecord(record_.data(), record_.size(), &named, &found_)) {
      return nullptr;
    }
    if (named == directory) {
      found_.lines_offset = at->lines_offset;
      return &found_;
    }
  }
  return nullptr;
}

void PreviousWalk::Close() {
  log_.Close();
  index_.Close();
  std::vector<Record>().swap(records_);
  std::string().swap(record_);
  found_ = IndexedDirectory();
}

bool PreviousWalk::ReadLines(const IndexedDirectory& directory, std::string* lines) {
  if (!log_.IsOpen() || directory.lines_size > 0x7FFFFFFF || directory.lines_offset > 0x7FFFFFFF) return false;
  if (position_ != directory.lines_offset) {
    if (std::fseek(log_.Get(), static_cast<long>(directory.lines_offset), SEEK_SET) != 0) return false;
    position_ = directory.lines_offset;
  }
  const std::size_t size = static_cast<std::size_t>(directory.lines_size);
  lines->resize(size);
  if (size && std::fread(&(*lines)[0], 1, size, log_.Get()) != size) {
    position_ = ~std::uint64_t{0};
    return false;
  }
  position_ += size;
  // Whole lines only, and the very bytes the walk wrote: a record that ends inside a line, or
  // whose bytes were changed since, belongs to another scan log. A Ctrl-Z, which would end the
  // scan log for a text reader, the walk never writes.
  return (lines->empty() || lines->back() == '\n') && HashOf(lines->data(), size) == directory.lines_hash &&
         !HasCtrlZ(lines->data(), size);
}

bool IndexWriter::Open(const char* path) {
  failed_ = false;
  count_ = 0;
  records_hash_ = StreamHash();
  if (!file_.Open(path, "wb")) return false;
  // The header is written last, in this place.
  const Header empty = {};
  Put(&empty, sizeof empty);
  return !failed_;
}

void IndexWriter::Put(const void* bytes, std::size_t size) {
  if (std::fwrite(bytes, 1, size, file_.Get()) != size) failed_ = true;
}

void IndexWriter::Add(const std::string& directory, FileIdentity id, const DirectoryStamp& stamp, bool trusted,
                      const std::string& lines, const std::vector<IndexedChild>& children) {
  AddRecord(directory, id, stamp, trusted, lines.size(), HashOf(lines.data(), lines.size()), children);
}

void IndexWriter::AddCopied(const std::string& directory, const IndexedDirectory& record, const DirectoryStamp& stamp,
                            bool trusted, const std::vector<IndexedChild>& children) {
  AddRecord(directory, record.id, stamp, trusted, record.lines_size, record.lines_hash, children);
}

void IndexWriter::AddRecord(const std::string& directory, FileIdentity id, const DirectoryStamp& stamp, bool trusted,
                            std::uint64_t lines_size, std::uint64_t lines_hash,
                            const std::vector<IndexedChild>& children) {
  if (!file_.IsOpen() || failed_) return;
  // Longer names than a record holds cannot occur under the path limit; should one, the index
  // is not finished.
  if (directory.size() > 0xFFFF) {
    failed_ = true;
    return;
  }
  // The fixed fields go in through one buffer, in the order Load takes them: the largest run is
  // identity, two stamp times, trust, lines size and hash, child count.
  unsigned char fixed[sizeof(FileIdentity) + 4 * sizeof(std::uint64_t) + 1 + sizeof(std::uint32_t)];
  unsigned char* at = fixed;
  const auto put = [&at, &fixed](const void* bytes, std::size_t size) {
    if (static_cast<std::size_t>(at - fixed) + size > sizeof fixed) return;  // never, by the size above
    std::memcpy(at, bytes, size);
    at += size;
  };
  const auto flush = [&]() {
    record_.append(reinterpret_cast<const char*>(fixed), static_cast<std::size_t>(at - fixed));
    at = fixed;
  };
  const std::uint16_t length = static_cast<std::uint16_t>(directory.size());
  const std::uint8_t trusted_byte = trusted ? 1 : 0;
  record_.clear();
  put(&length, sizeof length);
  flush();
  record_.append(directory);
  put(&id, sizeof id);
  put(&stamp.write_time, sizeof stamp.write_time);
  put(&stamp.change_time, sizeof stamp.change_time);
  put(&trusted_byte, 1);
  put(&lines_size, sizeof lines_size);
  put(&lines_hash, sizeof lines_hash);
  const std::uint32_t child_count = static_cast<std::uint32_t>(children.size());
  put(&child_count, sizeof child_count);
  flush();
  for (const IndexedChild& child : children) {
    if (child.name.size() > 0xFFFF) {
      failed_ = true;
      return;
    }
    const std::uint8_t link = child.link ? 1 : 0;
    const std::uint16_t name_length = static_cast<std::uint16_t>(child.name.size());
    put(&link, 1);
    put(&child.id, sizeof child.id);
    put(&name_length, sizeof name_length);
    flush();
    record_.append(child.name);
  }
  records_hash_.Add(record_.data(), record_.size());
  Put(record_.data(), record_.size());
  ++count_;
}

bool IndexWriter::Finish(const WalkShape& shape, std::uint64_t log_size, const IndexState& state) {
  if (!file_.IsOpen()) return false;
  Header header = {};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  const unsigned agreeing = state.agreeing_walks < kAgreeingWalksMask ? state.agreeing_walks : kAgreeingWalksMask;
  header.flags = (state.quick_walks_off ? kQuickWalksOff : 0) |
                 (state.quick_walks_paused ? kQuickWalksPaused | (agreeing << kAgreeingWalksShift) : 0);
  header.volume_serial = shape.volume.serial;
  std::memcpy(header.file_system, shape.volume.file_system, sizeof header.file_system);
  header.settings_hash = shape.settings_hash;
  header.log_size = log_size;
  header.full_walk_time = state.full_walk_time;
  header.records_hash = records_hash_.Value();
  header.record_count = count_;
  header.header_hash = HeaderHash(header);
  if (std::fseek(file_.Get(), 0, SEEK_SET) != 0) failed_ = true;
  if (!failed_) Put(&header, sizeof header);
  // Handed to the system, not forced to the disk: an index that a power loss leaves torn fails its
  // hashes, and the next walk is a full one.
  const bool written = std::fflush(file_.Get()) == 0 && !std::ferror(file_.Get()) && !failed_;
  file_.Close();
  return written;
}
