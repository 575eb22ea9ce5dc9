// What the refreshes of the numbered folders and of the pictures folder share: the host's
// numbered entries and log prefix as the registry gives them, the names of the change lists and
// whether a folder's scan logs can be named, and the rule for quick walks of one event.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "scan/scanlog.h"

// A folder's own log kind: one letter for each byte of its stem, and a dot.
constexpr std::size_t kKindBuffer = ScanLogNames::kStemSize + 1;
// A change list's full path is composed in 520 bytes, as the scan logs' names are.
constexpr std::size_t kChangeListPathSize = 520;

// The change list of the numbered folders' additions, and the one of purges and of the pictures
// folder.
extern const char kWatchChangeList[];
extern const char kPicturesChangeList[];

// Whether this event's rescans may be quick: the host's "QuickRescan" (0: never; missing: yes),
// and the stamp time from which a folder's last full walk counts. The first walk of a folder
// after the module is loaded is a full one, and so is one an hour or more after the last.
struct QuickWalkRule {
  bool allowed = false;
  std::uint64_t full_walk_since = 0;
};
QuickWalkRule ReadQuickWalkRule();

// "LogPath" into the buffer (default empty). False when the value is there but does not fit:
// the default would put logs and change lists into the current directory instead.
bool ReadLogPrefix(char* destination, DWORD size);
// How many numbered entries the refresh visits: "NumFolders", bounded by the existing entries.
DWORD NumberedFolderCount();
// The key of numbered entry i.
void FolderKeyPath(DWORD i, char* destination, std::size_t size);
// The log kind of the folder into kind: empty for its plain names, or its own kind when the plain
// names are another folder's ("C:\a_b" and "C:\a\b" have the same ones). Decided by the folder and
// the logs alone, never by the order of the entries: a folder whose own kind has logs keeps it;
// else the plain names are the folder's whose lines their scan log holds; when none says (no log,
// an empty one), the folder whose path holds no '_' keeps them, else the one whose path sorts
// first among the numbered entries of that stem. False when the names cannot be formed, or a log
// that decides cannot be read just now: the folder is then skipped (its flag kept), never given
// another folder's logs. Cost: three file probes and the first line of the plain scan log.
bool NumberedLogKind(const char* folder, const char* log_prefix, char (&kind)[kKindBuffer]);

// True when the folder is not empty and it, and every file name made from it and the log prefix,
// fit the buffers of the scan-log code; a folder that does not is skipped, never cut.
bool FolderFitsScanLogs(const char* folder, const char* log_prefix, const char* change_list,
                        const char* log_kind = nullptr);

// True when one of the numbered folders (those the refresh can reach) would write its scan logs
// under the same names as this folder: the same folder in another letter case, with or without its
// trailing backslash.
bool SharesNumberedFolderLogs(const char* folder, const char* log_prefix);

// The change list's full path (prefix + name) into the buffer; false when it does not fit.
bool ComposeChangeListPath(const char* log_prefix, const char* change_list, char* destination,
                           std::size_t size);
