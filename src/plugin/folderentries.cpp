#include "plugin/folderentries.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/directorystamp.h"
#include "platform/files.h"
#include "platform/streams.h"
#include "prefs/prefs.h"
#include "prefs/regkey.h"
#include "scan/asciifold.h"
#include "text/mbtext.h"

namespace {

constexpr DWORD kFolderBuffer = 512;
constexpr std::size_t kKeyPathBuffer = 256;
constexpr std::size_t kSubkeyNameBuffer = 32;
constexpr std::size_t kMaxChangeListLength = kChangeListPathSize - 1;
// A full walk at least this often (100 ns units: one hour), so that stamps are never trusted
// for long without being checked.
constexpr std::uint64_t kFullWalkInterval = 36000000000ull;

// When this load of the module first refreshed (stamp time; 0: not yet). Events arrive one at
// a time, so a plain value does.
std::uint64_t g_first_refresh_time = 0;

// The n of "WatchFolder<n>" (ASCII case ignored, as the registry does), written the way the
// refresh writes it: decimal, no sign, no leading zero.
bool ParseFolderNumber(const char* name, DWORD* number) {
  constexpr char kPrefix[] = "WatchFolder";
  constexpr std::size_t kPrefixLength = sizeof(kPrefix) - 1;
  if (_strnicmp(name, kPrefix, kPrefixLength) != 0) return false;
  const char* digits = name + kPrefixLength;
  if (*digits < '0' || *digits > '9' || (digits[0] == '0' && digits[1] != '\0')) return false;
  unsigned long long value = 0;
  for (const char* p = digits; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > MAXDWORD) return false;
  }
  *number = static_cast<DWORD>(value);
  return true;
}

// How many numbered entries can exist: one past the highest "WatchFolder<n>" subkey, at most
// count. A hostile "NumFolders" (up to 4,294,967,295) would otherwise cost one registry read per
// number; the entries skipped here have no key and would be passed over anyway.
DWORD ExistingFolderBound(DWORD count) {
  RegKey key;
  if (!key.OpenForRead(HKEY_CURRENT_USER, kWatchFoldersKey)) return 0;
  DWORD bound = 0;
  char name[kSubkeyNameBuffer];
  for (DWORD index = 0;; ++index) {
    DWORD length = sizeof(name);
    const LONG status = RegEnumKeyExA(key.Handle(), index, name, &length, nullptr, nullptr,
                                      nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;  // far longer than any numbered entry
    if (status != ERROR_SUCCESS) break;
    DWORD number = 0;
    if (ParseFolderNumber(name, &number) && number < count && number + 1 > bound) {
      bound = number + 1;
    }
  }
  return bound;
}

// The names numbered entry i's folder would have with the log prefix; false when they cannot be
// formed (no folder, or one too long).
bool EntryNames(DWORD i, const char* log_prefix, ScanLogNames* names) {
  char key_path[kKeyPathBuffer] = {};
  FolderKeyPath(i, key_path, sizeof(key_path));
  char folder[kFolderBuffer] = {};
  ReadPrefString(true, "Folder", "", folder, sizeof(folder), key_path);
  return FormScanLogNames(folder, log_prefix, names);
}

enum class Owner { kKnown, kNone, kUnknown };

// The folder whose lines a scan log holds, by its first line: that line's first bytes as long as
// the folder with its backslash, when they flatten to the stem the names were made of. kNone when
// no such log is there, or it is empty, or its first line is no line of such a folder; kUnknown
// when one is there but cannot be read just now.
Owner ScanLogOwner(const ScanLogNames& names, std::string* owner) {
  const std::size_t folder_length = std::strlen(names.folder);
  for (const char* log : {names.log, names.done, names.previous}) {
    const FilePresence presence = ProbeFile(log);
    if (presence == FilePresence::kMissing) continue;
    StdioFile file;
    if (presence == FilePresence::kUnknown || !file.Open(log, "rb")) return Owner::kUnknown;
    char line[ScanLogNames::kFolderSize + 1] = {};
    const std::size_t read = folder_length < ScanLogNames::kStemSize
                                 ? std::fread(line, 1, folder_length + 1, file.Get())
                                 : 0;
    if (std::ferror(file.Get())) return Owner::kUnknown;
    if (read <= folder_length) return Owner::kNone;
    line[folder_length] = '\0';
    char stem[ScanLogNames::kStemSize] = {};
    FlattenPath(line, stem);
    if (!EqualsIgnoringAsciiCase(stem, names.stem)) return Owner::kNone;
    owner->assign(line, folder_length);
    return Owner::kKnown;
  }
  return Owner::kNone;
}

// A folder whose path holds no '_': the one its stem spells back (every '_' a separator).
bool IsNaturalFolder(const char* folder) { return std::strchr(folder, '_') == nullptr; }

// Whether the folder keeps the plain names when no scan log says whose they are: among it and the
// numbered entries whose folders have its stem, the one whose path holds no '_' keeps them, else
// the one whose path sorts first (ASCII case aside). Decided by the folders alone, never by the
// order of the entries.
bool PlainNamesAreFor(const ScanLogNames& own) {
  const DWORD count = NumberedFolderCount();
  const bool own_natural = IsNaturalFolder(own.folder);
  for (DWORD i = 0; i < count; ++i) {
    ScanLogNames names;
    if (!EntryNames(i, "", &names) || !EqualsIgnoringAsciiCase(names.stem, own.stem) ||
        EqualsIgnoringAsciiCase(names.folder, own.folder)) {
      continue;
    }
    const bool other_natural = IsNaturalFolder(names.folder);
    if (other_natural != own_natural ? other_natural : _stricmp(names.folder, own.folder) < 0) return false;
  }
  return true;
}

}  // namespace

