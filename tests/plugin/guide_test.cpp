// The integrator's guide held to the DLL. Its registry table is read and every setting written
// with the type the guide gives, then the DLL is driven through every event as a host drives it:
// each setting must have its effect, every value the DLL reads or writes must be a row of the
// table (under the key the table puts it in, with the type it gives for what the DLL writes),
// every row must be read (the crash options, read outside events, must at least be spelled as
// the DLL spells them), and the log folder must hold the files the guide's file table names and
// nothing else.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "importpatch.h"
#include "plugindll.h"
#include "testfiles.h"
#include "testregistry.h"

namespace {

constexpr char kCrashOptionsKey[] = "Software\\Norvane\\Preferences\\CrashLogOptions";

struct GuideRow {
  std::string key;   // below HKCU, "WatchFolder<i>" as the guide writes it
  std::string name;  // "" for the default value
  std::string type;  // "REG_SZ", "REG_DWORD"
};

std::string ReadGuide() {
  std::ifstream file(WindowsPath(WF_GUIDE_PATH), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The rows of the registry table: a line "HKCU\<key>" opens a key, an indented line starting with
// a quoted name or "(default)" and then a type is a value of it.
std::vector<GuideRow> RegistryRows(const std::string& guide) {
  std::vector<GuideRow> rows;
  std::istringstream lines(guide);
  const std::regex key_line(R"(^HKCU\\(\S+)\s*$)");
  const std::regex value_line(R"re(^  (?:"([^"]+)"|\(default\))\s+(REG_[A-Z_]+)\s)re");
  std::string key;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch match;
    if (std::regex_match(line, match, key_line)) {
      key = match[1];
    } else if (!key.empty() && std::regex_search(line, match, value_line)) {
      rows.push_back({key, match[1], match[2]});
    } else if (line.rfind("5. ", 0) == 0) {
      break;
    }
  }
  return rows;
}

// The file names of the file table: "<stem>scan.log" and so on, as the guide writes them.
std::vector<std::string> FileRows(const std::string& guide) {
  std::vector<std::string> names;
  const std::size_t start = guide.find("\n5. The files");
  const std::size_t end = guide.find("\n6. ", start);
  std::istringstream lines(guide.substr(start, end - start));
  const std::regex file_line(R"(^  (\S+\.(?:out|log|idx|new|done|skip|lock))\s)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, file_line)) names.push_back(match[1]);
  }
  return names;
}

// ---- the registry calls the DLL makes, caught in its import table ----------------------------

struct Access {
  std::string key;
  std::string name;
  DWORD written_type;  // REG_NONE for a read
};

std::mutex g_lock;
std::map<HKEY, std::string> g_keys;
std::vector<Access> g_accesses;

std::string KeyPath(HKEY parent, const std::string& subkey) {
  std::lock_guard<std::mutex> hold(g_lock);
  std::string base;
  if (parent == HKEY_CURRENT_USER) {
    base = "";
  } else if (g_keys.count(parent)) {
    base = g_keys[parent];
  } else {
    base = "?";
  }
  if (subkey.empty()) return base;
  return base.empty() ? subkey : base + "\\" + subkey;
}

void Remember(HKEY key, const std::string& path) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_keys[key] = path;
}

void Record(HKEY key, const std::string& name, DWORD written_type) {
  const std::string path = KeyPath(key, "");
  std::lock_guard<std::mutex> hold(g_lock);
  g_accesses.push_back({path, name, written_type});
}

std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; text && *text; ++text) narrow += static_cast<char>(*text);
  return narrow;
}

LONG WINAPI OpenKeyA(HKEY parent, LPCSTR subkey, DWORD options, REGSAM access, PHKEY result) {
  const LONG status = RegOpenKeyExA(parent, subkey, options, access, result);
  if (status == ERROR_SUCCESS) Remember(*result, KeyPath(parent, subkey ? subkey : ""));
  return status;
}

LONG WINAPI OpenKeyW(HKEY parent, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result) {
  const LONG status = RegOpenKeyExW(parent, subkey, options, access, result);
  if (status == ERROR_SUCCESS) Remember(*result, KeyPath(parent, Narrow(subkey)));
  return status;
}

