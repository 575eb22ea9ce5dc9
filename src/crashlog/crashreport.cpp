#include "crashlog/crashreport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crashlog/crashreportwriter.h"
#include "crashlog/emergencyreport.h"
#include "platform/directories.h"
#include "platform/handles.h"
#include "text/mbtext.h"

namespace {

const char kOptionsKey[] = "Software\\Norvane\\Preferences\\CrashLogOptions";
const char kUserDataKey[] = "Software\\Norvane\\Preferences\\UserDataPath";
const wchar_t kErrorLogFolder[] = L"ErrorLogs";
const char kMiniDumpName[] = "log1.dmp";
constexpr long kMaxReports = 10000;

// One registry key, opened for a single read and closed right after it.
class OptionKey {
 public:
  OptionKey(const char* subkey, REGSAM access) noexcept {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, access, &key) == ERROR_SUCCESS) key_.Reset(key);
  }

  bool IsOpen() const noexcept { return key_.IsOpen(); }
  void Close() noexcept { key_.Close(); }
  // Whatever type is stored, as text: always terminated, all zero when the value is missing
  // or does not fit (the system leaves the buffer undefined then).
  bool ReadText(const char* name, char* text, DWORD size) noexcept {
    std::memset(text, 0, size);
    if (!key_.IsOpen()) return false;
    DWORD length = size;
    if (RegQueryValueExA(key_.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &length) != ERROR_SUCCESS) {
      std::memset(text, 0, size);
      return false;
    }
    text[size - 1] = '\0';
    return true;
  }
  // A text value read as UTF-16, whatever type is stored: always terminated, all zero when the
  // value is missing or does not fit.
  bool ReadWideText(const wchar_t* name, wchar_t* text, DWORD chars) noexcept {
    std::memset(text, 0, chars * sizeof(wchar_t));
    if (!key_.IsOpen()) return false;
    DWORD length = chars * sizeof(wchar_t);
    if (RegQueryValueExW(key_.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &length) != ERROR_SUCCESS) {
      std::memset(text, 0, chars * sizeof(wchar_t));
      return false;
    }
    text[chars - 1] = 0;
    return true;
  }
  // Up to four bytes of whatever type is stored; false for a longer value.
  bool ReadNumber(const char* name, DWORD* number) noexcept {
    if (!key_.IsOpen()) return false;
    DWORD value = 0;
    DWORD length = sizeof value;
    if (RegQueryValueExA(key_.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &length) != ERROR_SUCCESS) {
      return false;
    }
    *number = value;
    return true;
  }

 private:
  RegistryKey key_;
};

// The executable's folder; with its trailing backslash or without.
void ExecutableFolder(char* folder, std::size_t size, bool keep_separator) {
  std::memset(folder, 0, size);
  if (GetModuleFileNameA(nullptr, folder, static_cast<DWORD>(size - 1)) == 0) {
    std::memset(folder, 0, size);
    return;
  }
  char* separator = const_cast<char*>(MbFindLastChar(folder, '\\'));
  if (separator == nullptr) {
    std::memset(folder, 0, size);
    return;
  }
  separator[keep_separator ? 1 : 0] = '\0';
}

std::size_t WideLength(const wchar_t* text) {
  std::size_t length = 0;
  while (text != nullptr && text[length] != 0) ++length;
  return length;
}

// The executable's folder with its trailing backslash, wide.
void WideExecutableFolder(wchar_t* folder, std::size_t chars) {
  std::memset(folder, 0, chars * sizeof(wchar_t));
  const DWORD length = GetModuleFileNameW(nullptr, folder, static_cast<DWORD>(chars - 1));
  if (length == 0 || length >= chars - 1) {
    std::memset(folder, 0, chars * sizeof(wchar_t));
    return;
  }
  for (std::size_t at = length; at > 0; --at) {
    if (folder[at - 1] == L'\\') {
      std::memset(folder + at, 0, (chars - at) * sizeof(wchar_t));
      return;
    }
  }
  std::memset(folder, 0, chars * sizeof(wchar_t));
}

// Each level of the folder made where missing: every part before a backslash, then the whole.
// Parts that are no folder of their own ("C:", "\\server") just fail.
void CreateWideFolderChain(const wchar_t* folder) {
  wchar_t part[kReportPathSize];
  const std::size_t length = WideLength(folder);
  if (length == 0 || length >= kReportPathSize) return;
  for (std::size_t at = 1; at < length; ++at) {
    if (folder[at] != L'\\' || folder[at - 1] == L'\\') continue;
    std::memcpy(part, folder, at * sizeof(wchar_t));
    part[at] = 0;
    CreateDirectoryW(part, nullptr);
  }
  CreateDirectoryW(folder, nullptr);
}

}  // namespace

bool FormatReportName(unsigned long number, char* name, std::size_t size) noexcept {
  if (name == nullptr || size == 0) return false;
  std::memset(name, 0, size);
  const int length = _snprintf(name, size - 1, "%s%lu%s", "Log", number, ".log");
  if (length < 0 || static_cast<std::size_t>(length) >= size) {
    std::memset(name, 0, size);
    return false;
  }
  return true;
}

unsigned long ReadNumberOfReports() noexcept {
  OptionKey key(kOptionsKey, KEY_QUERY_VALUE);
  if (!key.IsOpen()) return 1;
  char text[256];
  key.ReadText("NumberOfLogFiles", text, sizeof text);
  key.Close();
  // strtol rather than atoi: the same digits are taken, and an overflowing number is clamped
  // (and so refused) instead of undefined.
  const long number = std::strtol(text, nullptr, 10);
  return (number < 1 || number > kMaxReports) ? 1 : static_cast<unsigned long>(number);
}

