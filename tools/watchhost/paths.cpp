/*
 * Turns typed and shell-given folders into full paths in the ANSI code page and queries the file
 * system through the ANSI calls. FullAnsiPath and ShellPicturesFolder both convert with
 * ToAnsiExactly and, when the code page cannot spell a path, look for an 8.3 short name that it
 * can. The remaining functions are thin wrappers over attribute, directory, module-name and find
 * calls, with ListFolder's FindHandle closing its search.
 */
#include "paths.h"

#include <windows.h>
#include <shlobj.h>

#include "commandline.h"
#include "handles.h"
#include "output.h"

// 32768 wide characters hold the longest path the wide calls accept; a returned length at or above
// the buffer size is the size GetFullPathNameW would need, so the path did not fit.
bool FullAnsiPath(const std::wstring& typed, const char* option, std::string* path, std::wstring* problem) {
  std::wstring full(32768, L'\0');
  const DWORD length = GetFullPathNameW(typed.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (typed.empty() || length == 0 || length >= full.size()) {
    *problem = AnsiToWide(std::string(option) + " '") + typed + L"' is not a path";
    return false;
  }
  full.resize(length);
  if (ToAnsiExactly(full, path)) return true;
  *problem = AnsiToWide(std::string(option) + " '") + full +
             AnsiToWide("' cannot be spelt in the ANSI code page (" + AnsiCodePageName() +
                        "), and the plug-in's settings, events and change lists are ANSI text");
  // *problem is already set here; the short name only adds a hint, and only when it fits MAX_PATH
  // and is itself spellable.
  wchar_t short_path[MAX_PATH];
  std::string short_ansi;
  const DWORD short_length = GetShortPathNameW(full.c_str(), short_path, MAX_PATH);
  if (short_length > 0 && short_length < MAX_PATH && ToAnsiExactly(short_path, &short_ansi)) {
    *problem += L"; give its short name " + std::wstring(short_path) + L" instead";
  }
  return false;
}

std::string WithBackslash(std::string path) {
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
  return path;
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeDirectories(const std::string& path) {
  // Each level from the root down; the ones that are there already fail harmlessly.
  for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryA(path.c_str(), nullptr);
  return IsDirectory(path);
}

std::string ExeDirectory() {
  char path[MAX_PATH] = {};
  // Passing one byte less than the buffer leaves its zeroed last byte as a terminator even when
  // the name is cut.
  GetModuleFileNameA(nullptr, path, sizeof(path) - 1);
  const std::string text(path);
  return text.substr(0, text.find_last_of('\\') + 1);
}

std::string InstalledFormatsPath() { return ExeDirectory() + "DataCache\\Formats\\formats.ini"; }

std::string ShellPicturesFolder(std::string* note) {
  PWSTR known = nullptr;
  std::string path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Pictures, 0, nullptr, &known)) && known &&
      !ToAnsiExactly(known, &path) && note) {
    // The plug-in takes the folder by its 8.3 path, and where there is none, not at all: an ANSI
    // spelling of it would be a look-alike, another folder.
    wchar_t short_path[MAX_PATH];
    const DWORD length = GetShortPathNameW(known, short_path, MAX_PATH);
    std::string short_ansi;
    *note = length > 0 && length < MAX_PATH && ToAnsiExactly(short_path, &short_ansi)
                ? "the ANSI code page cannot spell the shell's pictures folder: the plug-in watches it as " + short_ansi
                : "the ANSI code page cannot spell the shell's pictures folder and it has no 8.3 name: the plug-in "
                  "does not watch it";
    path = short_ansi;
  }
  CoTaskMemFree(known);
  // Once a note is written, the known folder's answer stands, even when it is empty, and the
  // classic folders are not asked.
  if (note && !note->empty()) return path;
  char classic[MAX_PATH] = {};
  if (path.empty() && SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, 0, classic))) path = classic;
  if (path.empty() && SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, classic))) path = classic;
  return path;
}

bool ListFolder(const std::string& folder, const char* pattern, std::vector<FileEntry>* entries) {
  WIN32_FIND_DATAA found;
  FindHandle find(FindFirstFileA((WithBackslash(folder) + pattern).c_str(), &found));
  if (!find.Valid()) {
    const DWORD error = GetLastError();
    // A search that finds nothing in an existing folder is an empty listing, not a failure.
    return error == ERROR_FILE_NOT_FOUND && IsDirectory(folder);
  }
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    // The high and low halves join into one 64-bit number; the write time stays in FILETIME's
    // units.
    const uint64_t size = static_cast<uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    const uint64_t written =
        static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32 | found.ftLastWriteTime.dwLowDateTime;
    entries->push_back({name, size, written, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileA(find.Get(), &found));
  return true;
}
