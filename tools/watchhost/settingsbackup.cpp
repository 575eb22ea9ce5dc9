/*
 * Keeps a copy of the player's registry settings that watchhost changes, and of the installed
 * formats.ini, in a text file beside the executable, and writes them back afterwards. Save reads
 * the WatchFolders key tree, two preference values, the pictures preference's default value and
 * formats.ini into the members, then WriteFile stores them. Restore writes the members back and
 * deletes the file once all of it worked. For a copy left by a run that did not stop,
 * RestoreLeftSettings fills a fresh object with ReadFile before calling Restore.
 */
#include "settingsbackup.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "hostregistry.h"
#include "output.h"
#include "paths.h"

namespace {

constexpr char kHeader[] = "watchhost saved settings 1";

std::wstring Wide(const char* text) { return AnsiToWide(text); }

// Writes two lowercase digits per byte, so {0x0a, 0xff} gives "0aff"; no bytes give "-", so each
// field stays a non-empty word that >> can read back.
std::string Hex(const void* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string text = size ? "" : "-";
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[p[i] >> 4];
    text += kDigits[p[i] & 15];
  }
  return text;
}

// Undoes Hex: "-" is no bytes, and an odd length or a pair that is not hex fails.
bool Unhex(const std::string& text, std::vector<unsigned char>* bytes) {
  bytes->clear();
  if (text == "-") return true;
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return false;
    bytes->push_back(static_cast<unsigned char>(value));
  }
  return true;
}

// Text is stored as its raw UTF-16 bytes, so names with spaces or characters outside the code page
// keep their exact form.
std::string HexOf(const std::wstring& text) { return Hex(text.data(), text.size() * sizeof(wchar_t)); }

bool WideOf(const std::string& hex, std::wstring* text) {
  std::vector<unsigned char> bytes;
  if (!Unhex(hex, &bytes) || bytes.size() % sizeof(wchar_t)) return false;
  text->assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  return true;
}

// Every value of the key and, recursively, of the keys below it; the keys themselves, parents
// first. False when the key cannot be read whole (it is there but not readable).
bool SaveTree(const std::wstring& path, std::vector<std::wstring>* keys, std::vector<SettingsBackup::Value>* values) {
  // A key that is not there is saved as nothing and counts as success; any other failure to open
  // fails.
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  keys->push_back(path);
  bool ok = true;
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    // 16384 characters cover the longest value name the registry allows; this first call asks only
    // for the name, type and data size.
    wchar_t name[16384];
    DWORD name_chars = 16384;
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegEnumValueW(key, i, name, &name_chars, nullptr, &type, nullptr, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) {
      ok = false;
      break;
    }
    SettingsBackup::Value value{path, std::wstring(name, name_chars), type, std::vector<unsigned char>(size)};
    // The data is then read by name into a buffer of that size and resized to what was really
    // read.
    status = RegQueryValueExW(key, value.name.c_str(), nullptr, &type, size ? value.data.data() : nullptr, &size);
    if (status != ERROR_SUCCESS) {
      ok = false;
      break;
    }
    value.data.resize(size);
    values->push_back(value);
  }
  // Subkeys are listed only while everything read so far has succeeded; 256 characters fit the
  // longest key name.
  for (DWORD i = 0; ok; ++i) {
    wchar_t name[256];
    DWORD name_chars = 256;
    const LSTATUS status = RegEnumKeyExW(key, i, name, &name_chars, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) ok = false;
    else subkeys.push_back(path + L"\\" + std::wstring(name, name_chars));
  }
  // The key is closed before descending. Since each key is pushed before its subkeys, the list
  // stays parents first, the order in which Restore recreates them.
  RegCloseKey(key);
  for (const std::wstring& subkey : subkeys) ok = ok && SaveTree(subkey, keys, values);
  return ok;
}