void ChooseReportFolder(const wchar_t* report_folder, wchar_t* folder) noexcept {
  if (folder == nullptr) return;
  std::memset(folder, 0, kReportPathSize * sizeof(wchar_t));
  // A folder that does not fit is not cut into another one: the next choice is taken.
  const std::size_t passed = WideLength(report_folder);
  if (passed > 0 && passed < kReportPathSize - 1) std::memcpy(folder, report_folder, passed * sizeof(wchar_t));
  if (folder[0] == 0) {
    OptionKey key(kUserDataKey, KEY_QUERY_VALUE);
    key.ReadWideText(nullptr, folder, kReportPathSize - 1);
  }
  if (folder[0] == 0) WideExecutableFolder(folder, kReportPathSize - 1);
  // Without its trailing separator the folder's last name would run into "ErrorLogs"
  // ("...\DataErrorLogs"), a folder nobody looks in. There is room: every choice above left one.
  const std::size_t length = WideLength(folder);
  if (length > 0 && folder[length - 1] != L'\\' && folder[length - 1] != L'/') {
    folder[length] = L'\\';
    folder[length + 1] = 0;
  }
}

bool EnterErrorLogFolder(wchar_t* folder) noexcept {
  if (folder == nullptr) return false;
  // A folder too long to take "ErrorLogs" is not cut into a wrong name: the files then go to
  // the current directory, as for any folder that cannot be entered.
  const std::size_t length = WideLength(folder);
  const std::size_t append = sizeof kErrorLogFolder / sizeof(wchar_t);  // with the terminator
  if (length + append > kReportPathSize) return false;
  std::memcpy(folder + length, kErrorLogFolder, append * sizeof(wchar_t));
  // The parents too: on a fresh profile the player has not made its folders yet, and the
  // report would otherwise fall back to the current directory.
  CreateWideFolderChain(folder);
  return SetCurrentDirectoryW(folder) != FALSE;
}

void RotateReports(unsigned long count) noexcept {
  char name[kReportPathSize];
  char older[20];
  if (FormatReportName(count, name, sizeof name)) DeleteFileA(name);
  for (unsigned long number = count; number >= 2; --number) {
    if (FormatReportName(number - 1, name, sizeof name) && FormatReportName(number, older, sizeof older)) {
      MoveFileA(name, older);  // never replaces: Logk.log has just been moved on or deleted
    }
  }
}

void ReadSymbolSearchPath(char* path) noexcept {
  if (path == nullptr) return;
  {
    OptionKey key(kOptionsKey, KEY_READ);
    key.ReadText("SymbolPath", path, kReportPathSize);
  }
  if (path[0] == '\0') ExecutableFolder(path, kReportPathSize, false);
}

DWORD ReadMiniDumpType() noexcept {
  OptionKey key(kOptionsKey, KEY_QUERY_VALUE);
  DWORD type = 0;
  return key.ReadNumber("MiniDumpOptions", &type) ? type : 0;
}

void WriteCrashReport(const wchar_t* report_folder, EXCEPTION_POINTERS* pointers, DWORD thread_id,
                      const ReportStages* stages) noexcept {
  const unsigned long report_count = ReadNumberOfReports();
  wchar_t folder[kReportPathSize];
  ChooseReportFolder(report_folder, folder);

  wchar_t saved_directory[kReportPathSize];
  std::memset(saved_directory, 0, sizeof saved_directory);
  const DWORD saved_length = GetCurrentDirectoryW(kReportPathSize, saved_directory);
  if (saved_length == 0 || saved_length >= kReportPathSize) std::memset(saved_directory, 0, sizeof saved_directory);

  const bool in_report_folder = EnterErrorLogFolder(folder);
  char symbol_path[kReportPathSize];
  ReadSymbolSearchPath(symbol_path);
  const DWORD dump_type = ReadMiniDumpType();

  CrashReportWriter writer;
  if (stages != nullptr) writer.BorrowLibraries(stages->kernel, stages->process_status, stages->debug_help);
  writer.SetSymbolSearchPath(symbol_path);

  // The report's file, in the folder, or new in the current directory when the folder could not
  // be entered. The crash handler looked the native calls up at load; a caller without it
  // (stages null) has them looked up now.
  ReportFileState own_state;
  ReportFileState* state = (stages != nullptr && stages->file_state != nullptr) ? stages->file_state : &own_state;
  if (stages == nullptr) LoadNativeFileCalls();
  wchar_t native[kNativePathChars];
  const bool have_folder = NativeFolderPath(in_report_folder ? folder : L".", native, kNativePathChars);
  BeginReportFileState(state, have_folder ? native : nullptr, in_report_folder, report_count);
  writer.Adopt(have_folder ? OpenReportFile(state) : nullptr);
  writer.WriteHeader();
  writer.WriteProcessInfo();
  writer.WriteSystemInfo();
  writer.WriteException(pointers, thread_id);
  if (stages != nullptr && stages->crashed_stack_base != 0) writer.WriteRawStack(pointers, stages->crashed_stack_base);
  writer.WriteModules();
  writer.WriteThreads();
  writer.WriteAllThreadStacks();
  state->file.store(nullptr);
  writer.CloseReportFile();
  if (stages != nullptr && stages->text_written != nullptr) SetEvent(stages->text_written);

  // Replaced in the report folder; outside it, only made where none exists.
  writer.WriteMiniDump(kMiniDumpName, dump_type, pointers, thread_id, in_report_folder);
  if (stages != nullptr && stages->dump_written != nullptr) SetEvent(stages->dump_written);
  if (saved_directory[0] != 0) SetCurrentDirectoryW(saved_directory);
  writer.Close();
}
