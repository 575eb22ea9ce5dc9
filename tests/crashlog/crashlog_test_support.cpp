/*
 * Test helpers for the crash-report tests that wrap the Windows calls they need. They write crash
 * options under the current user's registry keys, set or restore environment variables, and split
 * report text into lines. RunHost launches the crashing host with its report folder handed over
 * through an inherited environment variable, waits for it and returns its exit code. Files are
 * read and written whole by UTF-16 path, and FakeException builds an exception record that points
 * into itself.
 */
#include "crashlog_test_support.h"

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// The key that SetCrashOptionText and SetCrashOptionNumber write their values under.
const char kOptionsKey[] = "Software\\Norvane\\Preferences\\CrashLogOptions";
const char kUserDataKey[] = "Software\\Norvane\\Preferences\\UserDataPath";

}  // namespace

std::string HostPath() { return WindowsPath(CRASHLOG_HOST_PATH); }
std::string TestModulePath() { return WindowsPath(CRASHLOG_MODULE_PATH); }
// The path exists only when the build defines WATCHFOLDERS_DLL_PATH; tests can check for the empty
// string and skip.
std::string PluginPath() {
#ifdef WATCHFOLDERS_DLL_PATH
  return WindowsPath(WATCHFOLDERS_DLL_PATH);
#else
  return std::string();
#endif
}

// Each "\r\n" ends a line. "a\r\nb" gives {"a","b"}, "a\r\n" gives {"a"}, "\r\n\r\n" gives
// {"",""}, and empty text gives no lines. A lone '\n' stays inside its line.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

int FindLine(const std::vector<std::string>& lines, const std::string& text, int from) {
  // A negative from is treated as 0.
  for (int i = from < 0 ? 0 : from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i] == text) return i;
  }
  return -1;
}

std::string CurrentDirectory() {
  char path[1024] = {};
  GetCurrentDirectoryA(sizeof path, path);
  return path;
}

NorvaneKeysScope::NorvaneKeysScope() { DeleteNorvaneKeys(); }
NorvaneKeysScope::~NorvaneKeysScope() { DeleteNorvaneKeys(); }

void SetCrashOptionText(const char* name, const char* text) {
  SetRegString(kOptionsKey, name, text);
}

void SetCrashOptionNumber(const char* name, DWORD number) {
  SetRegBytes(kOptionsKey, name, REG_DWORD, &number, sizeof number);
}

void SetUserDataPath(const char* text) {
  SetRegString(kUserDataKey, nullptr, text);
}

// GetEnvironmentVariableA returns 0 for an unset variable and the needed size when the buffer is
// too small. A value is kept only when it fits, so the destructor removes the variable in the
// other cases.
ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  char old[4096] = {};
  const DWORD length = GetEnvironmentVariableA(name, old, sizeof old);
  had_value_ = length > 0 && length < sizeof old;
  if (had_value_) old_value_ = old;
  SetEnvironmentVariableA(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  SetEnvironmentVariableA(name_.c_str(), had_value_ ? old_value_.c_str() : nullptr);
}

DWORD RunCrashingHost(const std::string& module, const std::string& mode, const std::string& argument,
                      const std::string& report_folder, DWORD timeout_ms, const std::string& host) {
  HostRun run;
  run.module = module;
  run.mode = mode;
  run.argument = argument;
  run.report_folder = Widen(report_folder);
  run.host = host;
  run.timeout_ms = timeout_ms;
  return RunHost(run);
}

DWORD RunHost(const HostRun& run) {
  wchar_t old[4096] = {};
  // The current value is saved so the variable can be put back as soon as the child has started.
  const DWORD old_length = GetEnvironmentVariableW(L"crashlog_host.exe", old, 4096);
  // CreateProcessA below passes no environment block, so the child inherits this process's
  // environment, including this variable.
  SetEnvironmentVariableW(L"crashlog_host.exe", run.report_folder.c_str());
  // For host C:\h.exe, module m.dll, mode crash and argument x, the result is "C:\h.exe" "m.dll"
  // crash "x". The mode is not quoted.
  std::string command = "\"" + (run.host.empty() ? HostPath() : run.host) + "\" \"" + run.module + "\" " + run.mode;
  if (!run.argument.empty()) command += " \"" + run.argument + "\"";
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  // CreateProcessA may write to its command-line buffer, so it gets a writable, null-terminated
  // copy rather than command.c_str().
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      run.working_folder.empty() ? nullptr : run.working_folder.c_str(), &startup,
                                      &process);
  // Restored whether or not the start succeeded. A saved value that did not fit the buffer is
  // removed instead.
  SetEnvironmentVariableW(L"crashlog_host.exe", old_length > 0 && old_length < 4096 ? old : nullptr);
  if (!started) return 0xFFFFFFFF;
  DWORD code = 0xFFFFFFFF;
  // On timeout the host is killed and 0xFFFFFFFF is returned, the same value as for a failed
  // start. That value is also left if GetExitCodeProcess fails.
  if (WaitForSingleObject(process.hProcess, run.timeout_ms) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

std::string ReadBytesW(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  // An unopenable file reads as "<missing>" rather than as empty, so tests can tell the two apart.
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

void WriteBytesW(const std::wstring& path, const std::string& bytes) {
  // Searching from index 3 skips a drive prefix such as "C:\". For C:\a\b\f.txt it creates C:\a
  // and then C:\a\b. Errors such as an existing folder are ignored.
  for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // ASSERT_NE returns from this void function on failure, so nothing is written.
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// The pointers member refers to this object's own record and context, so a copy's pointers still
// refer to the original.
FakeException::FakeException(DWORD code, DWORD parameter_count, ULONG_PTR first, ULONG_PTR second) {
  std::memset(&record, 0, sizeof record);
  std::memset(&context, 0, sizeof context);
  record.ExceptionCode = code;
  record.ExceptionAddress = reinterpret_cast<void*>(0x00401234);
  record.NumberParameters = parameter_count;
  // Both parameters are stored whatever parameter_count says.
  record.ExceptionInformation[0] = first;
  record.ExceptionInformation[1] = second;
  // Every other register stays zero from the memset above.
  context.Eip = 0x00401234;
  pointers.ExceptionRecord = &record;
  pointers.ContextRecord = &context;
}
