/*
 * Prints the registry half of the status report as rows of name and finding: the Preferences
 * values, the WatchFolders key with its log path and numbered entries, the pictures preference,
 * and the crash-report options. Each row gives the value's type and text, or what the plug-in
 * makes of it when it is missing, of another type or longer than the buffer it is read into.
 * PrintRegistryStatus calls the four section printers in a fixed order. The WatchFolders section
 * fills the caller's log path and its known flag, and uses them itself to add quick-rescan notes
 * and skipped-entry lines read from the plug-in's files in that folder.
 */
#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "hostregistry.h"
#include "output.h"
#include "paths.h"
#include "quickstate.h"
#include "registrykey.h"
#include "statusregistry.h"

namespace {

// What the plug-in reads of each string: the buffers it reads them into, less the terminator.
constexpr size_t kExemptLimit = 259;
constexpr size_t kLogPathLimit = 511;
constexpr size_t kPurgeLogPathLimit = 259;
// Compared with the folder's length after WithBackslash, so the limit counts the backslash the
// plug-in appends before its search text.
constexpr size_t kFolderWithBackslashLimit = 258;

// The name is left-aligned in a 20-column field after two spaces, so the findings of one section
// start in the same column.
void Row(const char* name, const std::string& text) { Out("  %-20s %s\n", name, text.c_str()); }

// A value AsDword accepts is shown as its number, a string type as its quoted text, and any other
// type only by its size, e.g. a 16-byte binary value as its type name followed by "(16 bytes)".
std::string Shown(const RegistryValue& value) {
  DWORD number = 0;
  if (value.AsDword(&number)) return Format("REG_DWORD %lu", static_cast<unsigned long>(number));
  const std::string type = RegistryTypeName(value.type);
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ) {
    return type + " \"" + value.Text() + "\"";
  }
  return type + Format(" (%zu bytes)", value.data.size());
}

// Joins the value as shown, the type the plug-in expects and what it then does, so every mistyped
// row reads the same way.
std::string WrongType(const RegistryValue& value, const char* expected, const std::string& effect) {
  return Shown(value) + " -- wrong type, " + expected + " expected: " + effect;
}

// A REG_DWORD setting: its value, or what a missing or wrong one stands for.
std::string DwordRow(const RegistryValue& value, const std::string& missing, const std::string& wrong) {
  DWORD number = 0;
  // Presence is tested before the type, so a missing value gets its default's meaning and not a
  // wrong-type message.
  if (!value.present) return "(not set: " + missing + ")";
  if (!value.AsDword(&number)) return WrongType(value, "REG_DWORD", wrong);
  return Shown(value);
}

// folder_usable: whether the timer event would rescan the folder of a flag of 1.
std::string DirtyRow(const RegistryValue& value, bool folder_usable) {
  DWORD dirty = 0;
  if (!value.present) return "Dirty (not set: 0)";
  // Only exactly 1 marks a folder dirty: a 2, for example, is shown with the note that it is not
  // rescanned, and a mistyped flag reads as 0.
  if (!value.AsDword(&dirty)) return "Dirty " + WrongType(value, "REG_DWORD", "read as 0");
  if (dirty == 1) return "Dirty " + Shown(value) + (folder_usable ? " (rescanned at the next timer event)" : "");
  if (dirty != 0) return "Dirty " + Shown(value) + " (only 1 means dirty: not rescanned)";
  return "Dirty " + Shown(value);
}

// *usable: whether the plug-in takes the folder.
std::string FolderRow(const RegistryValue& value, bool* usable) {
  *usable = false;
  if (!value.present) return "Folder (not set: passed over)";
  if (value.type != REG_SZ) return "Folder " + WrongType(value, "REG_SZ", "passed over");
  const std::string folder = value.Text();
  if (folder.empty()) return "Folder REG_SZ \"\" (empty: passed over)";
  // E.g. a folder of 258 characters without a trailing backslash measures 259 here and is refused,
  // while one of 257 passes.
  if (WithBackslash(folder).size() > kFolderWithBackslashLimit) {
    return Format("Folder REG_SZ \"%s\" -- %zu characters with its backslash, at most %zu: not scanned", folder.c_str(),
                  WithBackslash(folder).size(), kFolderWithBackslashLimit);
  }
  *usable = true;
  // An unreachable folder stays usable: the plug-in still takes the entry, and the note only tells
  // that it cannot be listed at this moment.
  return "Folder " + Shown(value) + (IsDirectory(folder) ? "" : " (not reachable now)");
}

