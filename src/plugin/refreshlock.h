// One refresh at a time for a log folder, across processes.
//
// Two hosts of one user (two players, or a player and `watchhost`) share the per-user settings
// and so the log folder: both would rotate the same scan logs, compare against a scan log the
// other is replacing and append the same changes. Within a process EventCallback already takes
// events one at a time; across processes a lock file beside the change lists does:
// P + "fldrscan.lock", opened with no sharing and deleted when its handle closes. A file rather
// than a named kernel object because the file system decides what is one folder: two spellings
// of it (a mapped drive and its UNC path, a junction), other sessions of the user and other
// machines on a share all meet at the same file; and the system closes the handle of a process
// that dies, so a killed host never leaves the lock held.
//
// Cost: one CreateFileA when no other process refreshes. The wait is bounded: a host's thread
// never waits longer than the bound it asked for; a log folder that takes no file is known at
// once and not waited for.
#pragma once

#include <windows.h>

#include "platform/handles.h"

// How long a timer refresh waits for the lock (a refresh of the other host may take that long),
// and an init or a purge, which the host sends once and no flag remembers whole if it gives up.
constexpr DWORD kTimerLockWait = 1000;
constexpr DWORD kOnceLockWait = 5000;

class RefreshLock {
 public:
  // Takes the lock of the log prefix's folder (log_prefix as the "LogPath" value gives it; empty:
  // the current directory), waiting at most wait_ms while another process holds it. A log folder
  // that is not there yet holds nothing of anyone's: the refresh may go on (it makes the folder
  // with its first scan log) without a lock file, which only the very first refreshes of two
  // hosts started together could both do.
  RefreshLock(const char* log_prefix, DWORD wait_ms);
  RefreshLock(const RefreshLock&) = delete;
  RefreshLock& operator=(const RefreshLock&) = delete;

  bool Held() const { return held_; }

 private:
  KernelHandle file_;
  bool held_ = false;
};