// One value, when it is there; false when it is there but cannot be read.
bool SaveValue(const std::wstring& path, const wchar_t* name, std::vector<SettingsBackup::Value>* values,
               bool* key_present = nullptr) {
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
  // key_present tells whether the key could be opened; Save keeps it to know whether the pictures
  // key existed.
  if (key_present) *key_present = opened == ERROR_SUCCESS;
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  // A missing value is not an error: nothing is added and the result is true.
  bool ok = status == ERROR_FILE_NOT_FOUND;
  if (status == ERROR_SUCCESS) {
    SettingsBackup::Value value{path, name, type, std::vector<unsigned char>(size)};
    status = RegQueryValueExW(key, name, nullptr, &type, size ? value.data.data() : nullptr, &size);
    value.data.resize(size);
    ok = status == ERROR_SUCCESS;
    if (ok) values->push_back(value);
  }
  RegCloseKey(key);
  return ok;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, bool* present) {
  std::ifstream in(path, std::ios::binary);
  *present = static_cast<bool>(in);
  // A file that cannot be opened is accepted only if it does not exist at all; present then stays
  // false.
  if (!in) return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES;
  std::ostringstream all;
  all << in.rdbuf();
  *bytes = all.str();
  return !in.bad();
}

}  // namespace

std::string SettingsBackup::FilePath() { return ExeDirectory() + "watchhost-saved-settings.txt"; }

bool SettingsBackup::Save(std::string* problem) {
  // The members are cleared so that a second Save does not add to the first.
  keys_.clear();
  values_.clear();
  const std::wstring preferences = Wide(kPreferencesKey);
  // The pictures preference is its key's default value, named by the empty string.
  if (!SaveTree(Wide(kWatchFoldersKey), &keys_, &values_) ||
      !SaveValue(preferences, L"ExemptWatch", &values_) || !SaveValue(preferences, L"SkipFolderScan", &values_) ||
      !SaveValue(Wide(kPicturesPreferenceKey), L"", &values_, &pictures_key_)) {
    *problem = "cannot read the player's settings to save them (HKCU\\" + std::string(kPreferencesKey) + ")";
    return false;
  }
  if (!ReadWholeFile(InstalledFormatsPath(), &formats_, &formats_present_)) {
    *problem = "cannot read " + InstalledFormatsPath() + " to save it";
    return false;
  }
  return WriteFile(problem);
}

bool SettingsBackup::WriteFile(std::string* problem) const {
  std::ostringstream text;
  text << kHeader << "\n";
  for (const std::wstring& key : keys_) text << "K " << HexOf(key) << "\n";
  for (const Value& value : values_) {
    text << "V " << HexOf(value.key) << " " << HexOf(value.name) << " " << value.type << " "
         << Hex(value.data.data(), value.data.size()) << "\n";
  }
  text << "P " << (pictures_key_ ? 1 : 0) << "\n";
  text << "F " << (formats_present_ ? 1 : 0) << " " << Hex(formats_.data(), formats_.size()) << "\n";
  text << "end\n";
  const std::string path = FilePath();
  const std::string fresh = path + ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << text.str();
    out.flush();
    if (!out) {
      *problem = "cannot write " + fresh + ", where the player's settings are kept while watching";
      return false;
    }
  }
  if (!MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(fresh.c_str());
    *problem = "cannot write " + path + ", where the player's settings are kept while watching";
    return false;
  }
  return true;
}