void PrintPreferences() {
  Out("Preferences  HKCU\\%s\n", kPreferencesKey);
  RegistryKey key;
  key.Open(kPreferencesKey);
  const RegistryValue skip = key.Query("SkipFolderScan");
  DWORD number = 0;
  std::string row = DwordRow(skip, "0, change notices mark folders dirty", "the plug-in reads 0");
  // The extra note is added only for a DWORD that reads non-zero; a mistyped value is covered by
  // DwordRow's "reads 0".
  if (skip.AsDword(&number) && number != 0) {
    row += " -- non-zero: the plug-in never changes a Dirty flag, so change notices are ignored and nothing is "
           "reported (a flag already 1 stays 1, and its folder is rescanned at every timer event)";
  }
  Row("SkipFolderScan", row);
  const RegistryValue exempt = key.Query("ExemptWatch");
  if (!exempt.present) {
    row = "(not set: no folder is exempt)";
  } else if (exempt.type != REG_SZ) {
    row = WrongType(exempt, "REG_SZ", "no folder is exempt");
  } else if (exempt.Text().size() > kExemptLimit) {
    row = Format("REG_SZ of %zu characters -- at most %zu are read: no folder is exempt", exempt.Text().size(),
                 kExemptLimit);
  } else {
    row = Shown(exempt) + (exempt.Text().empty() ? " (empty: no folder is exempt)" : " (skipped with its subtree)");
  }
  Row("ExemptWatch", row);
}

// *known ends true only for a present REG_SZ that is non-empty and within kLogPathLimit; *log_path
// is left untouched when the value is missing, mistyped or too long.
void PrintLogPath(const RegistryKey& key, std::string* log_path, bool* known) {
  const RegistryValue value = key.Query("LogPath");
  const std::string text = value.Text();
  *known = false;
  std::string row;
  if (!value.present) {
    row = "(not set: the scan logs and change lists go to the host's current directory; where that folder takes "
          "no file, as a program's folder under Program Files on Windows, nothing is ever reported)";
  } else if (value.type != REG_SZ) {
    row = WrongType(value, "REG_SZ", "the plug-in does nothing at all (no refresh, no purge)");
  } else if (text.size() > kLogPathLimit) {
    row = Format("REG_SZ of %zu characters -- at most %zu are read: the plug-in does nothing at all", text.size(),
                 kLogPathLimit);
  } else {
    row = Shown(value);
    *known = true;
    *log_path = text;
    // The comma operator appends the note and clears *known in one statement; *log_path keeps the
    // empty text.
    if (text.empty()) row += " (empty: the host's current directory)", *known = false;
    else if (text.back() != '\\') row += " -- no trailing '\\': it is a prefix, the files are named " + text + "fldrscan.out";
    // The purge limit is shorter than the read limit, so a path of, say, 300 characters is read
    // and used for scans but makes a purge do nothing.
    if (text.size() > kPurgeLogPathLimit) row += Format(" -- longer than %zu: a purge does nothing", kPurgeLogPathLimit);
  }
  Row("LogPath", row);
}

