#include "plugin/picturesrefresh.h"

#include <windows.h>

#include <cstdio>

#include "plugin/eventcallback.h"
#include "platform/exactansi.h"
#include "plugin/folderentries.h"
#include "prefs/prefs.h"
#include "scan/mediatype.h"
#include "scan/scanlog.h"
#include "shellfolders/picturesfolder.h"
#include "shellfolders/widestring.h"
#include "text/bytestring.h"

namespace {

constexpr char kPicturesSubkey[] = "WatchFolderPicture";
// The pictures folder's own logs when a numbered folder is the same folder: "<stem>pictures.scan.log"
// and so on. The numbered refresh lists media files, this one images, and each would otherwise
// read the other's lines as files that came and went.
constexpr char kSharedFolderLogKind[] = "pictures.";

// The folder as the ANSI code page spells it exactly; where it cannot, its 8.3 path, when the
// volume gives one. False: no path reaches it from ANSI text, so it is not watched (the flag stays
// as it is; `watchhost status` says why).
bool PicturesFolderInAnsi(const WideString& wide, ByteString& folder) {
  // Asked without the conversion's memory: a conversion refused memory is no folder the code page
  // cannot spell, and its 8.3 path would be another spelling of it, with other lines.
  if (WideToAnsiExactly(wide.CStr(), wide.Length(), nullptr, 0) > 0) return WideToAnsi(wide.CStr(), folder);
  wchar_t short_path[MAX_PATH];
  const DWORD length = GetShortPathNameW(wide.CStr(), short_path, MAX_PATH);
  return length > 0 && length < MAX_PATH && WideToAnsi(short_path, folder);
}

// Set when an init could not list the pictures folder (no image list, the folder unreachable or
// not found, another host's refresh in the way), cleared once a refresh has: the next refresh that
// can list it reports every picture there, as the init would have. Events arrive one at a time, so
// a plain value does; a host that starts again sends an init, which lists them anyway.
bool g_listing_owed = false;

}  // namespace

void OwePicturesListing() { g_listing_owed = true; }

void RefreshPicturesFolder(const char* log_prefix, bool init_mode, ExemptFolderSource* exempt,
                           const QuickWalkRule& quick) {
  char key_path[256] = {};
  std::snprintf(key_path, sizeof(key_path), "%s\\%s", kWatchFoldersKey, kPicturesSubkey);
  DWORD dirty = 0;
  ReadPrefDword(true, "Dirty", 0, &dirty, key_path);
  // Init mode lists every picture, and so does the first refresh after an init that could not.
  const bool list_all = init_mode || g_listing_owed;
  if (!list_all && dirty != 1) return;

  // The folder is found afresh at every refresh; its result code says nothing an empty path
  // does not. With none to be found nothing is owed, and the timers do not look for one again.
  WideString wide_folder;
  GetPicturesFolder(wide_folder);
  if (wide_folder.IsEmpty()) {
    g_listing_owed = false;
    return;
  }
  if (init_mode) g_listing_owed = true;
  ByteString folder;
  if (!PicturesFolderInAnsi(wide_folder, folder) || folder.IsEmpty()) return;
  const char* log_kind = SharesNumberedFolderLogs(folder.CStr(), log_prefix) ? kSharedFolderLogKind : nullptr;
  if (!FolderFitsScanLogs(folder.CStr(), log_prefix, kPicturesChangeList, log_kind)) return;

  ByteString image_patterns;
  GetImageExtensions(image_patterns);
  char change_list[kChangeListPathSize] = {};
  if (!ComposeChangeListPath(log_prefix, kPicturesChangeList, change_list, sizeof(change_list))) return;

  ScanLogUpdate update;
  update.patterns = image_patterns.CStr();
  update.exempt = exempt;
  update.change_list = change_list;
  update.removals = true;
  update.log_kind = log_kind;
  // Listing them all reports every picture present as new and, with a scan log, every picture of
  // it that is gone (deleted while no host ran); with no log folder yet there is nothing to
  // measure against and nothing is reported.
  update.everything_new = list_all;
  update.empty_when_unreachable = init_mode;
  update.quick_allowed = quick.allowed;
  update.full_walk_since = quick.full_walk_since;
  // As for the numbered folders: the flag is cleared once the new scan log is in place, or when
  // the folder cannot be listed (its scan logs stay as they were); other failures keep it, and
  // so does an image list that is missing, which walks nothing rather than report every picture
  // removed.
  const ScanLogOutcome outcome = UpdateScanLog(folder.CStr(), log_prefix, update);
  if (outcome == ScanLogOutcome::kUpdated) g_listing_owed = false;
  if (outcome == ScanLogOutcome::kUpdated || outcome == ScanLogOutcome::kUnreachable) {
    SetFolderDirty(kPicturesSubkey, false);
  }
}