bool SettingsBackup::ReadFile() {
  std::ifstream in(FilePath(), std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line != kHeader) return false;
  bool ended = false;
  // Lines are added to the members without clearing them first, as on the fresh object
  // RestoreLeftSettings uses; kinds that are not known are passed over.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "K") {
      std::string hex;
      std::wstring key;
      if (!(fields >> hex) || !WideOf(hex, &key)) return false;
      keys_.push_back(key);
    } else if (kind == "V") {
      std::string key, name, data;
      Value value;
      if (!(fields >> key >> name >> value.type >> data) || !WideOf(key, &value.key) || !WideOf(name, &value.name) ||
          !Unhex(data, &value.data)) {
        return false;
      }
      values_.push_back(value);
    } else if (kind == "P") {
      int present = 0;
      if (!(fields >> present)) return false;
      pictures_key_ = present != 0;
    } else if (kind == "F") {
      int present = 0;
      std::string hex;
      std::vector<unsigned char> bytes;
      if (!(fields >> present >> hex) || !Unhex(hex, &bytes)) return false;
      formats_present_ = present != 0;
      formats_.assign(bytes.begin(), bytes.end());
    } else if (kind == "end") {
      ended = true;
    }
  }
  // Without the "end" line the file counts as cut short, and nothing is restored from it.
  return ended;
}

bool SettingsBackup::Restore(std::string* problem) {
  const std::wstring preferences = Wide(kPreferencesKey);
  const std::wstring pictures = Wide(kPicturesPreferenceKey);
  bool ok = true;
  // What watchhost wrote goes first, whatever was there before; then what was there comes back.
  const LSTATUS deleted = RegDeleteTreeW(HKEY_CURRENT_USER, Wide(kWatchFoldersKey).c_str());
  ok = deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
  for (const std::pair<std::wstring, const wchar_t*>& value :
       {std::make_pair(preferences, L"ExemptWatch"), std::make_pair(preferences, L"SkipFolderScan"),
        std::make_pair(pictures, L"")}) {
    HKEY key = nullptr;
    // A key that cannot be opened for writing is passed over without marking a failure.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, value.first.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      const LSTATUS status = RegDeleteValueW(key, value.second);
      ok = ok && (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
      RegCloseKey(key);
    }
  }
  // The pictures key is removed again when the copy says it did not exist before.
  if (!pictures_key_) RegDeleteKeyW(HKEY_CURRENT_USER, pictures.c_str());
  // Keys are recreated in their saved order, parents first, so that keys without values come back
  // too.
  for (const std::wstring& path : keys_) {
    HKEY key = nullptr;
    ok = ok && RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
                   ERROR_SUCCESS;
    if (key) RegCloseKey(key);
  }
  // Once ok is false, the && skips every later write, so the first failure stops the restore.
  for (const Value& value : values_) {
    ok = ok && RegSetKeyValueW(HKEY_CURRENT_USER, value.key.c_str(), value.name.c_str(), value.type,
                               value.data.empty() ? nullptr : value.data.data(),
                               static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
  }
  // On failure the copy file stays, so a later RestoreLeftSettings can try again.
  if (!ok) {
    *problem = "could not put every setting of HKCU\\" + std::string(kPreferencesKey) + " back as it was; they "
               "are kept in " + FilePath();
    return false;
  }
  const std::string formats = InstalledFormatsPath();
  if (formats_present_) {
    std::ofstream out(formats, std::ios::binary | std::ios::trunc);
    out << formats_;
    ok = static_cast<bool>(out.flush());
  } else {
    // A formats.ini that was not there before is deleted again; a file or folder that is already
    // absent counts as done.
    ok = DeleteFileA(formats.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
  }
  if (!ok) {
    *problem = "could not put " + formats + " back as it was; it is kept in " + FilePath();
    return false;
  }
  // The copy is deleted only after both the registry and formats.ini are back.
  DeleteFileA(FilePath().c_str());
  return true;
}

bool RestoreLeftSettings(std::vector<std::string>* notes) {
  // Without a copy file there is nothing to put back, and the result is true.
  if (GetFileAttributesA(SettingsBackup::FilePath().c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  SettingsBackup left;
  std::string problem;
  if (!left.ReadFile()) {
    notes->push_back(SettingsBackup::FilePath() + " is left by a watch that did not stop, but cannot be read: "
                     "the player's settings it holds were not put back");
    return false;
  }
  if (!left.Restore(&problem)) {
    notes->push_back(problem);
    return false;
  }
  notes->push_back("put back the player's settings that a watch which did not stop had changed");
  return true;
}
