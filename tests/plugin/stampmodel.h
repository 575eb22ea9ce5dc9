// Directory stamps and volumes as other systems give them, for the plug-in under Wine.
//
// The plug-in reads a directory's stamp by path with NtQueryFullAttributesFile, or through the
// handle it lists the directory by (GetFileInformationByHandleEx), its volume's device with
// NtQueryVolumeInformationFile, and asks GetDriveTypeA what kind of drive a folder is on.
// StampModel redirects those in the loaded plug-in (its GetProcAddress, CreateFileW,
// GetFileInformationByHandleEx and GetDriveTypeA imports) to stand-ins that pass the real answer
// on, changed as g_stamp_rules say; a stamp read by path and one read through a handle are
// changed alike (and pinned alike):
// - Windows: a query by path on a link, junction or mount point answers the link's own times,
//   which do not move when something changes behind it (Wine answers the target's).
// - Samba's defaults: a share calls itself NTFS, but a directory's change time is its last-write
//   time, which any tool may set back.
// - A server's clock that is behind this machine's.
// - A stamp that stays as it was last answered (a change within the stamp's own tick, or one the
//   system does not count as a change of that directory).
// - A drive or a device that the system reports as remote.
// - A directory another program holds open without read sharing: stamped, but not listed.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "importpatch.h"

struct StampRules {
  bool links_keep_own_times = false;
  bool change_follows_write = false;
  LONGLONG clock_offset = 0;      // 100 ns units, added to both times
  bool frozen = false;            // every stamp reads as frozen_time
  LONGLONG frozen_time = 0;
  bool remote_drive = false;      // GetDriveTypeA answers DRIVE_REMOTE
  bool remote_device = false;     // the folder's device is a network file system
};

extern StampRules g_stamp_rules;
// Stamps answered to the plug-in since the rules were last reset, by path or by handle.
extern int g_stamp_reads;

// Resets the rules, the count and the pins.
void ResetStampRules();
// From now on the directory's stamp reads as it was last answered, or, when it has not been
// asked for yet, as it is first answered.
void PinStamp(const std::string& directory);
// From now on the directory at that path reads as stamped at time (both times, 100 ns units since
// 1601): directories made together by a copy or an unpacker, within one tick of their clock.
void PinStampAt(const std::string& directory, LONGLONG time);
// The directory's stamp reads as the system gives it again.
void Unpin(const std::string& directory);
// From now on the directory is held open by another program that shares it with no reader (as
// Windows gives it): opening it to list it fails with ERROR_SHARING_VIOLATION, while its stamp and
// attributes still read.
void HoldWithoutSharing(const std::string& directory);
void ReleaseHold(const std::string& directory);
// The next time the plug-in opens the directory to list it, action runs just before the open (a
// test moves things there), once; an empty action takes back one not yet run.
void BeforeOpening(const std::string& directory, std::function<void()> action);

// The redirections in one loaded plug-in, for the object's lifetime.
class StampModel {
 public:
  // Patch over any stand-in already in those imports, and go before it.
  explicit StampModel(HMODULE plugin);
  ~StampModel();
  bool Applied() const {
    return stamps_->Applied() && drives_->Applied() && opens_->Applied() && handle_stamps_->Applied();
  }

 private:
  std::unique_ptr<ImportPatch> stamps_;
  std::unique_ptr<ImportPatch> drives_;
  std::unique_ptr<ImportPatch> opens_;
  std::unique_ptr<ImportPatch> handle_stamps_;
};
