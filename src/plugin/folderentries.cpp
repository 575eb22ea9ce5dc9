#include "plugin/folderentries.h"

#include <cstdio>
#include <cstring>

#include "platform/directorystamp.h"
#include "prefs/prefs.h"
#include "prefs/regkey.h"
#include "scan/asciifold.h"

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

// Whether folder, as numbered entry number (or, for a folder no entry names, as the count), must
// keep its logs under names of its own: an earlier entry names another folder whose plain names are
// the same ("C:\a_b" and "C:\a\b"), and that folder keeps them. The same folder in another letter
// case or with its backslash shares them: its scan log is the same folder's.
bool PlainNamesTaken(const char* folder, DWORD number, const char* log_prefix) {
  ScanLogNames own;
  if (!FormScanLogNames(folder, log_prefix, &own)) return false;
  for (DWORD i = 0; i < number; ++i) {
    ScanLogNames names;
    if (EntryNames(i, log_prefix, &names) && EqualsIgnoringAsciiCase(names.log, own.log) &&
        !EqualsIgnoringAsciiCase(names.folder, own.folder)) {
      return true;
    }
  }
  return false;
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

bool NumberedLogKind(const char* folder, DWORD number, const char* log_prefix, char (&kind)[kKindBuffer]) {
  kind[0] = '\0';
  return !PlainNamesTaken(folder, number, log_prefix) || FormSeparatorLogKind(folder, kind, sizeof kind);
}

DWORD EntryNaming(const char* folder, DWORD count) {
  ScanLogNames own;
  if (!FormScanLogNames(folder, "", &own)) return count;
  for (DWORD i = 0; i < count; ++i) {
    ScanLogNames names;
    if (EntryNames(i, "", &names) && EqualsIgnoringAsciiCase(names.folder, own.folder)) return i;
  }
  return count;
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
