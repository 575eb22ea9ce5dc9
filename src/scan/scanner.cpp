#include "scan/scanner.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/directories.h"
#include "platform/directoryreader.h"
#include "platform/directorystamp.h"
#include "platform/exactansi.h"
#include "platform/handles.h"
#include "scan/asciifold.h"
#include "scan/entryname.h"
#include "scan/mediatype.h"
#include "scan/scanparts.h"
#include "scan/walkindex.h"
#include "text/mbtext.h"

namespace {

constexpr std::size_t kPathSize = 260;
// A stamp read this close to its own time (100 ns units: two seconds) may yet change within its
// clock tick and then look the same: its directory is listed again next time.
constexpr std::uint64_t kStampSettleTime = 20000000;

// A directory waiting to be walked; below_link: reached through a link or junction, which may
// lead to a volume whose stamps cannot be trusted; parent_length: the length of its parent's
// directory part in path (kTop for the watched folder itself); id: the identity its parent's
// listing or record gave it (for the watched folder, read as the walk begins); distrusted: it
// lies below a directory that was not the one recorded at its path, so no record is taken for it.
struct PendingDirectory {
  std::string path;
  bool below_link = false;
  std::size_t parent_length = kTop;
  FileIdentity id = 0;
  bool distrusted = false;
  static constexpr std::size_t kTop = static_cast<std::size_t>(-1);
};

// What a listing read of the directory itself, through the handle it listed by.
struct ListedDirectory {
  FileIdentity id = 0;
  DirectoryStamp stamp;   // before the listing
  bool still = false;     // the stamp read the same after it
};

// The answers for the last few extensions met: a library holds few kinds of file, and with the
// list fixed for the scan an extension's answer cannot change.
class ExtensionAnswers {
 public:
  // True when the extension's answer is known; then *matches holds it.
  bool Find(const char* extension, bool* matches) const {
    for (const Entry& entry : entries_) {
      if (entry.used && std::strcmp(entry.extension, extension) == 0) {
        *matches = entry.matches;
        return true;
      }
    }
    return false;
  }
  void Remember(const char* extension, bool matches) {
    if (std::strlen(extension) >= sizeof entries_[0].extension) return;
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    std::strcpy(entry.extension, extension);
    entry.matches = matches;
    entry.used = true;
  }