LONG WINAPI CreateKeyA(HKEY parent, LPCSTR subkey, DWORD reserved, LPSTR key_class, DWORD options, REGSAM access,
                       const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition) {
  const LONG status = RegCreateKeyExA(parent, subkey, reserved, key_class, options, access,
                                      const_cast<SECURITY_ATTRIBUTES*>(security), result, disposition);
  if (status == ERROR_SUCCESS) Remember(*result, KeyPath(parent, subkey ? subkey : ""));
  return status;
}

LONG WINAPI QueryA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  Record(key, name ? name : "", REG_NONE);
  return RegQueryValueExA(key, name, reserved, type, data, size);
}

LONG WINAPI QueryW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  Record(key, Narrow(name), REG_NONE);
  return RegQueryValueExW(key, name, reserved, type, data, size);
}

LONG WINAPI SetA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  Record(key, name ? name : "", type);
  return RegSetValueExA(key, name, reserved, type, data, size);
}

std::string TypeName(DWORD type) {
  return type == REG_SZ ? "REG_SZ" : type == REG_DWORD ? "REG_DWORD" : "type " + std::to_string(type);
}

// "WatchFolder0" as the guide writes its numbered keys.
std::string AsGuideKey(const std::string& key) {
  return std::regex_replace(key, std::regex(R"(\\WatchFolder[0-9]+$)"), "\\WatchFolder<i>");
}

class IntegratorsGuide : public PluginHostTest {
 protected:
  void SetUp() override {
    PluginHostTest::SetUp();
    g_keys.clear();
    g_accesses.clear();
    for (const auto& patch : std::vector<std::pair<const char*, void*>>{
             {"RegOpenKeyExA", reinterpret_cast<void*>(OpenKeyA)},
             {"RegOpenKeyExW", reinterpret_cast<void*>(OpenKeyW)},
             {"RegCreateKeyExA", reinterpret_cast<void*>(CreateKeyA)},
             {"RegQueryValueExA", reinterpret_cast<void*>(QueryA)},
             {"RegQueryValueExW", reinterpret_cast<void*>(QueryW)},
             {"RegSetValueExA", reinterpret_cast<void*>(SetA)}}) {
      patches_.push_back(std::make_unique<ImportPatch>(dll_->Module(), "advapi32.dll", patch.first, patch.second));
      ASSERT_TRUE(patches_.back()->Applied()) << patch.first;
    }
  }
  void TearDown() override {
    patches_.clear();
    PluginHostTest::TearDown();
  }

  // Writes a value of the type the guide gives it: a text as REG_SZ, a number as REG_DWORD.
  void Write(const std::vector<GuideRow>& rows, const std::string& key, const std::string& name,
             const std::string& text, DWORD number) {
    for (const GuideRow& row : rows) {
      if (row.key != AsGuideKey(key) || row.name != name) continue;
      if (row.type == "REG_SZ") {
        SetRegString(key, name.c_str(), text);
      } else if (row.type == "REG_DWORD") {
        SetRegDword(key, name.c_str(), number);
      } else {
        ADD_FAILURE() << key << " " << name << ": the guide's type " << row.type << " is none a host can write";
      }
      return;
    }
    ADD_FAILURE() << "the guide has no row for " << key << " \"" << name << "\"";
  }

  std::vector<std::unique_ptr<ImportPatch>> patches_;
};

