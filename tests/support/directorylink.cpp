/*
 * Makes and removes links for tests under Wine by running Linux ln and rm through the Z: drive,
 * then polling the Windows view until the link appears or goes away. LinuxPath translates a
 * Windows path through Wine's wine_get_unix_file_name export, and an empty result keeps
 * DirectoryLink from trying at all. made_ records success and decides whether the destructor
 * removes anything.
 */
#include "directorylink.h"

#include <windows.h>

#include "testfiles.h"

// CreateProcessA may write into its command-line buffer, so the text is copied into a mutable
// string. A true result means only that the process started: the exit code is not read, and the
// wait stops after 10000 ms.
bool RunLinuxCommand(const std::string& command_line) {
  std::string line = command_line;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::string LinuxPath(const std::string& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  // The export is looked up at run time. Outside Wine it is absent, and the empty result tells
  // callers that no link can be made.
  const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!unix_name) return "";
  char* name = unix_name(Widen(path).c_str());
  if (!name) return "";
  const std::string result = name;
  // The returned name is released here with HeapFree on the process heap, after it has been
  // copied.
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

DirectoryLink::DirectoryLink(const std::string& link, const std::string& target, bool to_file)
    : linux_path_(LinuxPath(link)), link_(link) {
  // The target and the Linux path are quoted so that paths with spaces stay single arguments.
  if (linux_path_.empty() || !RunLinuxCommand("Z:\\bin\\ln -s \"" + target + "\" \"" + linux_path_ + "\"")) return;
  // The wait may return before the Linux process is done.
  for (int i = 0; i < 200 && !made_; ++i) {
    const DWORD attributes = GetFileAttributesA(link.c_str());
    // Success needs the link to exist and its directory bit to match what was asked: set for a
    // directory link, clear when to_file is true. The loop polls up to 200 times at 10 ms, about 2
    // s.
    made_ = attributes != INVALID_FILE_ATTRIBUTES && ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != to_file;
    if (!made_) Sleep(10);
  }
}

DirectoryLink::~DirectoryLink() {
  // Only a link this object made is removed, and the loop then waits up to about 2 s for Windows
  // to stop seeing it.
  if (!made_ || !RunLinuxCommand("Z:\\bin\\rm \"" + linux_path_ + "\"")) return;
  for (int i = 0; i < 200 && GetFileAttributesA(link_.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
}
