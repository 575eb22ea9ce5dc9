// watchhost status against settings as a host may leave them: every value with its type, a
// missing value told from one of the wrong type, what the plug-in makes of each; and formats.ini
// read as the plug-in reads it, with a warning, from status and from watch, when a list has no
// usable pattern.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "testregistry.h"
#include "watchhostrun.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// This fixture adds nothing to NorvaneRegistryTest; the tests here use its registry helpers and
// its key names.
class WatchHostStatus : public NorvaneRegistryTest {};

// One registry and file layout for status: a label for the trace, a setup that writes into the
// registry and the host's folder, texts the output must contain, and texts it must not.
struct StatusCase {
  const char* what;
  std::function<void(const TempFolder&)> setup;
  std::vector<std::string> shown;      // each in the output
  std::vector<std::string> not_shown;  // none in the output
};

// Each case starts from cleared keys and a fresh host folder. It runs status with no plug-in, and
// it holds status to exit code 0 and fewer than 40 output lines.
TEST_F(WatchHostStatus, SaysWhatThePlugInMakesOfEachSetting) {
  const std::vector<StatusCase> cases = {
      {"nothing set", [](const TempFolder&) {},
       {"SkipFolderScan       (not set: 0, change notices mark folders dirty)",
        "ExemptWatch          (not set: no folder is exempt)",
        "LogPath              (not set: the scan logs and change lists go to the host's current directory; where "
        "that folder takes no file, as a program's folder under Program Files on Windows, nothing is ever reported)",
        "NumFolders           (not set: 0, no numbered folder is visited)",
        "QuickRescan          (not set: rescans may be quick: only directories whose times moved are listed again)",
        "WatchFolderPicture   Dirty (not set: 0)",
        "(default)            (not set: the plug-in takes the shell's pictures folder",
        "NumberOfLogFiles     (not set: 1, one report kept, Log1.log)",
        "SymbolPath           (not set: the folder of the host's executable)",
        "MiniDumpOptions      (not set: 0, a normal mini-dump)",
        "\\Zell\\<app>\\ErrorLogs, <app> the value of the host's environment variable named after its executable",
        "Log folder  (the host's current directory: not known here)"},
       {}},
      {"the crash reports' options",
       [](const TempFolder& folder) {
         // The count is written as a DWORD, but status must report that the plug-in expects
         // decimal text and so falls back to 1.
         SetRegDword(kCrashLogOptions, "NumberOfLogFiles", 3);
         // An empty PDB is enough, because status only looks for the file's presence in the symbol
         // folders.
         WriteBytes(folder / "symbols\\watchfolders.pdb", "");
         // Two folders separated by ';', the first one not there. Status must look past it and
         // find the PDB in the second.
         SetRegString(kCrashLogOptions, "SymbolPath", folder / "none;" + folder / "symbols");
         SetRegDword(kCrashLogOptions, "MiniDumpOptions", 2);
       },
       {"NumberOfLogFiles     REG_DWORD 3 -- wrong type, REG_SZ (decimal text) expected: the plug-in reads 1, one "
        "report kept",
        "symbols\" (watchfolders.pdb is in ", "MiniDumpOptions      REG_DWORD 2 (MINIDUMP_TYPE 0x2)"},
       {}},
      {"the crash reports' options as text",
       [](const TempFolder& folder) {
         // The same count as text "12" is accepted: status names Log1.log to Log12.log.
         SetRegString(kCrashLogOptions, "NumberOfLogFiles", "12");
         // The symbols folder of this fresh host holds no PDB, so status reports that no named
         // folder has one.
         SetRegString(kCrashLogOptions, "SymbolPath", "srv*" + folder / "symbols");
       },
       {"NumberOfLogFiles     REG_SZ \"12\" (12 report(s) kept: Log1.log to Log12.log; at most 12 a process)",
        "-- no folder named holds watchfolders.pdb: the report names no function of the plug-in"},
       {}},
      {"a count written as text is a wrong type, not a number",
       [](const TempFolder&) {
         // The "REG_DWORD 49" that must not appear guards against reading the text's character '1'
         // (49) as a number.
         SetRegString(kWatchFolders, "NumFolders", "1");
         SetRegString(kWatchFolders + "\\WatchFolder0", "Folder", "C:\\Music");
       },
       {"NumFolders           REG_SZ \"1\" -- wrong type, REG_DWORD expected: the plug-in reads 0 and visits no "
        "numbered folder",
        "WatchFolder0         beyond NumFolders: not visited"},
       {"REG_DWORD 1", "REG_DWORD 49"}},
      {"a huge count is bounded by the entries there are",
       [](const TempFolder&) {
         // 0xFFFFFFFF is printed as 4294967295. The visit stops at WatchFolder4, the last key
         // there is, so WatchFolder5 must not appear.
         SetRegDword(kWatchFolders, "NumFolders", 0xFFFFFFFFu);
         SetRegString(kWatchFolders + "\\WatchFolder0", "Folder", "C:\\Music");
         // An expandable string is reported as the wrong type for Folder, and its entry is passed
         // over.
         SetRegString(kWatchFolders + "\\WatchFolder4", "Folder", "C:\\Video", REG_EXPAND_SZ);
         SetRegString(kWatchFolders + "\\WatchFolder4", "Dirty", "1");
       },
       {"NumFolders           REG_DWORD 4294967295 (the plug-in visits WatchFolder0 to WatchFolder4, the last entry",
        "WatchFolder0         Folder REG_SZ \"C:\\Music\" (not reachable now), Dirty (not set: 0)",
        "WatchFolder1 to WatchFolder3: no key, passed over",
        "WatchFolder4         Folder REG_EXPAND_SZ \"C:\\Video\" -- wrong type, REG_SZ expected: passed over, Dirty "
        "REG_SZ \"1\" -- wrong type, REG_DWORD expected: read as 0"},
       {"WatchFolder5"}},
      {"quick rescans turned off",
       [](const TempFolder&) { SetRegDword(kWatchFolders, "QuickRescan", 0); },
       {"QuickRescan          REG_DWORD 0 -- 0: every rescan lists every directory"},
       {}},
      {"skipping folder scans",
       [](const TempFolder&) {
         // With SkipFolderScan non-zero, status must say that Dirty flags never change.
         // WatchFolder0's Dirty of 2 is not 1, so that folder is not rescanned, while the picture
         // entry's Dirty of 1 is.
         SetRegDword(kPreferences, "SkipFolderScan", 1);
         SetRegDword(kWatchFolders, "NumFolders", 1);
         SetRegDword(kWatchFolders + "\\WatchFolder0", "Dirty", 2);
         SetRegDword(kWatchFolders + "\\WatchFolderPicture", "Dirty", 1);
       },
       {"SkipFolderScan       REG_DWORD 1 -- non-zero: the plug-in never changes a Dirty flag, so change notices are "
        "ignored and nothing is reported",
        "WatchFolder0         Folder (not set: passed over), Dirty REG_DWORD 2 (only 1 means dirty: not rescanned)",
        "WatchFolderPicture   Dirty REG_DWORD 1 (rescanned at the next timer event)"},
       {}},
      {"values of the wrong type or too long",
       [](const TempFolder&) {
         // Four values, each of the wrong type or too long. The ExemptWatch text is "C:\" plus 300
         // characters, 303 in all, past the 259 that are read.
         SetRegString(kPreferences, "SkipFolderScan", "1");
         SetRegString(kPreferences, "ExemptWatch", "C:\\" + std::string(300, 'x'));
         SetRegString(kWatchFolders, "LogPath", "%TEMP%\\", REG_EXPAND_SZ);
         SetRegString(kPictures, "", "%USERPROFILE%\\Pictures", REG_EXPAND_SZ);
       },
       {"SkipFolderScan       REG_SZ \"1\" -- wrong type, REG_DWORD expected: the plug-in reads 0",
        "ExemptWatch          REG_SZ of 303 characters -- at most 259 are read: no folder is exempt",
        "LogPath              REG_EXPAND_SZ \"%TEMP%\\\" -- wrong type, REG_SZ expected: the plug-in does nothing at "
        "all (no refresh, no purge)",
        "(default)            REG_EXPAND_SZ \"%USERPROFILE%\\Pictures\" -- wrong type, REG_SZ (REG_EXPAND_SZ is not "
        "expanded) expected: the plug-in takes the shell's pictures folder"},
       {}},
      {"a log path without its backslash, and the log folder's files",
       [](const TempFolder& folder) {
         // Without a trailing backslash, LogPath is a file-name prefix, "wf-", inside the logs
         // folder.
         SetRegString(kWatchFolders, "LogPath", folder / "logs\\wf-");
         // "C:\a.mp3" plus CR LF is 10 bytes, the size status must print.
         WriteBytes(folder / "logs\\wf-fldrscan.out", "C:\\a.mp3\r\n");
         // This file lacks the wf- prefix, so it must be left out of the log folder's listing.
         WriteBytes(folder / "logs\\other.txt", "");
       },
       {"-- no trailing '\\': it is a prefix, the files are named ", "wf-fldrscan.out", "Log folder  ",
        "logs\\ (the files beginning with wf-): 1 file(s)", "wf-fldrscan.out                          10 bytes"},
       {"other.txt"}},
      {"quick rescans paused and off, as the folders' indexes say",
       [](const TempFolder& folder) {
         // Index files are named from ScanLogStem of each folder. "C:\Music" gains a backslash and
         // becomes "C__Music_", followed by "scan.idx".
         SetRegString(kWatchFolders, "LogPath", folder / "logs\\");
         SetRegDword(kWatchFolders, "NumFolders", 2);
         SetRegString(kWatchFolders + "\\WatchFolder0", "Folder", "C:\\Music");
         SetRegString(kWatchFolders + "\\WatchFolder1", "Folder", "C:\\Video");
         // The header's start: the form's name, then the flags (2 paused with one agreeing walk; 1 off).
         WriteBytes(folder / "logs\\C__Music_scan.idx", std::string("WFDIRIX4\x02\x01\0\0", 12));
         WriteBytes(folder / "logs\\C__Video_scan.idx", std::string("WFDIRIX4\x01\0\0\0", 12));
       },
       {"quick rescans paused: a link's target changed behind a directory's stamp; they come back after 2 more full "
        "rescan(s) that find every directory as recorded",
        "quick rescans off for good: a directory listed otherwise than its unchanged stamp said, and no link explains "
        "it (delete "},
       {}},
      {"entries a folder's last scan left out for their names",
       [](const TempFolder& folder) {
         // The skip file begins with a count of 7 entries, followed by one line per entry: the
         // reason, a tab, then the path. Only the first two are written, and status shows those
         // under "the first:".
         SetRegString(kWatchFolders, "LogPath", folder / "logs\\");
         SetRegDword(kWatchFolders, "NumFolders", 1);
         SetRegString(kWatchFolders + "\\WatchFolder0", "Folder", "C:\\Music");
         WriteBytes(folder / "logs\\C__Music_scan.skip",
                    "7\r\na DOS device name\tC:\\Music\\nul.mp3\r\n"
                    "a control character in the name\tC:\\Music\\inj<0x0A>x.mp3\r\n");
       },
       {"left out: 7 entries no line can name (the name does not qualify and there is no 8.3 name that does), the "
        "first:",
        "C:\\Music\\nul.mp3 -- a DOS device name", "C:\\Music\\inj<0x0A>x.mp3 -- a control character in the name"},
       {}},
      {"a stray notice's key", [](const TempFolder&) { SetRegDword(kWatchFolders + "\\WatchFolders_Timer ", "Dirty", 1); },
       {"WatchFolders_Timer   not a folder entry (made by a notice of that name)"}, {}},
  };
  // Keys are deleted before each case, so no setting of one case leaks into the next.
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteNorvaneKeys();
    WatchHost host;
    c.setup(host.Folder());
    const HostResult result = host.Run({L"status"});
    EXPECT_EQ(0, result.exit_code);
    for (const std::string& text : c.shown) EXPECT_THAT(result.out, HasSubstr(text));
    for (const std::string& text : c.not_shown) EXPECT_THAT(result.out, Not(HasSubstr(text)));
    // A bound on the length of the output: status must stay a one-screen summary whatever the
    // registry holds.
    EXPECT_LT(std::count(result.out.begin(), result.out.end(), '\n'), 40) << result.out;
  }
}