TEST_F(IntegratorsGuide, EverySettingAndFileItNamesIsTheDllsOwn) {
  const std::string guide = ReadGuide();
  const std::vector<GuideRow> rows = RegistryRows(guide);
  ASSERT_GE(rows.size(), 10u) << "the registry table was not found in " << WF_GUIDE_PATH;

  const std::string logs = Temp("logs\\");
  const std::string music = Temp("music");
  CreateDirectoryA(music.c_str(), nullptr);
  CreateDirectoryA((music + "\\Exempt").c_str(), nullptr);
  WriteBytes(music + "\\a.mp3", "data");
  WriteBytes(music + "\\Exempt\\b.mp3", "data");
  WriteBytes(pictures_ + "\\p.jpg", "data");
  const std::string folder0 = kWatchFolders + "\\WatchFolder0";
  Write(rows, kWatchFolders, "LogPath", logs, 0);
  Write(rows, kWatchFolders, "NumFolders", "1", 1);
  Write(rows, kWatchFolders, "QuickRescan", "1", 1);
  Write(rows, folder0, "Folder", music, 0);
  Write(rows, folder0, "Dirty", "0", 0);
  Write(rows, kPicturesSubkey, "Dirty", "0", 0);
  Write(rows, kPreferences, "ExemptWatch", music + "\\Exempt", 0);
  Write(rows, kPreferences, "SkipFolderScan", "0", 0);
  Write(rows, kPicturesPreference, "", pictures_, 0);
  Write(rows, kCrashOptionsKey, "NumberOfLogFiles", "2", 2);
  Write(rows, kCrashOptionsKey, "SymbolPath", Temp(""), 0);
  Write(rows, kCrashOptionsKey, "MiniDumpOptions", "0", 0);
  CreateDirectoryA(logs.c_str(), nullptr);

  // Each setting has its effect.
  Send("WatchFolders_InitLogs");
  const std::string stem = ScanLogStem(music);
  EXPECT_EQ(music + "\\a.mp3\r\n", ReadBytes(logs + stem + "scan.log")) << "the exempt folder is skipped";
  EXPECT_EQ(pictures_ + "\\p.jpg\r\n", ReadBytes(logs + "fldrscan2.out"));
  WriteBytes(music + "\\new.mp3", "data");
  WriteBytes(music + "\\Exempt\\c.mp3", "data");
  Send("WatchFolder0");
  Send("WatchFolderPicture");
  EXPECT_EQ(1, GetRegDword(folder0, "Dirty"));
  Send("WatchFolders_Timer");
  EXPECT_EQ(music + "\\new.mp3\r\n", ReadBytes(logs + "fldrscan.out"));
  EXPECT_EQ(0, GetRegDword(folder0, "Dirty"));
  Send("Purge:" + pictures_);
  EXPECT_EQ(pictures_ + "\\p.jpg\r\n-" + pictures_ + "\\p.jpg\r\n", ReadBytes(logs + "fldrscan2.out"));

  // What the DLL read and wrote is in the table, and the table holds nothing it does not read.
  std::set<std::pair<std::string, std::string>> touched;
  for (const Access& access : g_accesses) {
    const std::string key = AsGuideKey(access.key);
    touched.insert({key, access.name});
    bool found = false;
    for (const GuideRow& row : rows) {
      if (row.key != key || row.name != access.name) continue;
      found = true;
      if (access.written_type != REG_NONE) {
        EXPECT_EQ(row.type, TypeName(access.written_type)) << key << " \"" << access.name << "\" as the DLL writes it";
      }
    }
    EXPECT_TRUE(found) << "the DLL " << (access.written_type == REG_NONE ? "reads" : "writes") << " " << key << " \""
                       << access.name << "\", which the guide does not name";
  }
  const std::string image = ReadBytes(WindowsPath(WF_PLUGIN_DLL));
  for (const GuideRow& row : rows) {
    if (row.key == kCrashOptionsKey) {
      EXPECT_NE(image.find(std::string(kCrashOptionsKey) + '\0'), std::string::npos);
      EXPECT_NE(image.find(row.name + '\0'), std::string::npos) << row.name << " is not a name the DLL holds";
      continue;
    }
    EXPECT_TRUE(touched.count({row.key, row.name})) << "the guide names " << row.key << " \"" << row.name
                                                     << "\", which the DLL never read";
  }

  // The log folder holds the files the guide names, and nothing else.
  std::vector<std::string> expected;
  for (std::string name : FileRows(guide)) {
    // A scan being written and the lock are gone by now; a waiting scan and a list of names left
    // out are there only when a scan log was held or a name did not qualify.
    if (std::regex_search(name, std::regex(R"(\.(new|done|skip|lock)$)"))) continue;
    for (const std::string& folder_stem : {stem, ScanLogStem(pictures_)}) {
      std::string file = std::regex_replace(name, std::regex("<stem>"), folder_stem);
      if (std::find(expected.begin(), expected.end(), file) == expected.end()) expected.push_back(file);
    }
  }
  for (const std::string& file : ListFolder(logs)) {
    EXPECT_NE(std::find(expected.begin(), expected.end(), file), expected.end())
        << file << " is in the log folder; the guide names no such file";
  }
  for (const std::string& file : expected) EXPECT_TRUE(PathExists(logs + file)) << file << " was not written";
}

}  // namespace