 private:
  static constexpr std::size_t kEntries = 8;
  struct Entry {
    char extension[16];
    bool matches;
    bool used;
  };
  Entry entries_[kEntries] = {};
  std::size_t next_ = 0;
};

// What stays the same for every directory of one scan.
struct ScanContext {
  FILE* out = nullptr;
  std::string drive;
  // The exempt folder with its backslash; empty when no folder is exempt. One byte more than the
  // path limit, so a folder of 259 characters still gets its backslash.
  char exempt[kPathSize + 1] = {};
  char patterns[kPatternListSize] = {};
  ExtensionAnswers answers;
  bool complete = true;
  // When asked for: the directories that could not be listed, as their lines would start.
  std::vector<std::string>* unlisted = nullptr;
  // The lines of the directory being listed; one buffer for the whole walk.
  std::string pendingLines;
  // The line start of the directory being visited; one buffer for the whole walk.
  std::string line_start;
  // Set when a listing met a link that leads back up, and when it met any link or reparse point.
  bool loop_met = false;
  bool link_met = false;
  // Set when a listing left out an entry for its name; where such entries are counted.
  bool skip_met = false;
  SkippedEntries* skipped = nullptr;
  IndexedWalk* indexed = nullptr;
  UnlistedLines* carry = nullptr;
  bool carry_failed = false;
  DirectoryStampReader stamps;
  DirectoryReader reader;
};

bool IsMedia(ScanContext& context, const char* extension) {
  bool matches = false;
  if (context.answers.Find(extension, &matches)) return matches;
  matches = MatchesPatternList(extension, context.patterns);
  context.answers.Remember(extension, matches);
  return matches;
}

// The exempt folder as the lines of its directory start: with its backslash.
void TakeExemptFolder(const char* folder, char (&exempt)[kPathSize + 1]) {
  std::memset(exempt, 0, sizeof exempt);
  if (!folder || std::strlen(folder) >= kPathSize) return;
  BoundedCopy(exempt, folder, sizeof exempt);
  if (exempt[0] && !EndsWithBackslash(exempt)) BoundedAppend(exempt, "\\", sizeof exempt);
}

// current + name + CR LF, as a scan log holds it on the disk; the two together stay under
// MAX_PATH (see TakeEntryName).
void AppendLine(std::string& lines, const char* current, std::size_t current_length, const char* name) {
  lines.append(current, current_length);
  lines.append(name);
  lines += "\r\n";
}

// Wide text into the ANSI code page only when every character has its own spelling there (see
// exactansi.h). wide: chars characters, not terminated; destination gets them terminated.
bool ToAnsiExactly(const wchar_t* wide, std::size_t chars, char* destination, int size) {
  if (chars == 0 || chars >= kPathSize || chars >= static_cast<std::size_t>(size)) return false;
  return WideToAnsiExactly(wide, static_cast<int>(chars), destination, size) > 0;
}

// The extension of the entry's own name (after its last dot), spelt exactly: a short name's
// extension is cut to three characters. False without a dot, or when the code page cannot spell
// it (then no ANSI pattern list names it either).
bool OwnExtension(const DirectoryEntry& entry, char (&extension)[kPathSize]) {
  for (std::size_t i = entry.name_chars; i > 0; --i) {
    if (entry.name[i - 1] == L'.') {
      return ToAnsiExactly(entry.name + i, entry.name_chars - i, extension, kPathSize);
    }
  }
  return false;
}

// The name as the line will hold it, when it qualifies (see entryname.h) and takes at most room
// bytes.
NameFault QualifyName(const wchar_t* wide, std::size_t chars, std::size_t room, char (&name)[kPathSize]) {
  const NameFault fault = CheckEntryName(wide, chars);
  if (fault != NameFault::kNone) return fault;
  // Every character takes a byte at least.
  if (chars > room) return NameFault::kPathTooLong;
  if (!ToAnsiExactly(wide, chars, name, kPathSize)) return NameFault::kUnspellable;
  if (std::strlen(name) > room) return NameFault::kPathTooLong;
  return NameFault::kNone;
}

// The name a path can reach the entry by: its own when it qualifies, else its short name when
// that one does (own tells which). Otherwise the long name's fault, and name is no name.
NameFault TakeEntryName(const DirectoryEntry& entry, std::size_t room, char (&name)[kPathSize], bool* own) {
  const NameFault fault = QualifyName(entry.name, entry.name_chars, room, name);
  *own = fault == NameFault::kNone;
  if (*own) return fault;
  if (entry.short_name_chars > 0 &&
      QualifyName(entry.short_name, entry.short_name_chars, room, name) == NameFault::kNone) {
    return NameFault::kNone;
  }
  return fault;
}

// Wide text in UTF-8 for a person to read, each character that could end or split a line shown
// as <0xHH>. Only std::string grows here: its members are compiled into this object with their
// unwind information, so memory refused is a std::bad_alloc the walk's catch takes (std::wstring's
// are the C++ library's own, through which no exception finds its handler).
void AppendShown(std::string& shown, const wchar_t* wide, std::size_t chars) {
  std::size_t run = 0;  // start of the characters not yet converted
  const auto convert = [&](std::size_t end) {
    if (end <= run) return;
    const int count = static_cast<int>(end - run);
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide + run, count, nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      const std::size_t at = shown.size();
      shown.resize(at + static_cast<std::size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, wide + run, count, &shown[at], size, nullptr, nullptr);
    }
  };
  for (std::size_t i = 0; i < chars; ++i) {
    if (wide[i] >= 0x20 && wide[i] != 0x7F) continue;
    convert(i);
    char code[8];
    std::snprintf(code, sizeof code, "<0x%02X>", static_cast<unsigned>(wide[i]));
    shown += code;
    run = i + 1;
  }
  convert(chars);
}

