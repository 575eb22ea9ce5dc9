#include "plugin/refresh.h"

#include <cstdio>
#include <cstring>

#include "plugin/eventcallback.h"
#include "plugin/exemptwatch.h"
#include "plugin/folderentries.h"
#include "plugin/picturesrefresh.h"
#include "plugin/refreshlock.h"
#include "prefs/prefs.h"
#include "scan/scanlog.h"

namespace {

constexpr DWORD kRefreshLogPathBuffer = 512;
constexpr DWORD kPurgeLogPathBuffer = 260;
constexpr DWORD kFolderBuffer = 512;
constexpr std::size_t kKeyPathBuffer = 256;
constexpr std::size_t kSubkeyNameBuffer = 32;

// An init that another process kept out leaves the work it owes to the next timer: every entry
// that names a folder is flagged, as a change notice would flag it, and the pictures folder.
void OweInitWork(DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    char key_path[kKeyPathBuffer] = {};
    FolderKeyPath(i, key_path, sizeof(key_path));
    char folder[kFolderBuffer] = {};
    ReadPrefString(true, "Folder", "", folder, sizeof(folder), key_path);
    if (!folder[0]) continue;
    char name[kSubkeyNameBuffer] = {};
    std::snprintf(name, sizeof(name), "WatchFolder%lu", static_cast<unsigned long>(i));
    SetFolderDirty(name, true);
  }
  SetFolderDirty("WatchFolderPicture", true);
  OwePicturesListing();
}

}  // namespace

void RefreshWatchFolders(bool init_mode) {
  char log_prefix[kRefreshLogPathBuffer] = {};
  if (!ReadLogPrefix(log_prefix, sizeof(log_prefix))) return;
  const DWORD count = NumberedFolderCount();
  // Another host refreshing in the same log folder: this refresh leaves the flags as they are,
  // and the next one does the work.
  const RefreshLock lock(log_prefix, init_mode ? kOnceLockWait : kTimerLockWait);
  if (!lock.Held()) {
    if (init_mode) OweInitWork(count);
    return;
  }
  char change_list[kChangeListPathSize] = {};
  ComposeChangeListPath(log_prefix, kWatchChangeList, change_list, sizeof(change_list));
  // Read once for the event, by the first folder that is walked.
  ExemptWatchSetting exempt;
  const QuickWalkRule quick = ReadQuickWalkRule();

  for (DWORD i = 0; i < count; ++i) {
    char key_path[kKeyPathBuffer] = {};
    FolderKeyPath(i, key_path, sizeof(key_path));
    DWORD dirty = 0;
    ReadPrefDword(true, "Dirty", 0, &dirty, key_path);
    if (!init_mode && dirty != 1) continue;

    char folder[kFolderBuffer] = {};
    ReadPrefString(true, "Folder", "", folder, sizeof(folder), key_path);
    // Skipped whole, flag included: there is nothing to rescan until the host fixes the entry.
    char kind[kKindBuffer];
    if (!NumberedLogKind(folder, log_prefix, kind) ||
        !FolderFitsScanLogs(folder, log_prefix, kWatchChangeList, kind)) {
      continue;
    }

    ScanLogUpdate update;
    update.init_mode = init_mode;
    update.empty_when_unreachable = init_mode;
    update.exempt = &exempt;
    update.quick_allowed = quick.allowed;
    update.full_walk_since = quick.full_walk_since;
    update.log_kind = kind;
    if (!init_mode) update.change_list = change_list;
    const ScanLogOutcome outcome = UpdateScanLog(folder, log_prefix, update);
    // The flag is cleared once the new scan log is in place, and when the folder cannot be
    // reached: an offline share would otherwise hold the host's thread for a network time-out at
    // every tick. Its scan log stays as it was, so the next rescan the host asks for reports all
    // that changed meanwhile. Failures that are ours and cheap to retry (a host that dies during
    // the scan, a change list or scan log that cannot be written, a formats.ini missing or without
    // a list, so that nothing could be told media) leave the flag set, and a later
    // timer does the work again. Notices sent meanwhile wait for this event to finish, so none of
    // them is cleared unseen. Init mode keeps a scan log without looking at the folder, so a flag
    // of 1 (changes not yet reported, perhaps from a host that died in the middle of a timer) is
    // left for the timer rather than cleared unseen.
    const bool done = outcome == ScanLogOutcome::kUpdated || outcome == ScanLogOutcome::kUnreachable ||
                      (outcome == ScanLogOutcome::kKept && dirty != 1);
    if (done) {
      char name[kSubkeyNameBuffer] = {};
      std::snprintf(name, sizeof(name), "WatchFolder%lu", static_cast<unsigned long>(i));
      SetFolderDirty(name, false);
    }
  }

  RefreshPicturesFolder(log_prefix, init_mode, &exempt, quick);
}

void PurgeFolder(const char* folder) {
  if (!folder) return;
  char log_prefix[kPurgeLogPathBuffer] = {};
  if (!ReadLogPrefix(log_prefix, sizeof(log_prefix))) return;
  // Taken before the folder's logs are looked at: another host may be replacing them.
  const RefreshLock lock(log_prefix, kOnceLockWait);
  if (!lock.Held()) return;
  // The logs the folder's refresh keeps.
  char kind[kKindBuffer];
  if (!NumberedLogKind(folder, log_prefix, kind) ||
      !FolderFitsScanLogs(folder, log_prefix, kPicturesChangeList, kind)) {
    return;
  }
  char change_list[kChangeListPathSize] = {};
  ComposeChangeListPath(log_prefix, kPicturesChangeList, change_list, sizeof(change_list));
  // The removals are written before the scan log is emptied: a host killed in between purges
  // again and reports them once more rather than never.
  ScanLogUpdate update;
  update.rotate_only = true;
  update.change_list = change_list;
  update.removals = true;
  update.log_kind = kind;
  UpdateScanLog(folder, log_prefix, update);
}
