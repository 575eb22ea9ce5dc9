#include "stampmodel.h"

#include <cstring>
#include <cwctype>
#include <functional>
#include <map>
#include <set>

#include "platform/ntfilequery.h"

StampRules g_stamp_rules;
int g_stamp_reads = 0;

namespace {

using namespace ntfilequery;

QueryFullAttributes* g_query_stamp = nullptr;
QueryVolumeInformation* g_query_volume = nullptr;
UINT(WINAPI* g_drive_type)(LPCSTR) = nullptr;
decltype(&CreateFileW) g_create = nullptr;
decltype(&GetFileInformationByHandleEx) g_query_by_handle = nullptr;
std::map<HANDLE, std::wstring> g_opened;  // directories the plug-in opened, by handle

struct Times {
  LARGE_INTEGER write;
  LARGE_INTEGER change;
};
struct Pin {
  bool set;
  Times times;
};
std::map<std::wstring, Times> g_answered;  // by system name, lower case, no trailing backslash
std::map<std::wstring, Pin> g_pinned;
std::set<std::wstring> g_held;  // directories another program holds open without read sharing
// What happens to the world as the plug-in opens a directory to list it: by the directory's system
// name, run once, just before the open.
std::map<std::wstring, std::function<void()>> g_before_open;

std::wstring Key(std::wstring name) {
  while (name.size() > 7 && name.back() == L'\\') name.pop_back();
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
}

// The times of the directory named key (a system name), as the rules change them; own_link:
// the answer is a link's own (a query by path on a link, junction or mount point).
Times Model(const std::wstring& key, Times times, bool own_link) {
  ++g_stamp_reads;
  const StampRules& rules = g_stamp_rules;
  if (rules.frozen) times.write.QuadPart = times.change.QuadPart = rules.frozen_time;
  if (rules.links_keep_own_times && own_link) {
    // The link's own times: made long ago, never changed since.
    times.write.QuadPart = times.change.QuadPart = 126000000000000000LL;
  }
  if (rules.change_follows_write) times.change = times.write;
  times.write.QuadPart += rules.clock_offset;
  times.change.QuadPart += rules.clock_offset;
  const auto pinned = g_pinned.find(key);
  if (pinned != g_pinned.end()) {
    if (!pinned->second.set) pinned->second = Pin{true, times};
    times = pinned->second.times;
  }
  g_answered[key] = times;
  return times;
}

LONG WINAPI ModelQueryStamp(QueryAttributes* attributes, OpenFileInformation* information) {
  const LONG status = g_query_stamp(attributes, information);
  if (status < 0 || !information || !attributes || !attributes->object_name) return status;
  const CountedWideText& name = *attributes->object_name;
  const Times times = Model(Key(std::wstring(name.buffer, name.length / sizeof(wchar_t))),
                            Times{information->last_write_time, information->change_time},
                            (information->file_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
  information->last_write_time = times.write;
  information->change_time = times.change;
  return status;
}

// A directory opened by path ("C:\Music\", "\\server\share\Music") under the system name a
// query by path gives it.
std::wstring SystemKey(const wchar_t* path) {
  const std::wstring text = path;
  if (text.size() > 2 && text[0] == L'\\' && text[1] == L'\\') return Key(L"\\??\\UNC\\" + text.substr(2));
  return Key(L"\\??\\" + text);
}

HANDLE WINAPI ModelCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE template_file) {
  const bool to_list = (flags & FILE_FLAG_BACKUP_SEMANTICS) && path && (access & FILE_LIST_DIRECTORY);
  if (to_list) {
    const auto hook = g_before_open.find(SystemKey(path));
    if (hook != g_before_open.end()) {
      const std::function<void()> action = std::move(hook->second);
      g_before_open.erase(hook);
      action();
    }
  }
  // The other program's handle lets no one else read the directory: a listing is refused, while
  // its attributes and stamp can still be read.
  if (to_list && g_held.count(SystemKey(path))) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE handle = g_create(path, access, share, security, disposition, flags, template_file);
  if (handle != INVALID_HANDLE_VALUE) {
    if ((flags & FILE_FLAG_BACKUP_SEMANTICS) && path) {
      g_opened[handle] = SystemKey(path);
    } else {
      g_opened.erase(handle);
    }
  }
  return handle;
}

// A stamp read through a directory's handle: the handle follows links, so it answers the
// target's times on every system, and the rules for links do not apply.
BOOL WINAPI ModelQueryByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size) {
  const BOOL answered = g_query_by_handle(handle, kind, buffer, size);
  const auto opened = g_opened.find(handle);
  if (!answered || kind != FileBasicInfo || size < sizeof(FILE_BASIC_INFO) || opened == g_opened.end()) {
    return answered;
  }
  auto* basic = static_cast<FILE_BASIC_INFO*>(buffer);
  const Times times = Model(opened->second, Times{basic->LastWriteTime, basic->ChangeTime}, false);
  basic->LastWriteTime = times.write;
  basic->ChangeTime = times.change;
  return answered;
}

LONG WINAPI ModelQueryVolume(HANDLE file, IoStatus* status, void* information, ULONG length, ULONG type) {
  const LONG result = g_query_volume(file, status, information, length, type);
  if (result >= 0 && g_stamp_rules.remote_device && type == kDeviceInformationClass &&
      length >= sizeof(DeviceInformation)) {
    auto* device = static_cast<DeviceInformation*>(information);
    device->device_type = kNetworkFileSystem;
    device->characteristics |= kRemoteDevice;
  }
  return result;
}

UINT WINAPI ModelDriveType(LPCSTR root) { return g_stamp_rules.remote_drive ? DRIVE_REMOTE : g_drive_type(root); }

FARPROC WINAPI ModelGetProcAddress(HMODULE module, LPCSTR name) {
  const FARPROC found = GetProcAddress(module, name);
  if (!found || IS_INTRESOURCE(name)) return found;
  if (std::strcmp(name, "NtQueryFullAttributesFile") == 0) {
    g_query_stamp = reinterpret_cast<QueryFullAttributes*>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ModelQueryStamp));
  }
  if (std::strcmp(name, "NtQueryVolumeInformationFile") == 0) {
    g_query_volume = reinterpret_cast<QueryVolumeInformation*>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ModelQueryVolume));
  }
  return found;
}

}  // namespace