void PrintWatchFolders(std::string* log_path, bool* log_path_known) {
  Out("WatchFolders  HKCU\\%s\n", kWatchFoldersKey);
  RegistryKey key;
  key.Open(kWatchFoldersKey);
  PrintLogPath(key, log_path, log_path_known);
  const RegistryValue count_value = key.Query("NumFolders");
  DWORD count = 0;
  // count starts at 0, which is what the bound below uses when NumFolders cannot be read as a
  // DWORD.
  count_value.AsDword(&count);
  // The entries that exist, by number; the plug-in visits those below NumFolders, up to the last.
  std::map<unsigned long, std::string> entries;
  std::vector<std::string> others;
  // Numbered subkeys go into the map, which keeps them sorted by number; WatchFolderPicture gets
  // its own row later, and every other name is listed at the end.
  for (const std::string& name : key.Subkeys()) {
    unsigned long number = 0;
    if (ParseNumberedEntry(name, &number)) entries[number] = name;
    else if (lstrcmpiA(name.c_str(), "WatchFolderPicture") != 0) others.push_back(name);
  }
  // bound is one past the highest existing entry below NumFolders: with entries 0, 1 and 4 and
  // NumFolders 3 it is 2, so WatchFolder0 and WatchFolder1 are visited and 4 is beyond.
  unsigned long bound = 0;
  for (const auto& entry : entries) {
    if (entry.first < count) bound = entry.first + 1;
  }
  std::string row = DwordRow(count_value, "0, no numbered folder is visited",
                             "the plug-in reads 0 and visits no numbered folder");
  // The range note is added only when the entries stop short of NumFolders; bound 0 means no entry
  // exists below it.
  if (count_value.AsDword(&count) && bound < count) {
    row += bound ? Format(" (the plug-in visits WatchFolder0 to WatchFolder%lu, the last entry there is)", bound - 1)
                 : " (no WatchFolder<i> entry is there: nothing to visit)";
  }
  Row("NumFolders", row);
  const RegistryValue quick = key.Query("QuickRescan");
  DWORD quick_number = 1;
  row = DwordRow(quick, "rescans may be quick: only directories whose times moved are listed again",
                 "the plug-in reads 1: rescans may be quick");
  if (quick.AsDword(&quick_number) && quick_number == 0) row += " -- 0: every rescan lists every directory";
  Row("QuickRescan", row);
  // next is the lowest number not yet printed, so gaps become "no key" rows: entries 0 and 3 print
  // "WatchFolder1 to WatchFolder2: no key, passed over" before WatchFolder3.
  unsigned long next = 0;
  for (const auto& entry : entries) {
    // The map's ascending order makes the first entry at or above bound the end of the visited
    // ones.
    if (entry.first >= bound) break;
    if (entry.first > next) {
      Out("  WatchFolder%lu%s: no key, passed over\n", next,
          entry.first - 1 > next ? Format(" to WatchFolder%lu", entry.first - 1).c_str() : "");
    }
    RegistryKey folder;
    folder.Open(std::string(kWatchFoldersKey) + "\\" + entry.second);
    bool usable = false;
    const RegistryValue folder_value = folder.Query("Folder");
    const std::string folder_row = FolderRow(folder_value, &usable);
    // The quick-rescan note and skipped-entry lines read the plug-in's files under the log path,
    // so they are produced only for a usable folder with a known log path.
    const std::string quick_note = usable && *log_path_known ? QuickRescanNote(*log_path, folder_value.Text()) : "";
    Row(entry.second.c_str(), folder_row + ", " + DirtyRow(folder.Query("Dirty"), usable) +
                                  (quick_note.empty() ? "" : " -- " + quick_note));
    if (usable && *log_path_known) {
      for (const std::string& line : SkippedEntriesLines(*log_path, folder_value.Text())) Out("    %s\n", line.c_str());
    }
    next = entry.first + 1;
  }
  // A second pass lists the entries at or above bound after all the visited ones.
  for (const auto& entry : entries) {
    if (entry.first >= bound) Row(entry.second.c_str(), "beyond NumFolders: not visited");
  }
  RegistryKey pictures;
  pictures.Open(std::string(kWatchFoldersKey) + "\\WatchFolderPicture");
  // folder_usable is passed as true, so a picture flag of 1 is always reported as rescanned at the
  // next timer event.
  Row("WatchFolderPicture", DirtyRow(pictures.Query("Dirty"), true));
  if (*log_path_known) {
    // The folder the plug-in takes when the preference names none that is there.
    RegistryKey preference;
    preference.Open(kPicturesPreferenceKey);
    const RegistryValue value = preference.Query("");
    // The preference counts only when it is a REG_SZ naming an existing directory; otherwise the
    // shell's folder is used, and an empty result prints no lines.
    const std::string folder = value.type == REG_SZ && IsDirectory(value.Text()) ? value.Text() : ShellPicturesFolder();
    if (!folder.empty()) {
      for (const std::string& line : SkippedEntriesLines(*log_path, folder)) Out("    %s\n", line.c_str());
    }
  }
  for (const std::string& name : others) Row(name.c_str(), "not a folder entry (made by a notice of that name)");
}

void PrintPicturesPreference() {
  Out("Pictures  HKCU\\%s\n", kPicturesPreferenceKey);
  RegistryKey key;
  key.Open(kPicturesPreferenceKey);
  const RegistryValue value = key.Query("");
  // ShellPicturesFolder may fill this with a line, which is printed below the preference's row.
  std::string unspellable;
  const std::string shell = ShellPicturesFolder(&unspellable);
  const std::string fallback = "the plug-in takes the shell's pictures folder" +
                               (shell.empty() ? std::string() : ", " + shell + " here");
  std::string row;
  if (!value.present) {
    row = "(not set: " + fallback + ")";
  } else if (value.type != REG_SZ) {
    // REG_EXPAND_SZ also lands here, since the plug-in reads only REG_SZ and would not expand it.
    row = WrongType(value, "REG_SZ (REG_EXPAND_SZ is not expanded)", fallback);
  } else if (value.Text().empty()) {
    row = "REG_SZ \"\" (empty: " + fallback + ")";
  } else {
    row = Shown(value) + (IsDirectory(value.Text()) ? "" : " (not there: the plug-in creates it, or when it cannot, "
                                                            "takes the shell's pictures folder)");
  }
  Row("(default)", row);
  if (!unspellable.empty()) Out("    %s\n", unspellable.c_str());
}