// One formats.ini layout and the warnings it must produce. When present is false, no file is
// written at all.
struct FormatsCase {
  const char* what;
  bool present;  // false: no formats.ini at all
  std::string contents;
  std::vector<std::string> warnings;
};

TEST_F(WatchHostStatus, WarnsOfAFormatsIniWithoutUsablePatterns) {
  // "*.mp3;" (6 characters) plus 1100 characters makes a value of 1106, past the 1023 the plug-in
  // reads.
  const std::string overlong = "[searchpatterns]\r\next1=*.mp3;" + std::string(1100, 'a') + "\r\n";
  // The literal is split after "\x7f" so the hex escape ends there instead of also taking the
  // following letters as hex digits. sizeof minus 1 drops only the terminating NUL and keeps the
  // embedded "\x00".
  const char garbage[] = "\x7f" "ELF\x01\x02\x00\xff\xfe garbage\r\n=;;==\r\n";
  const std::vector<FormatsCase> cases = {
      {"no file", false, "",
       {"no formats.ini at ", "the plug-in cannot tell media files or pictures from other files, so it scans no "
        "folder (the scan logs and Dirty flags wait) until it is there"}},
      {"empty", true, "",
       {"[searchpatterns] ext1 has no usable pattern (there is no [searchpatterns] section): the plug-in does not "
        "scan the watched folders (their scan logs and Dirty flags wait) until the list is there",
        "[image] imageext has no usable pattern (there is no [image] section): the plug-in does not scan the "
        "pictures folder"}},
      {"garbage", true, std::string(garbage, sizeof garbage - 1),
       {"[searchpatterns] ext1 has no usable pattern (there is no [searchpatterns] section)"}},
      {"upper case only", true, "[searchpatterns]\r\next1=*.MP3;*.WMA;*.Flac\r\n[image]\r\nimageext=*.JPG\r\n",
       {"[searchpatterns] ext1 has no usable pattern ('*.MP3' is not in lower case (the plug-in lowers the file's "
        "extension, never the list), and 2 more never match)",
        "[image] imageext has no usable pattern ('*.JPG' is not in lower case"}},
      {"no key, an empty key", true, "[searchpatterns]\r\next2=*.mp3\r\n[image]\r\nimageext=\r\n",
       {"ext1 has no usable pattern (the section has no ext1): the plug-in does not scan",
        "imageext has no usable pattern (imageext is empty): the plug-in does not scan"}},
      {"not patterns", true, "[searchpatterns]\r\next1=mp3;.wma;*.;*.*\r\n[image]\r\nimageext=*.jpg\r\n",
       {"ext1 has no usable pattern ('mp3' is not of the form *.<ext>, and 3 more never match): the plug-in will "
        "report no media files"}},
      {"overlong", true, overlong,
       {"[searchpatterns] ext1 is 1106 characters long; the plug-in reads only the first 1023, and never sees the rest"}},
  };
  // Each case is checked twice: status reads the installed file, then watch is given the same
  // bytes and must warn the same way.
  for (const FormatsCase& c : cases) {
    SCOPED_TRACE(c.what);
    WatchHost host;
    if (c.present) WriteBytes(host.FormatsPath(), c.contents);
    const HostResult status = host.Run({L"status"});
    EXPECT_EQ(0, status.exit_code);
    for (const std::string& warning : c.warnings) EXPECT_THAT(status.out, HasSubstr(warning));
    // The case without a file stops after status, since watch would have no file to give with
    // --formats.
    if (!c.present) continue;
    // watch installs the file it is given and warns of the same.
    const std::string given = host.Folder() / "given.ini";
    // The copy is read back from the installed file, so watch receives exactly the bytes status
    // just judged.
    WriteBytes(given, ReadBytes(host.FormatsPath()));
    const HostResult watch = host.Run({L"watch", L"--plugin", Widen(WatchHost::PluginPath()), L"--logs",
                                       Widen(host.Folder() / "logs"), L"--folder", Widen(host.Folder().Path()),
                                       L"--pictures", Widen(host.Folder().Path()), L"--formats", Widen(given),
                                       L"--ticks", L"1", L"--interval", L"1"});
    EXPECT_EQ(0, watch.exit_code) << watch.err;
    // Warnings from watch go to standard error, each prefixed with the path of the file it
    // installed at FormatsPath.
    EXPECT_THAT(watch.err, HasSubstr("watchhost: warning: " + host.FormatsPath() + ": "));
    for (const std::string& warning : c.warnings) EXPECT_THAT(watch.err, HasSubstr(warning));
  }
}