void ResetStampRules() {
  g_stamp_rules = StampRules();
  g_stamp_reads = 0;
  g_answered.clear();
  g_pinned.clear();
  g_held.clear();
  g_before_open.clear();
}

namespace {

std::wstring PathKey(const std::string& directory) {
  wchar_t wide[MAX_PATH] = {};
  if (MultiByteToWideChar(CP_ACP, 0, directory.c_str(), -1, wide, MAX_PATH) <= 0) return std::wstring();
  return Key(L"\\??\\" + std::wstring(wide));
}

}  // namespace

void PinStamp(const std::string& directory) {
  const std::wstring key = PathKey(directory);
  if (key.empty()) return;
  const auto answered = g_answered.find(key);
  g_pinned[key] = answered == g_answered.end() ? Pin{false, {}} : Pin{true, answered->second};
}

void PinStampAt(const std::string& directory, LONGLONG time) {
  const std::wstring key = PathKey(directory);
  if (key.empty()) return;
  Times times;
  times.write.QuadPart = times.change.QuadPart = time;
  g_pinned[key] = Pin{true, times};
}

void Unpin(const std::string& directory) { g_pinned.erase(PathKey(directory)); }

void HoldWithoutSharing(const std::string& directory) { g_held.insert(PathKey(directory)); }

void ReleaseHold(const std::string& directory) { g_held.erase(PathKey(directory)); }

void BeforeOpening(const std::string& directory, std::function<void()> action) {
  if (action) {
    g_before_open[PathKey(directory)] = std::move(action);
  } else {
    g_before_open.erase(PathKey(directory));
  }
}

StampModel::StampModel(HMODULE plugin)
    : stamps_(std::make_unique<ImportPatch>(plugin, "kernel32.dll", "GetProcAddress",
                                            reinterpret_cast<void*>(&ModelGetProcAddress))),
      drives_(std::make_unique<ImportPatch>(plugin, "kernel32.dll", "GetDriveTypeA",
                                            reinterpret_cast<void*>(&ModelDriveType))),
      opens_(std::make_unique<ImportPatch>(plugin, "kernel32.dll", "CreateFileW",
                                           reinterpret_cast<void*>(&ModelCreateFileW))),
      handle_stamps_(std::make_unique<ImportPatch>(plugin, "kernel32.dll", "GetFileInformationByHandleEx",
                                                   reinterpret_cast<void*>(&ModelQueryByHandle))) {
  g_drive_type = &GetDriveTypeA;
  // Through what the slots held before: a stand-in patched in earlier stays in the chain.
  g_create = reinterpret_cast<decltype(&CreateFileW)>(opens_->Original());
  g_query_by_handle = reinterpret_cast<decltype(&GetFileInformationByHandleEx)>(handle_stamps_->Original());
  g_opened.clear();
}

StampModel::~StampModel() = default;
