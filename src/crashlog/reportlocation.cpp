#include "crashlog/reportlocation.h"

#include <cstdlib>
#include <cstring>

#include "platform/handles.h"
#include "text/mbtext.h"

namespace {

const char kOptionsKey[] = "Software\\Norvane\\Preferences\\CrashLogOptions";
const char kUserDataKey[] = "Software\\Norvane\\Preferences\\UserDataPath";
const wchar_t kErrorLogFolder[] = L"ErrorLogs";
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

std::size_t WideLength(const wchar_t* text) {
  std::size_t length = 0;
  while (text != nullptr && text[length] != 0) ++length;
  return length;
}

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

// Appends the decimal digits of a number; false when they do not fit.
bool AppendNumber(wchar_t* text, std::size_t* at, std::size_t chars, unsigned long number) {
  wchar_t digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + number % 10);
    number /= 10;
  } while (number != 0 && count < 11);
  if (*at + static_cast<std::size_t>(count) >= chars) return false;
  while (count > 0) text[(*at)++] = digits[--count];
  return true;
}

bool AppendWide(wchar_t* text, std::size_t* at, std::size_t chars, const wchar_t* part) {
  const std::size_t length = WideLength(part);
  if (*at + length >= chars) return false;
  for (std::size_t i = 0; i < length; ++i) text[(*at)++] = part[i];
  return true;
}

}  // namespace

bool FormatReportNameW(unsigned long number, wchar_t* name, std::size_t chars) noexcept {
  if (name == nullptr || chars == 0) return false;
  std::size_t at = 0;
  const bool fits = AppendWide(name, &at, chars, L"Log") && AppendNumber(name, &at, chars, number) &&
                    AppendWide(name, &at, chars, L".log");
  name[fits ? at : 0] = 0;
  return fits;
}

bool FormatProcessReportNameW(const wchar_t* stem, DWORD process_id, const wchar_t* extension, wchar_t* name,
                              std::size_t chars) noexcept {
  if (name == nullptr || chars == 0) return false;
  std::size_t at = 0;
  const bool fits = AppendWide(name, &at, chars, stem) && AppendWide(name, &at, chars, L".") &&
                    AppendNumber(name, &at, chars, process_id) && AppendWide(name, &at, chars, extension);
  name[fits ? at : 0] = 0;
  return fits;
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

bool MakeErrorLogFolder(wchar_t* folder) noexcept {
  if (folder == nullptr) return false;
  // A folder too long to take "ErrorLogs" is not cut into a wrong name: the files then go to
  // the current directory, as for any folder that cannot be made.
  const std::size_t length = WideLength(folder);
  const std::size_t append = sizeof kErrorLogFolder / sizeof(wchar_t);  // with the terminator
  if (length + append > kReportPathSize) return false;
  std::memcpy(folder + length, kErrorLogFolder, append * sizeof(wchar_t));
  // The parents too: on a fresh profile the player has not made its folders yet, and the
  // report would otherwise fall back to the current directory.
  CreateWideFolderChain(folder);
  const DWORD attributes = GetFileAttributesW(folder);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CurrentFolder(wchar_t* folder) noexcept {
  if (folder == nullptr) return false;
  std::memset(folder, 0, kReportPathSize * sizeof(wchar_t));
  const DWORD length = GetCurrentDirectoryW(kReportPathSize - 1, folder);
  if (length == 0 || length >= kReportPathSize - 1) {
    std::memset(folder, 0, kReportPathSize * sizeof(wchar_t));
    return false;
  }
  if (folder[length - 1] != L'\\') folder[length] = L'\\';
  return true;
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
