#include "plugin/refreshlock.h"

#include <cstdio>

#include "platform/directories.h"
#include "text/bytestring.h"

namespace {

constexpr DWORD kPollInterval = 20;
constexpr std::size_t kLockNameSize = 520;

HANDLE OpenLockFile(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

}  // namespace

RefreshLock::RefreshLock(const char* log_prefix, DWORD wait_ms) {
  char name[kLockNameSize] = {};
  const int length = std::snprintf(name, sizeof name, "%sfldrscan.lock", log_prefix ? log_prefix : "");
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof name) return;
  const DWORD start = GetTickCount();
  for (;;) {
    file_.Reset(OpenLockFile(name));
    if (file_.IsOpen()) {
      held_ = true;
      return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) {
      const ByteString path(name);
      const int last_backslash = path.ReverseFind('\\');
      held_ = last_backslash > 0 && !DirectoryExists(path.Left(last_backslash).CStr());
      return;
    }
    // Another process holds it (no sharing), or has just let it go and its file is being
    // deleted (access denied while the name is still there). A folder that refuses files
    // answers access denied with no such file: nobody to wait for.
    const bool held_elsewhere =
        error == ERROR_SHARING_VIOLATION ||
        (error == ERROR_ACCESS_DENIED && GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES);
    if (!held_elsewhere || GetTickCount() - start >= wait_ms) return;
    Sleep(kPollInterval);
  }
}