// The crash handler's options, read when the plug-in loads and when a crash is reported.
void PrintCrashReportSettings() {
  constexpr char kCrashLogOptionsKey[] = "Software\\Norvane\\Preferences\\CrashLogOptions";
  Out("Crash reports  HKCU\\%s\n", kCrashLogOptionsKey);
  RegistryKey key;
  key.Open(kCrashLogOptionsKey);
  // Read as text whatever its type, and taken as a number from 1 to 10000; anything else is 1.
  const RegistryValue count = key.Query("NumberOfLogFiles");
  std::string row;
  if (!count.present) {
    row = "(not set: 1, one report kept, Log1.log)";
  } else if (count.type != REG_SZ && count.type != REG_EXPAND_SZ) {
    row = WrongType(count, "REG_SZ (decimal text)", "the plug-in reads 1, one report kept");
  } else {
    // strtol stops at the first non-digit: "12abc" reads as 12, while "abc" reads as 0, falls
    // outside 1 to 10000 and is reported as 1.
    const long number = std::strtol(count.Text().c_str(), nullptr, 10);
    row = Shown(count) + (number >= 1 && number <= 10000
                              ? Format(" (%ld report(s) kept: Log1.log to Log%ld.log; at most %ld a process)", number,
                                       number, number)
                              : std::string(" -- not a number from 1 to 10000: the plug-in reads 1"));
  }
  Row("NumberOfLogFiles", row);
  const RegistryValue symbols = key.Query("SymbolPath");
  if (!symbols.present) {
    row = "(not set: the folder of the host's executable)";
  } else if (symbols.type != REG_SZ) {
    row = WrongType(symbols, "REG_SZ", "its bytes are read as a folder's name");
  } else {
    // Each folder named is searched for watchfolders.pdb itself; a symbol store's layout is not.
    std::string found;
    const std::string text = symbols.Text();
    // Running to start equal to the size visits the piece after a final ';'; e.g. "a;;b" visits a,
    // an empty piece that is skipped, and b, and found keeps the last folder holding the file.
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      const std::string folder = text.substr(start, end - start);
      if (!folder.empty() && FileExists(WithBackslash(folder) + "watchfolders.pdb")) found = folder;
      start = end + 1;
    }
    row = Shown(symbols) + (found.empty() ? " -- no folder named holds watchfolders.pdb: the report names no "
                                            "function of the plug-in"
                                          : " (watchfolders.pdb is in " + found + ")");
  }
  Row("SymbolPath", row);
  const RegistryValue dump = key.Query("MiniDumpOptions");
  DWORD dump_type = 0;
  if (!dump.present) {
    row = "(not set: 0, a normal mini-dump)";
  } else if (!dump.AsDword(&dump_type)) {
    row = WrongType(dump, "REG_DWORD", "its first four bytes are taken as the dump's type");
  } else {
    // The dump type is also shown in hex because MINIDUMP_TYPE is a set of bit flags.
    row = Shown(dump) + Format(" (MINIDUMP_TYPE 0x%lX)", static_cast<unsigned long>(dump_type));
  }
  Row("MiniDumpOptions", row);
  char app_data[MAX_PATH] = {};
  // When the shell call fails the buffer is emptied, so the row starts with a bare backslash
  // rather than with stale text.
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, app_data))) app_data[0] = '\0';
  Row("report folder", std::string(app_data) + "\\Zell\\<app>\\ErrorLogs, <app> the value of the host's "
                       "environment variable named after its executable (\"player.exe\"), else Brisola");
}

}  // namespace

// The sections print in this order; *log_known is always assigned because PrintLogPath clears it
// before any test.
void PrintRegistryStatus(std::string* log_path, bool* log_path_known) {
  PrintPreferences();
  PrintWatchFolders(log_path, log_path_known);
  PrintPicturesPreference();
  PrintCrashReportSettings();
}
