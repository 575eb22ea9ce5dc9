#include "scan/scanlog.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <algorithm>
#include <vector>

#include "platform/directories.h"
#include "platform/directorystamp.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/streams.h"
#include "scan/asciifold.h"
#include "scan/compare.h"
#include "scan/entryname.h"
#include "scan/logreader.h"
#include "scan/mediatype.h"
#include "scan/scanner.h"
#include "scan/scanparts.h"
#include "scan/walkindex.h"
#include "text/bytestring.h"
#include "text/mbtext.h"

namespace {

// Scan logs are written line by line; a larger stream buffer saves the runtime most of its
// writes on a big library without changing a byte.
constexpr std::size_t kLogBufferSize = 64 * 1024;

// The new scan is written in binary mode, its lines ended by CR LF as the walk makes them, so that
// a quick walk can copy an unchanged directory's bytes as they are.
bool OpenLogForWriting(const char* name, StdioFile& file) {
  if (file.Open(name, "wb")) return true;
  // The log directory may not exist yet: create the chain and try once more.
  const ByteString path(name);
  const int last_backslash = path.ReverseFind('\\');
  if (last_backslash < 0) return false;
  if (!CreateDirectoryChain(path.Left(last_backslash))) return false;
  return file.Open(name, "wb");
}

// True when the directory the log file goes into exists (no directory part: the current one).
bool LogDirectoryExists(const char* name) {
  const ByteString path(name);
  const int last_backslash = path.ReverseFind('\\');
  if (last_backslash < 0) return true;
  return DirectoryExists(path.Left(last_backslash).CStr());
}

// The bytes written to a stream so far.
std::uint64_t FileSize(std::FILE* file) {
  const long size = std::ftell(file);
  return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

// Flushes the scan to the disk and closes it; false when any of it may be missing.
bool FinishFile(StdioFile& file) {
  const bool written = FlushToDisk(file.Get());
  file.Close();
  return written;
}

// True when the line lies below the directory (as "C:\Music\Live\", ASCII case ignored).
bool LineIsBelow(const char* line, std::size_t length, const std::string& directory) {
  if (length <= directory.size() || directory.size() >= kLogLineSize) return false;
  char folded_line[kLogLineSize];
  char folded_directory[kLogLineSize];
  // The directory ends in a one-byte backslash, so folding the line's start alone folds it alike.
  FoldAsciiCase(line, directory.size(), folded_line);
  FoldAsciiCase(directory.data(), directory.size(), folded_directory);
  return std::memcmp(folded_line, folded_directory, directory.size()) == 0;
}

// The length of the subdirectory's name that the rest of a line after its directory's line start
// begins with, up to its first one-byte backslash (a trail byte 0x5C is none); 0 when the line
// names a file of the directory itself.
std::size_t SubdirectoryNameLength(const char* rest) {
  for (const char* p = rest; *p; p = MbNext(p)) {
    if (MbIsSingleByteAt(p, '\\')) return static_cast<std::size_t>(p - rest);
  }
  return 0;
}

// The old scan's lines below a directory that could not be listed, written where the walk meets
// it: not listed is not gone, and the lines stand where a listing would have put them, whether
// the walk is quick or full. Each is written as text mode would write the piece read. Cost: one
// pass over the old scan for the first such directory, which also notes every line start the old
// scan holds; after it, one pass for each such directory that has lines there, and none for one
// that has none (a folder that is never listable, such as a drive's system folders).
class OldScanLines : public UnlistedLines {
 public:
  explicit OldScanLines(const char* baseline) : baseline_(baseline) {}

  bool Carry(const std::string& line_start, std::FILE* out, ScanParts* parts,
             std::vector<std::string>* subdirectories) override {
    // No piece is longer than a line buffer, so none lies below a longer line start.
    if (line_start.size() >= kLogLineSize) return true;
    if (noted_ && !std::binary_search(line_starts_.begin(), line_starts_.end(),
                                      FoldedHash(line_start.data(), line_start.size()))) {
      return true;
    }
    StdioFile old;
    if (!old.Open(baseline_, "rb")) return false;
    LogReader reader(old.Get());
    const char* line;
    std::size_t length;
    std::string piece;
    while (reader.Next(&line, &length)) {
      if (!noted_) NoteLineStarts(line, length);
      if (!LineIsBelow(line, length, line_start)) continue;
      // A line no walk of ours writes (a name split by a line end in a scan log of an earlier
      // release, a torn line) names no file: it is not carried.
      if (!LineQualifies(line, length, line_start.data(), line_start.size())) continue;
      piece.assign(line, length);
      if (subdirectories) {
        const std::size_t name = SubdirectoryNameLength(piece.c_str() + line_start.size());
        if (name > 0) {
          const std::string subdirectory = piece.substr(line_start.size(), name);
          if (subdirectories->empty() || subdirectories->back() != subdirectory) {
            subdirectories->push_back(subdirectory);
          }
          continue;
        }
      }
      if (piece.back() == '\n') piece.insert(piece.size() - 1, 1, '\r');
      std::fwrite(piece.data(), 1, piece.size(), out);
      if (parts) parts->AddListed(piece.data(), piece.size());
    }
    // Read short, the old scan would lose lines here, and the files they name would pass for gone.
    if (std::ferror(old.Get())) return false;
    if (!noted_) {
      std::sort(line_starts_.begin(), line_starts_.end());
      line_starts_.erase(std::unique(line_starts_.begin(), line_starts_.end()), line_starts_.end());
      line_starts_.shrink_to_fit();
      noted_ = true;
    }
    return true;
  }

 private:
  static constexpr std::uint64_t kBasis = 14695981039346656037ull;
  static constexpr std::uint64_t kPrime = 0x100000001B3ull;

  static std::uint64_t FoldedHash(const char* text, std::size_t length) {
    char folded[kLogLineSize];
    FoldAsciiCase(text, length, folded);
    std::uint64_t hash = kBasis;
    for (std::size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(folded[i])) * kPrime;
    return hash;
  }

  // Every start the piece has as LineIsBelow measures one: a folded prefix that ends in a
  // backslash and leaves a byte after it. Pieces in one directory in a row have the same starts.
  void NoteLineStarts(const char* line, std::size_t length) {
    if (length < 2) return;
    char folded[kLogLineSize];
    FoldAsciiCase(line, length, folded);
    std::size_t last = length - 1;
    while (last > 0 && folded[last - 1] != '\\') --last;
    if (last == 0 || (previous_.size() == last && std::memcmp(previous_.data(), folded, last) == 0)) return;
    previous_.assign(folded, last);
    std::uint64_t hash = kBasis;
    for (std::size_t i = 0; i < last; ++i) {
      hash = (hash ^ static_cast<unsigned char>(folded[i])) * kPrime;
      if (folded[i] == '\\') line_starts_.push_back(hash);
    }
  }

  const char* baseline_;
  bool noted_ = false;  // line_starts_ holds every line start of the old scan
  std::vector<std::uint64_t> line_starts_;  // sorted once noted_
  std::string previous_;  // the folded start, up to its last backslash, of the last piece noted
};

enum class WalkResult { kComplete, kUnreachable, kFailed };

// Walks the folder into out. A directory below it that cannot be listed keeps the old scan's
// lines under it; the folder itself unlisted, or a walk that cannot say what it missed, fails.
WalkResult WalkInto(const ScanLogNames& names, const char* patterns, const char* exempt, const char* baseline,
                    std::FILE* out, IndexedWalk* indexed, SkippedEntries* skipped) {
  // Drive ("C:" or nothing) and directory without its trailing backslash, as _splitpath would
  // give them for a path that ends in a backslash.
  const std::size_t folder_length = std::strlen(names.folder);
  const std::size_t drive_length = names.folder[0] && names.folder[1] == ':' ? 2 : 0;
  char drive[3] = {};
  std::memcpy(drive, names.folder, drive_length);
  char directory[ScanLogNames::kFolderSize] = {};
  std::memcpy(directory, names.folder + drive_length, folder_length - drive_length - 1);
  try {
    std::vector<std::string> unlisted;
    OldScanLines old_lines(baseline);
    if (ScanFolder(drive, directory, out, patterns, exempt, &unlisted, indexed, baseline ? &old_lines : nullptr,
                   skipped)) {
      return WalkResult::kComplete;
    }
    // A missing drive, a vanished folder, access denied: an unreachable folder is not empty.
    if (!unlisted.empty() && EqualsIgnoringAsciiCase(unlisted.front().c_str(), names.folder)) {
      return WalkResult::kUnreachable;
    }
    // Empty: the walk was cut short, or what an unlisted directory held could not be kept.
    return unlisted.empty() ? WalkResult::kFailed : WalkResult::kComplete;
  } catch (...) {
    return WalkResult::kFailed;
  }
}

// The directory index's part of one rescan: the old index when it is valid, the new one as the
// walk writes it, and the new one's place once the scan log is in place. Whatever fails here
// costs only speed: the next walk is a full one.
class IndexedRescan {
 public:
  IndexedRescan() = default;
  IndexedRescan(const IndexedRescan&) = delete;
  IndexedRescan& operator=(const IndexedRescan&) = delete;
  // An index not put in place is not left behind.
  ~IndexedRescan() {
    writer_.Close();
    if (opened_) DeleteFileA(fresh_);
  }

  // Names the files (false when they do not fit: no index for this folder), reads the old index
  // and decides whether the walk may be quick. scan_log: the scan the walk is measured against,
  // which the old index must describe; patterns and exempt: what the walk matches and skips.
  bool Prepare(const ScanLogNames& names, const char* log_prefix, const ScanLogUpdate& update, bool log_exists,
               const char* scan_log, const char* patterns, const char* exempt) {
    const char* const kind = update.log_kind ? update.log_kind : "";
    if (!FormName(log_prefix, names.stem, kind, "scan.idx", path_) ||
        !FormName(log_prefix, names.stem, kind, "scan.idx.new", fresh_) ||
        !ReadVolumeIdentity(names.folder, &shape_.volume)) {
      return false;
    }
    shape_.settings_hash = HashWalkSettings(names.folder, patterns, exempt, GetACP());
    const std::uint64_t now = CurrentStampTime();
    bool valid = false;
    try {
      valid = log_exists && previous_.Load(path_, scan_log, shape_);
    } catch (...) {
      // An index too large for the memory left is no index; the walk is a full one.
      previous_.Close();
    }
    IndexState before;
    if (valid) {
      before = previous_.State();
      walk_.previous = &previous_;
    } else {
      // Only what was found of the volume carries over: an index of another scan log says
      // nothing of this one.
      ReadIndexState(path_, shape_.volume, &before);
    }
    walk_.quick = valid && update.quick_allowed && StampsFollowEntries(shape_.volume) && !before.quick_walks_off &&
                  !before.quick_walks_paused && before.full_walk_time >= update.full_walk_since &&
                  before.full_walk_time <= now;
    state_ = before;
    state_.full_walk_time = walk_.quick ? before.full_walk_time : now;
    opened_ = writer_.Open(fresh_);
    if (opened_) walk_.next = &writer_;
    if (walk_.quick) walk_.parts = &parts_;
    return true;
  }

  IndexedWalk* Walk() { return &walk_; }

  // The comparison of the new scan with the scan log, looking only at what a quick walk did not
  // copy where that is the same; kUnproven when the whole comparison must be made.
  PartsComparison CompareChanges(const char* change_list, bool removals, const char* line_start) {
    if (!walk_.quick || !walk_.parts) return PartsComparison::kUnproven;
    const PartsComparison compared = AppendChangesOfParts(previous_.ScanLog(), previous_.ScanLogSize(), parts_,
                                                          change_list, removals, BackslashSeparates(), line_start);
    // The whole comparison that follows needs none of it.
    if (compared == PartsComparison::kUnproven) parts_.GiveUp();
    return compared;
  }

  // Completes the new index for the new scan, once that is written whole (size bytes), and lets go
  // of the scan log, which the new scan is to replace. A walk that found the stamps lying with
  // nothing to explain it switches quick walks off for the folder from now on; one that a link
  // explains pauses them, until enough full walks in a row agree with the records they check.
  void Finish(std::uint64_t size) {
    previous_.Close();
    if (!opened_) return;
    if (walk_.stamps_lied) {
      state_.quick_walks_off = true;
    } else if (walk_.links_lied) {
      state_.quick_walks_paused = true;
      state_.agreeing_walks = 0;
    } else if (state_.quick_walks_paused && walk_.records_agreed > 0 &&
               ++state_.agreeing_walks >= kAgreeingWalksToResume) {
      state_.quick_walks_paused = false;
      state_.agreeing_walks = 0;
    }
    finished_ = writer_.Finish(shape_, size, state_);
  }

  // Once the new scan is the scan log: the new index takes the old one's place.
  void PutInPlace() {
    if (!finished_) return;
    if (MoveFileExA(fresh_, path_, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) opened_ = false;
  }

 private:
  static bool FormName(const char* prefix, const char* stem, const char* kind, const char* suffix,
                       char (&name)[ScanLogNames::kFileNameSize]) {
    const int length = std::snprintf(name, sizeof name, "%s%s%s%s", prefix ? prefix : "", stem, kind, suffix);
    return length > 0 && static_cast<std::size_t>(length) < sizeof name;
  }

  // A byte 0x5C is a backslash wherever it stands, unless the code page has characters of two
  // bytes whose second may be one (UTF-8 has none).
  static bool BackslashSeparates() {
    CPINFO info;
    return GetACP() == CP_UTF8 || (GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 1);
  }

  char path_[ScanLogNames::kFileNameSize] = {};
  char fresh_[ScanLogNames::kFileNameSize] = {};
  WalkShape shape_;
  PreviousWalk previous_;
  ScanParts parts_;
  IndexWriter writer_;
  IndexedWalk walk_;
  IndexState state_;
  bool opened_ = false;
  bool finished_ = false;
};

// What the walk left out for the names, beside the scan log for `watchhost status`: the count on
// the first line, then the first few, each as its reason, a tab and its path, in UTF-8 with CR LF.
// Nothing left out: no file. Whatever fails here costs only what status can show.
void RecordSkippedEntries(const char* name, const SkippedEntries& skipped) {
  if (skipped.count == 0) {
    DeleteFileA(name);
    return;
  }
  StdioFile file;
  if (!file.Open(name, "wb")) return;
  std::fprintf(file.Get(), "%lu\r\n", skipped.count);
  for (const std::string& entry : skipped.first) std::fprintf(file.Get(), "%s\r\n", entry.c_str());
}

// A scan whose changes went out but that could not replace the scan log takes its place now when
// it can. The scan log the rescan is measured against, and replaces: the waiting scan when it
// cannot (the old scan log is still held); otherwise the scan log.
const char* ScanLogInPlace(const ScanLogNames& names) {
  if (ProbeFile(names.done) != FilePresence::kPresent) return names.log;
  if (MoveFileExA(names.done, names.log, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return names.log;
  return names.done;
}

}  // namespace

ScanLogOutcome UpdateScanLog(const char* folder, const char* log_prefix, const ScanLogUpdate& update) {
  ScanLogNames names;
  if (!FormScanLogNames(folder, log_prefix, &names, update.log_kind)) return ScanLogOutcome::kFailed;

  // A log that is there but cannot be opened just now must not pass for a missing one: that
  // would write a first scan over it, and what changed since it was written would go unreported.
  const char* const scan_log = ScanLogInPlace(names);
  const FilePresence log = ProbeFile(scan_log);
  if (log == FilePresence::kUnknown) return ScanLogOutcome::kFailed;
  const bool log_exists = log == FilePresence::kPresent;
  if (log_exists && update.init_mode && !update.rotate_only) return ScanLogOutcome::kKept;
  // What the new scan is measured against: the scan log, or an old previous scan log when the
  // scan log is missing (a purge reports that one), or nothing at all for a first scan.
  const FilePresence previous = log_exists ? FilePresence::kPresent : ProbeFile(names.previous);
  if (previous == FilePresence::kUnknown) return ScanLogOutcome::kFailed;
  const char* baseline = log_exists ? scan_log : (previous == FilePresence::kPresent ? names.previous : nullptr);
  // A purge of a folder with no scan at all has nothing to report and nothing to empty: no file
  // is made for it.
  if (update.rotate_only && !baseline) return ScanLogOutcome::kUpdated;
  // Asked before the new scan makes the log directory: a first scan into a new directory has no
  // empty previous scan to be measured against.
  const bool empty_previous = update.everything_new && LogDirectoryExists(names.log);

  // Chosen once here, so that the index records the very list the walk matched.
  char patterns[kPatternListSize] = {};
  if (!update.rotate_only) {
    ChoosePatternList(update.patterns, patterns, sizeof patterns);
    if (!patterns[0]) return ScanLogOutcome::kNoPatterns;
  }

  StdioFile fresh;
  if (!OpenLogForWriting(names.fresh, fresh)) return ScanLogOutcome::kFailed;
  std::setvbuf(fresh.Get(), nullptr, _IOFBF, kLogBufferSize);
  WalkResult walk = WalkResult::kComplete;
  IndexedRescan index;
  SkippedEntries skipped;
  if (!update.rotate_only) {
    const char* const exempt = update.exempt ? update.exempt->ExemptFolder() : nullptr;
    IndexedWalk* const indexed =
        index.Prepare(names, log_prefix, update, log_exists, scan_log, patterns, exempt) ? index.Walk() : nullptr;
    walk = WalkInto(names, patterns, exempt, baseline, fresh.Get(), indexed, &skipped);
  }
  const std::uint64_t fresh_size = FileSize(fresh.Get());
  const bool written = FinishFile(fresh);
  if (walk == WalkResult::kUnreachable && written && !log_exists && update.empty_when_unreachable) {
    // Nothing known of the folder yet: it starts from an empty scan, and everything in it is new
    // once it can be listed. A folder with a scan log keeps it.
    if (!fresh.Open(names.fresh, "w") || !FinishFile(fresh) ||
        !MoveFileExA(names.fresh, names.log, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      DeleteFileA(names.fresh);
      return ScanLogOutcome::kFailed;
    }
    return ScanLogOutcome::kUnreachable;
  }
  if (walk != WalkResult::kComplete || !written) {
    DeleteFileA(names.fresh);
    return walk == WalkResult::kUnreachable ? ScanLogOutcome::kUnreachable : ScanLogOutcome::kFailed;
  }

  if (update.change_list && (baseline || empty_previous)) {
    PartsComparison compared = PartsComparison::kUnproven;
    if (empty_previous) {
      // Everything there is new; what the last scan held and is gone now (a picture deleted while
      // the host was closed) is still removed. The comparison of a quick walk's parts does not
      // apply.
      compared = AppendScanLogChanges(nullptr, names.fresh, update.change_list, false, names.folder) &&
                         (!update.removals || !baseline ||
                          AppendScanLogRemovals(baseline, names.fresh, update.change_list, names.folder))
                     ? PartsComparison::kAppended
                     : PartsComparison::kFailed;
    } else {
      compared = index.CompareChanges(update.change_list, update.removals, names.folder);
    }
    if (compared == PartsComparison::kUnproven) {
      compared = AppendScanLogChanges(baseline, names.fresh, update.change_list, update.removals, names.folder)
                     ? PartsComparison::kAppended
                     : PartsComparison::kFailed;
    }
    if (compared != PartsComparison::kAppended) {
      // Not reported, so not replaced: the next rescan is measured against the same old scan.
      DeleteFileA(names.fresh);
      return ScanLogOutcome::kFailed;
    }
  }

  if (!update.rotate_only) index.Finish(fresh_size);

  // Rotation. Until the rename the old scan log stays where it was, so a process killed in
  // between leaves a state the next rescan repeats from; at no moment is the scan log missing.
  if (log_exists) {
    // The scan log's bytes take the previous scan log's name as a second name of the same file,
    // which the rename below leaves as its only name: nothing is copied. Where the log folder's
    // file system has no such names, a copy; a failure of both leaves no previous scan log.
    DeleteFileA(names.previous);
    if (!CreateHardLinkA(names.previous, scan_log, nullptr)) CopyFileA(scan_log, names.previous, FALSE);
  } else if (empty_previous) {
    // A first scan measured against an empty one: the empty scan becomes the previous scan log,
    // as the empty scan log made for a first pictures scan always was rotated into it. Made
    // anew, never emptied in place: after a rotation whose rename failed the previous scan log is
    // a second name of the scan log, which emptying would empty too. A previous scan log that
    // cannot be deleted (held open elsewhere) stays as it is.
    DeleteFileA(names.previous);
    KernelHandle empty(CreateFileA(names.previous, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (MoveFileExA(names.fresh, names.log, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (scan_log == names.done) DeleteFileA(names.done);
  } else if (!MoveFileExA(names.fresh, names.done, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Neither the scan log nor the waiting scan can be replaced: the changes went out and will
    // go out once more.
    DeleteFileA(names.fresh);
    return ScanLogOutcome::kFailed;
  }
  // When the scan log was held open elsewhere, the new scan waits beside it and the next rescan
  // is measured against it, so what went out now does not go out again. The index describes the
  // new scan wherever it lies.
  index.PutInPlace();
  RecordSkippedEntries(names.skipped, skipped);
  return ScanLogOutcome::kUpdated;
}