const char kWatchChangeList[] = "fldrscan.out";
const char kPicturesChangeList[] = "fldrscan2.out";

bool ReadLogPrefix(char* destination, DWORD size) {
  bool too_long = false;
  ReadPrefString(true, "LogPath", "", destination, size, kWatchFoldersKey, &too_long);
  return !too_long;
}

void FolderKeyPath(DWORD i, char* destination, std::size_t size) {
  std::snprintf(destination, size, "%s\\WatchFolder%lu", kWatchFoldersKey, static_cast<unsigned long>(i));
}

DWORD NumberedFolderCount() {
  DWORD count = 0;
  ReadPrefDword(true, "NumFolders", 0, &count, kWatchFoldersKey);
  return ExistingFolderBound(count);
}

bool NumberedLogKind(const char* folder, const char* log_prefix, char (&kind)[kKindBuffer]) {
  kind[0] = '\0';
  ScanLogNames plain;
  if (!FormScanLogNames(folder, log_prefix, &plain)) return false;
  char own_kind[kKindBuffer] = {};
  ScanLogNames kept;
  const bool kind_formed = FormSeparatorLogKind(folder, own_kind, sizeof own_kind) &&
                           FormScanLogNames(folder, log_prefix, &kept, own_kind);
  // Logs under the folder's own kind are its own, wherever its entry stands. A log that cannot be
  // told there or not just now leaves the folder for a later refresh: a guess could hand it
  // another folder's logs, or none.
  bool kind_in_use = false;
  if (kind_formed) {
    for (const char* log : {kept.log, kept.done, kept.previous}) {
      const FilePresence presence = ProbeFile(log);
      if (presence == FilePresence::kUnknown) return false;
      if (presence == FilePresence::kPresent) kind_in_use = true;
    }
  }
  // The plain names are the folder's whose lines their scan log holds; with none to say, see
  // PlainNamesAreFor. Logs never move: a folder whose names were taken by another keeps its own
  // kind from then on, whatever becomes of the entries.
  bool plain_is_own = false;
  if (!kind_in_use) {
    std::string owner;
    const Owner known = ScanLogOwner(plain, &owner);
    if (known == Owner::kUnknown) return false;
    plain_is_own = known == Owner::kKnown ? EqualsIgnoringAsciiCase(owner.c_str(), plain.folder)
                                          : PlainNamesAreFor(plain);
  }
  if (plain_is_own) return true;
  if (!kind_formed) return false;
  BoundedCopy(kind, own_kind, sizeof kind);
  return true;
}

QuickWalkRule ReadQuickWalkRule() {
  const std::uint64_t now = CurrentStampTime();
  if (g_first_refresh_time == 0) g_first_refresh_time = now;
  DWORD quick = 1;
  ReadPrefDword(true, "QuickRescan", 1, &quick, kWatchFoldersKey);
  QuickWalkRule rule;
  rule.allowed = quick != 0;
  // A walk made before this load counts for nothing: whatever happened while no host ran is
  // found by a full walk.
  rule.full_walk_since = now > kFullWalkInterval ? now - kFullWalkInterval : 0;
  if (rule.full_walk_since < g_first_refresh_time) rule.full_walk_since = g_first_refresh_time;
  return rule;
}

bool FolderFitsScanLogs(const char* folder, const char* log_prefix, const char* change_list,
                        const char* log_kind) {
  ScanLogNames names;
  return FormScanLogNames(folder, log_prefix, &names, log_kind) &&
         std::strlen(log_prefix) + std::strlen(change_list) <= kMaxChangeListLength;
}

bool SharesNumberedFolderLogs(const char* folder, const char* log_prefix) {
  ScanLogNames own;
  if (!FormScanLogNames(folder, log_prefix, &own)) return false;
  const DWORD count = NumberedFolderCount();
  for (DWORD i = 0; i < count; ++i) {
    ScanLogNames names;
    // The file system takes the names in any letter case.
    if (EntryNames(i, log_prefix, &names) && EqualsIgnoringAsciiCase(names.log, own.log)) return true;
  }
  return false;
}

bool ComposeChangeListPath(const char* log_prefix, const char* change_list, char* destination,
                           std::size_t size) {
  const int length = std::snprintf(destination, size, "%s%s", log_prefix, change_list);
  return length >= 0 && static_cast<std::size_t>(length) < size;
}