// The version an installer compares: the DLL's version resource, from the VERSION file; a DLL
// without one is said to have none.
TEST_F(WatchHostStatus, NamesThePluginsVersion) {
  // status --plugin reports the DLL's version resource. A DLL without one is reported as such, and
  // an extra argument is still refused with exit code 2.
  WatchHost host;
  const HostResult plugin = host.Run({L"status", L"--plugin", Widen(WatchHost::PluginPath())});
  EXPECT_EQ(0, plugin.exit_code) << plugin.err;
  // WF_VERSION is joined to the neighbouring literals at compile time, so it must expand to a
  // string literal.
  EXPECT_THAT(plugin.out, HasSubstr("Plug-in  " + WatchHost::PluginPath() + ": version " WF_VERSION "\n"));
  const HostResult other = host.Run({L"status", L"--plugin", Widen(WatchHost::TestDll("failinit.dll"))});
  EXPECT_THAT(other.out, HasSubstr("failinit.dll: no version resource\n"));
  const HostResult operand = host.Run({L"status", L"extra"});
  EXPECT_EQ(2, operand.exit_code);
  EXPECT_THAT(operand.err, HasSubstr("status takes no argument, not 'extra'"));
}

// Of the three media patterns, two are listed as usable. '*.WMA' is listed separately as never
// matching because of its case, and a file with nothing wrong gives no warning at all.
TEST_F(WatchHostStatus, ListsTheUsablePatternsOfAGoodFile) {
  WatchHost host;
  WriteBytes(host.FormatsPath(), "[searchpatterns]\r\next1=*.mp3;*.WMA;x*.ogg\r\n[image]\r\nimageext=*.jpg;*.png\r\n");
  const HostResult result = host.Run({L"status"});
  EXPECT_THAT(result.out, HasSubstr("[searchpatterns] ext1, for the media files of the watched folders: 2 usable: "
                                    "*.mp3 *.ogg\n    never matches: '*.WMA' is not in lower case"));
  EXPECT_THAT(result.out, HasSubstr("[image] imageext, for the pictures of the pictures folder: 2 usable: *.jpg *.png"));
  EXPECT_THAT(result.out, Not(HasSubstr("warning")));
}

}  // namespace