// An entry no line can name: its directory is listed at every walk (the entry is seen and counted
// each time), and it is counted, the first few by name.
void NoteSkipped(ScanContext& context, const wchar_t* wide_current, const DirectoryEntry& entry, NameFault fault) {
  context.skip_met = true;
  SkippedEntries* const skipped = context.skipped;
  if (!skipped) return;
  ++skipped->count;
  if (skipped->first.size() >= SkippedEntries::kKept) return;
  std::string shown = NameFaultText(fault);
  shown += '\t';
  AppendShown(shown, wide_current, std::wcslen(wide_current));
  AppendShown(shown, entry.name, entry.name_chars);
  if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) shown += "\\";
  skipped->first.push_back(std::move(shown));
}

bool IsWideDotEntry(const DirectoryEntry& entry) {
  return (entry.name_chars == 1 && entry.name[0] == L'.') ||
         (entry.name_chars == 2 && entry.name[0] == L'.' && entry.name[1] == L'.');
}

// A directory's identity: the same by whatever path (link, junction, mount) it is reached.
struct DirectoryId {
  DWORD volume;
  DWORD indexHigh;
  DWORD indexLow;
  bool operator==(const DirectoryId& other) const {
    return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
  }
};

bool GetDirectoryId(const char* path, DirectoryId* id) {
  // The identity needs no access rights; backup semantics let a directory be opened at all.
  const KernelHandle directory(CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!directory.IsOpen() || !GetFileInformationByHandle(directory.Get(), &info)) return false;
  *id = DirectoryId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// True when the subdirectory name of current, a link or junction, leads back to current or to a
// directory above it: the walk through it would never end (a link to an ancestor, or two links
// side by side, multiply the tree without bound). Only links can close such a loop, so ordinary
// directories cost nothing here; a link costs one open per level of current.
bool LeadsBackUp(const char* current, std::size_t current_length, const char* name) {
  char path[kPathSize] = {};
  // Too long to be opened: its listing fails on its own.
  if (current_length + std::strlen(name) >= kPathSize) return false;
  std::memcpy(path, current, current_length);
  BoundedAppend(path, name, sizeof path);
  DirectoryId target;
  if (!GetDirectoryId(path, &target)) return false;
  // Each one-byte backslash of current ends one directory on the way down from the root; a trail
  // byte 0x5C ends none.
  char ancestor[kPathSize] = {};
  for (const char* p = current; *p; p = MbNext(p)) {
    if (!MbIsSingleByteAt(p, '\\')) continue;
    const std::size_t length = static_cast<std::size_t>(p - current) + 1;
    std::memcpy(ancestor, current, length);
    ancestor[length] = '\0';
    DirectoryId id;
    if (GetDirectoryId(ancestor, &id) && id == target) return true;
  }
  return false;
}

// Lines the walk made itself (not copied from the old scan).
void WriteListed(ScanContext& context, const std::string& lines) {
  std::fwrite(lines.data(), 1, lines.size(), context.out);
  if (context.indexed && context.indexed->parts) context.indexed->parts->AddListed(lines.data(), lines.size());
}

// A directory that will not be listed: the walk is incomplete, and a caller that asked is told.
void NoteUnlisted(ScanContext& context, const std::string& directory) {
  context.complete = false;
  if (context.unlisted) context.unlisted->push_back(context.drive + directory + '\\');
}

// The directory's line start ("C:\Music\Album\"), the current text LeadsBackUp takes.
std::string LineStart(const ScanContext& context, const std::string& directory) {
  std::string start;
  start.reserve(context.drive.size() + directory.size() + 1);
  start.append(context.drive).append(directory).append(1, '\\');
  return start;
}

// True when a directory below the watched folder is no longer there while its parent still is: a
// link whose target went (Wine leaves such a link out of its parent's listing) or a directory
// removed after its parent was listed or recorded, or one that is now a file (a link whose target
// became one). A listing of the parent would not give it as a directory now, so nothing of it is
// kept. A share that dropped, or a drive that went, loses the parent too.
bool GoneFromItsParent(const ScanContext& context, const PendingDirectory& directory) {
  if (directory.parent_length == PendingDirectory::kTop) return false;
  const std::string path = context.drive + directory.path;
  const DWORD own = GetFileAttributesA(path.c_str());
  if (own != INVALID_FILE_ATTRIBUTES ? (own & FILE_ATTRIBUTE_DIRECTORY) != 0 : GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  const std::string parent = LineStart(context, directory.path.substr(0, directory.parent_length));
  const DWORD attributes = GetFileAttributesA(parent.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A directory that could not be listed (held open without read sharing, access denied): unless it
// is gone (then false), the walk is incomplete and, below the watched folder, what the caller keeps
// of its own lines is written here, where its listing would have been; the subdirectories its
// other kept lines lie in go to subdirectories, to be walked and listed where they can be.
bool NotListed(ScanContext& context, const PendingDirectory& directory, std::vector<std::string>* subdirectories) {
  if (GoneFromItsParent(context, directory)) return false;
  NoteUnlisted(context, directory.path);
  if (context.carry && directory.parent_length != PendingDirectory::kTop &&
      !context.carry->Carry(LineStart(context, directory.path), context.out,
                            context.indexed ? context.indexed->parts : nullptr, subdirectories)) {
    context.carry_failed = true;
  }
  return true;
}

// The subdirectories of an unlisted directory that its old lines name, to be walked after it.
void AddSubdirectories(const PendingDirectory& directory, const std::vector<std::string>& names,
                       std::vector<PendingDirectory>& children) {
  for (const std::string& name : names) {
    children.push_back(PendingDirectory{directory.path + '\\' + name, false, directory.path.size(), 0});
  }
}

// Lists one directory through one handle: writes its media files (kept in pendingLines too) and
// appends the directory parts of its subdirectories to children, in listing order, each with the
// identity the listing gave it; listed, when given, gets what the handle read of the directory
// itself (expected: the identity its parent gave it, which the listing may confirm). False when
// it cannot be listed, or when the listing stopped before its end: then nothing of it is written
// and children is left as it was, so a share that drops mid-listing never passes for a directory
// with fewer files.
bool ListDirectory(ScanContext& context, const std::string& directory, std::vector<PendingDirectory>& children,
                   ListedDirectory* listed = nullptr, FileIdentity expected = 0) {
  context.pendingLines.clear();
  // current: drive + directory + "\", which starts every line of this directory.
  const std::size_t current_length = context.drive.size() + directory.size() + 1;
  // A directory this deep would give lines past the path limit, which no reader of the scan log
  // takes: it is not listed at all.
  if (current_length + 1 >= kPathSize) return false;
  char current[kPathSize] = {};
  std::memcpy(current, context.drive.data(), context.drive.size());
  std::memcpy(current + context.drive.size(), directory.data(), directory.size());
  current[current_length - 1] = '\\';

  if (context.exempt[0] && EqualsIgnoringAsciiCase(context.exempt, current)) return true;

  // Listed in UTF-16 and spelt in the code page here, where a name it cannot spell is seen.
  wchar_t wide_current[kPathSize] = {};
  if (MultiByteToWideChar(CP_ACP, 0, current, -1, wide_current, static_cast<int>(kPathSize)) <= 0) return false;
  DirectoryReader& reader = context.reader;
  if (!reader.Open(wide_current)) return false;
  // What this directory gives is kept until its listing has reached its end.
  std::string& lines = context.pendingLines;
  const std::size_t children_before = children.size();
  DirectoryEntry entry;
  // What a name may take: a file's line must stay under MAX_PATH; a directory's name must leave
  // room for its backslash and an 8.3 name below it, so that every file in it has a name that
  // fits (its own, or else its short one). A directory that leaves less is entered by its short
  // name.
  const std::size_t file_room = kPathSize - 1 - current_length;
  const std::size_t directory_room = current_length + 14 <= kPathSize ? kPathSize - 14 - current_length : 0;
  while (reader.Next(&entry)) {
    // A link's target, file or folder, can change without the directory's stamp moving.
    if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) context.link_met = true;
    const bool is_directory = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (is_directory && IsWideDotEntry(entry)) continue;
    // The name a path can reach the entry by: its own, or else its short name. An entry
    // reachable by neither is left out, a directory with all below it: a line for it would name
    // no file, or another one.
    char name[kPathSize];
    bool own_name = false;
    const NameFault fault = TakeEntryName(entry, is_directory ? directory_room : file_room, name, &own_name);
    if (fault != NameFault::kNone) {
      char extension[kPathSize];
      if (is_directory || (OwnExtension(entry, extension) && IsMedia(context, extension))) {
        NoteSkipped(context, wide_current, entry, fault);
      }
      continue;
    }
    if (is_directory) {
      std::string child = directory;
      child += '\\';
      child += name;
      const bool link = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (link && LeadsBackUp(current, current_length, name)) {
        context.loop_met = true;
        continue;
      }
      children.push_back(PendingDirectory{std::move(child), link, directory.size(), entry.id});
      continue;
    }
    // The extension follows the last dot of the file's own name; a name without one is no media.
    char own_extension[kPathSize];
    const char* extension = nullptr;
    if (own_name) {
      // Byte by byte: '.' is never a trail byte.
      const char* dot = std::strrchr(name, '.');
      if (dot) extension = dot + 1;
    } else if (OwnExtension(entry, own_extension)) {
      extension = own_extension;
    }
    if (extension && IsMedia(context, extension)) AppendLine(lines, current, current_length, name);
  }
  // Only the end of the entries ends a listing; an error (a share that dropped, a device error)
  // cut it short, and what it gave so far is not the directory.
  if (reader.Failed()) {
    reader.Close();
    children.resize(children_before);
    lines.clear();
    return false;
  }
  if (listed) {
    listed->id = reader.Identity(expected);
    listed->stamp = reader.StampBefore();
  }
  const bool still = reader.Finish();
  if (listed) listed->still = still;
  WriteListed(context, lines);
  return true;
}

// The subdirectories of a listed directory as its index record keeps them: by name, and whether
// the listing found each a link (before the walk adds what lies above).
std::vector<IndexedChild> ChildNames(const std::string& directory, const std::vector<PendingDirectory>& children) {
  std::vector<IndexedChild> names;
  names.reserve(children.size());
  for (const PendingDirectory& child : children) {
    names.push_back(IndexedChild{child.path.substr(directory.size() + 1), child.below_link, child.id});
  }
  return names;
}

// The subdirectories a record keeps, as a listing would give them now: a link among them is
// checked again, since where it leads is not the directory's to say, and one that leads back up
// is left out (then true). current: the directory's line start.
bool RecordedChildren(const std::string& directory, const std::string& current, const IndexedDirectory& record,
                      std::vector<PendingDirectory>& children) {
  bool loop = false;
  for (const IndexedChild& child : record.children) {
    if (child.link) {
      if (LeadsBackUp(current.c_str(), current.size(), child.name.c_str())) {
        loop = true;
        continue;
      }
    }
    std::string path;
    path.reserve(directory.size() + 1 + child.name.size());
    path.append(directory).append(1, '\\').append(child.name);
    children.push_back(PendingDirectory{std::move(path), child.link, directory.size(), child.id});
  }
  return loop;
}

std::vector<IndexedChild> WithoutLinks(const std::vector<IndexedChild>& children) {
  std::vector<IndexedChild> plain;
  for (const IndexedChild& child : children) {
    if (!child.link) plain.push_back(child);
  }
  return plain;
}

bool HasLink(const std::vector<IndexedChild>& children) {
  for (const IndexedChild& child : children) {
    if (child.link) return true;
  }
  return false;
}

bool Settled(const DirectoryStamp& stamp) {
  const std::uint64_t newest = stamp.write_time > stamp.change_time ? stamp.write_time : stamp.change_time;
  return newest + kStampSettleTime <= CurrentStampTime();
}

// One directory of a walk with a directory index: an unchanged directory of a quick walk gives
// the lines and subdirectories its record keeps; any other is listed, and in a full walk one
// whose stamp says unchanged is checked against its record. A record is of this directory only
// when it carries the identity the parent's listing (or record) gave; a record of another one
// (siblings swapped, a folder moved in where another stood) is not taken, nor any record below
// it. Every directory that gives lines is recorded in the new index, so the records' places
// follow the new scan's order. A directory found to be a link itself (the watched folder, or one
// made a junction or mount point where it stood) is never taken from a record, nor is anything
// below it; one that now leads back up is left out as its parent's listing would leave it out.
void VisitIndexed(ScanContext& context, PendingDirectory& directory, std::vector<PendingDirectory>& children) {
  IndexedWalk& indexed = *context.indexed;
  const bool top = directory.parent_length == PendingDirectory::kTop;
  // The line start names the directory for its stamp too (a trailing backslash is ignored there).
  std::string& current = context.line_start;
  current.assign(context.drive).append(directory.path).append(1, '\\');
  // A quick walk reads each stamp by path, which needs no handle; a full walk reads it through
  // the handle it lists by, and by path only for the watched folder, whose own listing cannot
  // tell that it is a link.
  DirectoryStamp stamp;
  bool link = false;
  const bool stamped =
      !directory.below_link && (indexed.quick || top) && context.stamps.Read(current.c_str(), &stamp, &link);
  if (link) {
    if (!top) {
      const std::string parent = LineStart(context, directory.path.substr(0, directory.parent_length));
      if (LeadsBackUp(parent.c_str(), parent.size(), directory.path.c_str() + directory.parent_length + 1)) return;
    }
    directory.below_link = true;
  }
  const IndexedDirectory* before = indexed.previous ? indexed.previous->Find(directory.path) : nullptr;
  const bool same_directory =
      before && !directory.distrusted && IsKnownIdentity(directory.id) && before->id == directory.id;
  // Nothing recorded below a directory that is not the recorded one belongs to what is there now.
  if (before && !same_directory) directory.distrusted = true;
  const bool trusted_record = same_directory && before->trusted;
  std::string& lines = context.pendingLines;
  if (indexed.quick && stamped && Settled(stamp) && trusted_record && before->stamp == stamp &&
      indexed.previous->ReadLines(*before, &lines)) {
    std::fwrite(lines.data(), 1, lines.size(), context.out);
    if (indexed.parts) {
      indexed.parts->AddCopied(before->lines_offset, before->lines_size, current);
    }
    const bool loop = RecordedChildren(directory.path, current, *before, children);
    if (indexed.next && loop) {
      indexed.next->AddCopied(directory.path, *before, stamp, false, ChildNames(directory.path, children));
    } else if (indexed.next) {
      // Without a loop the subdirectories are the record's own, as they stand there.
      indexed.next->AddCopied(directory.path, *before, stamp, true, before->children);
    }
    return;
  }
  context.loop_met = false;
  context.link_met = false;
  context.skip_met = false;
  ListedDirectory listed;
  if (!ListDirectory(context, directory.path, children, &listed, directory.id)) {
    // One that cannot be listed (held open without read sharing) keeps its own old lines, and
    // its subdirectories are walked, each listed where it can be: as its record keeps them when it
    // is still the directory the record was made of (a quick walk, which takes the record when
    // the stamp has not moved, gives the same), else those its old lines name.
    std::vector<std::string> names;
    if (!NotListed(context, directory, &names)) return;
    DirectoryId now;
    if (!top && same_directory && GetDirectoryId(current.c_str(), &now) &&
        (FileIdentity{now.indexHigh} << 32 | now.indexLow) == before->id) {
      RecordedChildren(directory.path, current, *before, children);
    } else {
      AddSubdirectories(directory, names, children);
    }
    return;
  }
  // The handle may have opened another directory than the one the parent listed (moved between
  // the two): then this listing is not of the directory recorded below the parent.
  if (!IsKnownIdentity(listed.id) || listed.id != directory.id) directory.distrusted = true;
  const bool settled = !directory.below_link && listed.still && Settled(listed.stamp);
  const std::vector<IndexedChild> names = ChildNames(directory.path, children);
  if (!indexed.quick && settled && trusted_record && !directory.distrusted && before->stamp == listed.stamp) {
    // What a quick walk would have given here: the record's lines and subdirectories. A link in
    // the listing or the record explains a difference (its target moved); nothing else does.
    std::string recorded;
    if (indexed.previous->ReadLines(*before, &recorded)) {
      if (recorded == lines && before->children == names) {
        ++indexed.records_agreed;
      } else if (recorded == lines && WithoutLinks(before->children) == WithoutLinks(names)) {
        // Only a link came or went: Wine lists a link whose target is missing not at all, so a
        // folder link that dangled when the record was made shows up once its target is back,
        // with no entry of the directory changed. Its stamp told no lie.
      } else if (context.link_met || HasLink(before->children)) {
        indexed.links_lied = true;
      } else {
        indexed.stamps_lied = true;
      }
    }
  }
  // A directory holding a link is listed every time: where a link leads is not the directory's
  // stamp to say. One whose stamp moved while it was listed, or that was not the directory its
  // parent listed, is listed again next time.
  if (indexed.next) {
    indexed.next->Add(directory.path, listed.id, listed.stamp,
                      settled && !context.loop_met && !context.link_met && !context.skip_met && !directory.distrusted,
                      lines, names);
  }
}

// The watched folder's identity, read through a handle as the walk begins (0 when it cannot be).
FileIdentity TopIdentity(ScanContext& context, const char* directory) {
  const std::string current = LineStart(context, directory);
  wchar_t wide[kPathSize] = {};
  if (current.size() >= kPathSize ||
      MultiByteToWideChar(CP_ACP, 0, current.c_str(), -1, wide, static_cast<int>(kPathSize)) <= 0 ||
      !context.reader.Open(wide)) {
    return 0;
  }
  const FileIdentity id = context.reader.Identity();
  context.reader.Close();
  return id;
}

bool Walk(ScanContext& context, const char* directory) {
  // Directories still to be walked, the next one last; each directory's subdirectories are
  // pushed in reverse so they come off in listing order, each walked whole before the next.
  std::vector<PendingDirectory> pending;
  std::vector<PendingDirectory> children;
  pending.push_back(PendingDirectory{directory});
  if (context.indexed) pending.back().id = TopIdentity(context, directory);
  while (!pending.empty()) {
    PendingDirectory next = std::move(pending.back());
    pending.pop_back();
    children.clear();
    if (context.indexed) {
      VisitIndexed(context, next, children);
    } else if (!ListDirectory(context, next.path, children)) {
      std::vector<std::string> names;
      if (NotListed(context, next, &names)) AddSubdirectories(next, names, children);
    }
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      child->below_link = child->below_link || next.below_link;
      child->distrusted = child->distrusted || next.distrusted;
      pending.push_back(std::move(*child));
    }
  }
  return context.complete;
}

}  // namespace

bool ScanFolder(const char* drive, const char* directory, FILE* out, const char* patterns,
                const char* exempt_folder, std::vector<std::string>* unlisted, IndexedWalk* indexed,
                UnlistedLines* carry, SkippedEntries* skipped) {
  if (!drive || !directory || !out) return false;
  try {
    ScanContext context;
    context.out = out;
    context.skipped = skipped;
    context.unlisted = unlisted;
    context.indexed = indexed;
    context.carry = carry;
    context.drive = drive;
    TakeExemptFolder(exempt_folder, context.exempt);
    ChoosePatternList(patterns, context.patterns, sizeof context.patterns);
    const bool complete = Walk(context, directory);
    // Lines that should have been kept are missing: nobody can say which.
    if (context.carry_failed && unlisted) unlisted->clear();
    return complete && !context.carry_failed;
  } catch (...) {
    // Out of memory for the waiting names: the lines written so far stay, the walk is incomplete.
    // Where it stopped is unknown, so the list of failures is emptied rather than left short.
    if (unlisted) unlisted->clear();
    return false;
  }
}
