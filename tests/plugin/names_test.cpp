// Every line the host reads names one real file that an ANSI program opens as that very file,
// reported once, whatever the file's name holds. Names no Win32 program can make (a line end, a
// Ctrl-Z, a reserved character, a device name, a trailing dot) come from the Linux side, as a
// share, an archive or another system would bring them; each file holds a tag of its own, so a
// line that opens another file, or none, shows. Where Windows differs from Wine (no 8.3 names on
// the volume), the listing is answered from outside the DLL as such a volume answers it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "directorylink.h"
#include "importpatch.h"
#include "plugindll.h"
#include "testfiles.h"
#include "testregistry.h"

namespace {

// A file made on the Linux side: its path below the folder as Linux bytes (UTF-8), and whether it
// is a directory holding one media file.
struct HostileName {
  const char* label;
  std::string name;
  bool directory = false;
};

// The names of the audits, for files with the extension ext; keep_line is the line of a real file
// of the same folder that a newline in a name would otherwise report removed.
std::vector<HostileName> HostileNames(const std::string& ext, const std::string& keep_line) {
  return {
      {"line feed", "inj\n-" + keep_line},
      {"CR LF", "inj\r\nD:\\elsewhere" + ext},
      {"Ctrl-Z", "m\x1Az" + ext},
      {"tab", "a\tb" + ext},
      {"question mark", "a?b" + ext},
      {"asterisk", "a*b" + ext},
      {"quote", "a\"b" + ext},
      {"less than", "a<b" + ext},
      {"greater than", "a>b" + ext},
      {"bar", "a|b" + ext},
      {"colon", "a:b" + ext},
      {"backslash", "sub\\in" + ext},
      {"nul", "nul" + ext},
      {"COM1", "COM1" + ext},
      {"aux with a space", "aux " + ext},
      {"CON", "CON" + ext},
      {"CONIN$", "CONIN$" + ext},
      {"LPT1", "LPT1" + ext},
      {"PRN", "PRN" + ext},
      {"folder ending in a dot", "dotdir.", true},
      {"folder ending in a space", "spacedir ", true},
      {"long path", std::string(200, 'L'), true},
  };
}

// Octal escapes of every byte, for the shell's printf.
std::string Escaped(const std::string& bytes) {
  std::string escaped;
  char code[8];
  for (unsigned char c : bytes) {
    std::snprintf(code, sizeof code, "\\%03o", c);
    escaped += code;
  }
  return escaped;
}

// Runs a shell script on the Linux side and waits for its last line to have run.
void RunLinuxScript(const std::string& folder, const std::string& body) {
  const std::string script = folder + "\\make.sh";
  const std::string done = folder + "\\made";
  DeleteFileA(done.c_str());
  ASSERT_TRUE(WriteBytes(script, "set -e\ncd '" + LinuxPath(folder) + "'\n" + body + "touch made\n"));
  ASSERT_TRUE(RunLinuxCommand("Z:\\bin\\sh \"" + LinuxPath(script) + "\""));
  for (int i = 0; i < 500 && !IsFile(done); ++i) Sleep(10);
  ASSERT_TRUE(IsFile(done)) << "the script did not run: " << body;
  DeleteFileA(done.c_str());
  DeleteFileA(script.c_str());
}

// Makes each name below folder on the Linux side; a file holds its tag, a directory holds one
// file ("in" + ext, or for the long path a name of 70 characters) holding it.
void MakeHostileFiles(const std::string& folder, const std::vector<HostileName>& names, const std::string& ext,
                      std::map<std::string, std::string>* tags) {
  std::string body;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string tag = "tag" + std::to_string(i) + ":" + names[i].label;
    std::string file = names[i].name;
    if (names[i].directory) {
      body += "mkdir \"$(printf '" + Escaped(names[i].name) + "')\"\n";
      file += "/" + (names[i].name.size() > 100 ? std::string(70, 'x') : std::string("in")) + ext;
    }
    body += "printf '%s' '" + tag + "' > \"$(printf '" + Escaped(file) + "')\"\n";
    (*tags)[tag] = names[i].label;
  }
  RunLinuxScript(folder, body);
}

// The contents of the file a line names, opened as the host opens it: by its ANSI path.
std::string OpenedTag(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<cannot open: error " + std::to_string(GetLastError()) + ">";
  // "nul.mp3", "CONIN$.mp3" and the like open a device, whose read may never end.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return "<opens a device>";
  }
  char bytes[256];
  DWORD read = 0;
  const BOOL ok = ReadFile(file, bytes, sizeof bytes, &read, nullptr);
  CloseHandle(file);
  return ok ? std::string(bytes, read) : "<cannot read>";
}

// The count on the first line of a folder's ".skip" file (0 when there is none).
unsigned long SkippedCount(const std::string& skip_file) {
  const std::vector<std::string> lines = ReadCrLfLines(skip_file);
  return lines.empty() ? 0 : std::stoul(lines[0]);
}

class NamesTest : public PluginHostTest {
 protected:
  void SetUp() override {
    PluginHostTest::SetUp();
    if (LinuxPath(Temp("")).empty()) GTEST_SKIP() << "no Linux side to make names on";
    music_ = Temp("music");
    logs_ = Temp("logs\\");
    MakeFolder(music_);
    SetRegString(kWatchFolders, "LogPath", logs_);
    SetRegDword(kWatchFolders, "NumFolders", 1);
    SetRegString(kFolder0, "Folder", music_);
  }

  // Names made on the Linux side are not all reachable by Win32 calls: what the folder's removal
  // leaves goes the way it came, so that no later test meets it in a folder of the same name.
  void TearDown() override {
    const std::string folder = temp_ ? temp_->Path() : std::string();
    const std::string linux_folder = folder.empty() ? std::string() : LinuxPath(folder);
    PluginHostTest::TearDown();
    if (linux_folder.size() > 1 && PathExists(folder)) {
      RunLinuxCommand("Z:\\bin\\rm -rf \"" + linux_folder + "\"");
      for (int i = 0; i < 500 && PathExists(folder); ++i) Sleep(10);
    }
  }

  std::string PicturesLog(const char* suffix) const { return logs_ + ScanLogStem(pictures_) + suffix; }
  std::string MusicLog(const char* suffix) const { return logs_ + ScanLogStem(music_) + suffix; }

  // Checks that every line opens a file holding a tag of tags, no tag twice; returns the tags
  // opened, and each line's text by tag in lines.
  std::set<std::string> CheckLinesOpenTheirFiles(const std::vector<std::string>& read,
                                                 const std::map<std::string, std::string>& tags,
                                                 std::map<std::string, std::string>* lines) {
    std::set<std::string> opened;
    for (const std::string& line : read) {
      const std::string tag = OpenedTag(line);
      EXPECT_TRUE(tags.count(tag)) << "the line " << line << " opens " << tag;
      EXPECT_TRUE(opened.insert(tag).second) << "reported twice: " << tag << " (" << line << ")";
      (*lines)[tag] = line;
    }
    return opened;
  }

  std::string music_;
  std::string logs_;
};

// Init reports every picture; the numbered folder gets its first scan log. Every line opens the
// very file it stands for, once; each media file is listed or counted as left out; the plain
// files keep their names; deleting them all reports each listed picture removed once and keeps
// the picture that a line feed in a name would have reported removed.
TEST_F(NamesTest, EveryLineOpensTheFileItNamesOnceAndEveryOtherFileIsCountedLeftOut) {
  struct Folder {
    std::string path;
    std::string ext;
  };
  for (const Folder& folder : {Folder{pictures_, ".jpg"}, Folder{music_, ".mp3"}}) {
    SCOPED_TRACE(folder.path);
    const std::string keep = folder.path + "\\keep" + folder.ext;
    ASSERT_TRUE(WriteBytes(keep, "keep"));
    std::map<std::string, std::string> tags{{"keep", "plain"}};
    MakeHostileFiles(folder.path, HostileNames(folder.ext, keep), folder.ext, &tags);
  }
  Send("WatchFolders_InitLogs");

  for (const bool pictures : {true, false}) {
    SCOPED_TRACE(pictures ? "pictures folder" : "numbered folder");
    const std::string folder = pictures ? pictures_ : music_;
    const std::string ext = pictures ? ".jpg" : ".mp3";
    std::map<std::string, std::string> tags{{"keep", "plain"}};
    for (std::size_t i = 0; i < HostileNames(ext, "").size(); ++i) {
      tags["tag" + std::to_string(i) + ":" + HostileNames(ext, "")[i].label] = HostileNames(ext, "")[i].label;
    }
    const std::vector<std::string> read =
        ReadCrLfLines(pictures ? logs_ + "fldrscan2.out" : MusicLog("scan.log"));
    std::map<std::string, std::string> lines;
    const std::set<std::string> opened = CheckLinesOpenTheirFiles(read, tags, &lines);
    EXPECT_EQ(folder + "\\keep" + ext, lines["keep"]);
    const unsigned long skipped = SkippedCount(pictures ? PicturesLog("scan.skip") : MusicLog("scan.skip"));
    EXPECT_EQ(tags.size(), opened.size() + skipped) << "each media file listed or counted as left out";
    // What the host reads for each kind of name, as the note on a run shows it.
    for (const auto& tag : tags) {
      std::printf("  %-26s %s\n", tag.second.c_str(),
                  opened.count(tag.first) ? lines[tag.first].substr(folder.size()).c_str()
                                          : "left out (no 8.3 name that qualifies)");
    }
  }

  // Every hostile file goes; keep stays.
  std::string body;
  for (const std::string& folder : {pictures_, music_}) {
    body += "find '" + LinuxPath(folder) + "' -mindepth 1 -maxdepth 1 ! -name 'keep.*' -exec rm -rf {} +\n";
  }
  RunLinuxScript(Temp(""), body);
  const std::vector<std::string> added = ReadCrLfLines(logs_ + "fldrscan2.out");
  SetRegDword(kPicturesSubkey, "Dirty", 1);
  SetRegDword(kFolder0, "Dirty", 1);
  Send("WatchFolders_Timer");
  std::vector<std::string> removed = ReadCrLfLines(logs_ + "fldrscan2.out");
  removed.erase(removed.begin(), removed.begin() + static_cast<std::ptrdiff_t>(added.size()));
  std::vector<std::string> expected;
  for (const std::string& line : added) {
    if (line != pictures_ + "\\keep.jpg") expected.push_back("-" + line);
  }
  EXPECT_EQ(expected, removed) << "each listed picture removed once, keep.jpg never";
  EXPECT_EQ(std::vector<std::string>(), ReadCrLfLines(logs_ + "fldrscan.out")) << "nothing new in the numbered folder";
  EXPECT_FALSE(PathExists(PicturesLog("scan.skip")));
  EXPECT_FALSE(PathExists(MusicLog("scan.skip")));
}

// ---- a volume without 8.3 names ---------------------------------------------------------------

// The DLL's listings answered as on a Windows volume with 8.3 names off (fsutil 8dot3name, and
// every exFAT or ReFS volume): each FILE_ID_BOTH_DIR_INFO record has ShortNameLength 0 and no
// ShortName (FILE_ID_BOTH_DIR_INFO, Microsoft Learn: "ShortNameLength ... is zero if no short
// name exists").
decltype(&GetFileInformationByHandleEx) g_query = nullptr;

BOOL WINAPI WithoutShortNames(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size) {
  const BOOL ok = g_query(handle, kind, buffer, size);
  if (ok && (kind == FileIdBothDirectoryInfo || kind == FileIdBothDirectoryRestartInfo)) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (;;) {
      auto* record = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(bytes);
      record->ShortNameLength = 0;
      std::memset(record->ShortName, 0, sizeof record->ShortName);
      if (record->NextEntryOffset == 0) break;
      bytes += record->NextEntryOffset;
    }
  }
  return ok;
}

class WithoutShortNamesTest : public NamesTest {
 protected:
  void SetUp() override {
    NamesTest::SetUp();
    if (IsSkipped()) return;
    patch_ = std::make_unique<ImportPatch>(dll_->Module(), "kernel32.dll", "GetFileInformationByHandleEx",
                                           reinterpret_cast<void*>(&WithoutShortNames));
    ASSERT_TRUE(patch_->Applied());
    g_query = reinterpret_cast<decltype(g_query)>(patch_->Original());
  }
  void TearDown() override {
    patch_.reset();
    NamesTest::TearDown();
  }
  std::unique_ptr<ImportPatch> patch_;
};

// Nothing vanishes silently: every entry no line can name is counted, the first few named in
// UTF-8 with the reason; the folder's other files are listed; the directory is listed again at
// every rescan (its skipped entries are seen each time) and what changes beside them is reported.
TEST_F(WithoutShortNamesTest, EntriesWithoutAQualifyingNameAreCountedWithTheirReasonAndTheRestIsListed) {
  ASSERT_TRUE(WriteBytes(music_ + "\\keep.mp3", "keep"));
  std::map<std::string, std::string> tags;
  const std::vector<HostileName> names = HostileNames(".mp3", music_ + "\\keep.mp3");
  MakeHostileFiles(music_, names, ".mp3", &tags);
  // A name no single-byte code page but its own spells, and one with an emoji.
  RunLinuxScript(music_, "mkdir '\xD0\xA7\xD0\xB0\xD0\xB9\xD0\xBA\xD0\xBE\xD0\xB2\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9'\n"
                         "printf x > '\xD0\xA7\xD0\xB0\xD0\xB9\xD0\xBA\xD0\xBE\xD0\xB2\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9/1.mp3'\n"
                         "printf x > 'smile\xF0\x9F\x98\x80.mp3'\n");
  Send("WatchFolders_InitLogs");
  // The Cyrillic folder is spelt by code page 1251 and UTF-8 only, the emoji by UTF-8 alone: a
  // host whose code page is UTF-8 gets every name that qualifies, with no 8.3 name needed.
  const bool utf8 = GetACP() == CP_UTF8;
  const std::string cyrillic = Narrow(L"\x0427\x0430\x0439\x043A\x043E\x0432\x0441\x043A\x0438\x0439");
  std::vector<std::string> listed{music_ + "\\keep.mp3"};
  if (utf8) {
    listed.push_back(music_ + "\\smile" + Narrow(L"\xD83D\xDE00") + ".mp3");
    listed.push_back(music_ + "\\" + cyrillic + "\\1.mp3");
  } else if (GetACP() == 1251) {
    listed.push_back(music_ + "\\" + cyrillic + "\\1.mp3");
  }
  std::vector<std::string> scan = ReadCrLfLines(MusicLog("scan.log"));
  std::sort(scan.begin(), scan.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, scan);
  for (const std::string& line : scan) EXPECT_NE("<cannot open", OpenedTag(line).substr(0, 12)) << line;
  const std::vector<std::string> skip = ReadCrLfLines(MusicLog("scan.skip"));
  ASSERT_FALSE(skip.empty());
  EXPECT_EQ(std::to_string(names.size() + 3 - listed.size()), skip[0]);
  EXPECT_EQ(6u, skip.size()) << "the count and the first five";
  for (std::size_t i = 1; i < skip.size(); ++i) {
    EXPECT_NE(std::string::npos, skip[i].find('\t')) << skip[i];
    EXPECT_EQ(std::string::npos, skip[i].find('\n')) << skip[i];
  }

  // A new file beside them is reported, and the quick rescan still sees them all.
  ASSERT_TRUE(WriteBytes(music_ + "\\new.mp3", "new"));
  SetRegDword(kFolder0, "Dirty", 1);
  Send("WatchFolders_Timer");
  EXPECT_EQ((std::vector<std::string>{music_ + "\\new.mp3"}), ReadCrLfLines(logs_ + "fldrscan.out"));
  EXPECT_EQ(skip[0], ReadCrLfLines(MusicLog("scan.skip"))[0]);
}

// ---- a pictures folder the code page cannot spell ------------------------------------------------

DWORD WINAPI NoShortPath(LPCWSTR, LPWSTR, DWORD) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

// The player's preference names "Łukasz\Pictures" (UTF-16 in the registry). Code page 1252 has
// no Ł: the folder is watched by its 8.3 path, each line opening its picture; without 8.3 names
// it is not watched at all, and the look-alike "Lukasz" is never made.
TEST_F(NamesTest, PicturesFolderTheCodePageCannotSpellIsWatchedByIts83PathOrNotAtAll) {
  if (GetACP() != 1252) GTEST_SKIP() << "the name is chosen for code page 1252";
  const std::wstring wide = Widen(Temp("")) + L"\x0141ukasz\\Pictures";
  ASSERT_TRUE(CreateDirectoryW((Widen(Temp("")) + L"\x0141ukasz").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
  HANDLE file = CreateFileW((wide + L"\\beach.jpg").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD written = 0;
  WriteFile(file, "beach", 5, &written, nullptr);
  CloseHandle(file);
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, Widen(kPicturesPreference).c_str(), nullptr, REG_SZ,
                                           wide.c_str(), static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))));
  {
    const ImportPatch no_short_path(dll_->Module(), "kernel32.dll", "GetShortPathNameW",
                                    reinterpret_cast<void*>(&NoShortPath));
    ASSERT_TRUE(no_short_path.Applied());
    Send("WatchFolders_InitLogs");
    EXPECT_EQ(std::vector<std::string>(), ReadCrLfLines(logs_ + "fldrscan2.out"));
  }
  EXPECT_FALSE(PathExists(Temp("Lukasz"))) << "a look-alike folder was made";

  Send("WatchFolders_InitLogs");
  const std::vector<std::string> lines = ReadCrLfLines(logs_ + "fldrscan2.out");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("beach", OpenedTag(lines[0])) << lines[0];
  EXPECT_EQ(std::string::npos, lines[0].find('?'));
  EXPECT_FALSE(PathExists(Temp("Lukasz")));
}

// ---- scan logs of the release before ----------------------------------------------------------

// A scan log written before names were checked holds what those names made of it: a name split by
// a line feed (one line inside the folder, one naming a picture that is there), a Ctrl-Z that
// ended the text, a line outside the folder. The first refresh after the upgrade reports no
// picture that is there as removed and nothing outside the folder.
TEST_F(NamesTest, ScanLogOfTheReleaseBeforeCausesNothingFalseAtTheFirstRefresh) {
  const std::string keep = pictures_ + "\\keep.jpg";
  ASSERT_TRUE(WriteBytes(keep, "keep"));
  ASSERT_TRUE(WriteBytes(pictures_ + "\\after.jpg", "after"));
  MakeFolder(logs_);
  const std::string old_log = pictures_ + "\\inj\r\n-" + keep + "\r\n" + keep + "\r\n" + pictures_ +
                              "\\m\x1Az.jpg\r\n" + pictures_ + "\\after.jpg\r\nD:\\elsewhere.jpg\r\n" + pictures_ +
                              "\\torn";
  ASSERT_TRUE(WriteBytes(PicturesLog("scan.log"), old_log));
  SetRegDword(kPicturesSubkey, "Dirty", 1);
  Send("WatchFolders_Timer");
  const std::vector<std::string> changes = ReadCrLfLines(logs_ + "fldrscan2.out");
  for (const std::string& line : changes) {
    const std::string path = line[0] == '-' ? line.substr(1) : line;
    EXPECT_EQ(0u, path.rfind(pictures_ + "\\", 0)) << "outside the folder: " << line;
    if (line[0] == '-') {
      EXPECT_FALSE(PathExists(path)) << "a picture that is there reported removed: " << line;
    } else {
      EXPECT_TRUE(IsFile(path)) << line;
    }
  }
  EXPECT_EQ(0, std::count(changes.begin(), changes.end(), "-" + keep));
}

// ---- a scan log held without delete sharing -----------------------------------------------------

// An antivirus or an indexer holding the scan log: the rescan's changes go out, the scan log
// cannot be replaced, and no later rescan reports them again, before or after the holder lets go.
TEST_F(NamesTest, ChangesGoOutOnceWhileTheScanLogCannotBeReplaced) {
  ASSERT_TRUE(WriteBytes(music_ + "\\a.mp3", "a"));
  Send("WatchFolders_InitLogs");
  ASSERT_TRUE(IsFile(MusicLog("scan.log")));
  HANDLE holder = CreateFileA(MusicLog("scan.log").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  ASSERT_TRUE(WriteBytes(music_ + "\\b.mp3", "b"));
  SetRegDword(kFolder0, "Dirty", 1);
  Send("WatchFolders_Timer");
  EXPECT_EQ((std::vector<std::string>{music_ + "\\b.mp3"}), ReadCrLfLines(logs_ + "fldrscan.out"));
  EXPECT_EQ(0, GetRegDword(kFolder0, "Dirty"));
  SetRegDword(kFolder0, "Dirty", 1);
  Send("WatchFolders_Timer");
  ASSERT_TRUE(WriteBytes(music_ + "\\c.mp3", "c"));
  SetRegDword(kFolder0, "Dirty", 1);
  Send("WatchFolders_Timer");
  CloseHandle(holder);
  ASSERT_TRUE(WriteBytes(music_ + "\\d.mp3", "d"));
  SetRegDword(kFolder0, "Dirty", 1);
  Send("WatchFolders_Timer");
  SetRegDword(kFolder0, "Dirty", 1);
  Send("WatchFolders_Timer");
  EXPECT_EQ((std::vector<std::string>{music_ + "\\b.mp3", music_ + "\\c.mp3", music_ + "\\d.mp3"}),
            ReadCrLfLines(logs_ + "fldrscan.out"));
  EXPECT_EQ((std::vector<std::string>{music_ + "\\a.mp3", music_ + "\\b.mp3", music_ + "\\c.mp3",
                                      music_ + "\\d.mp3"}),
            ReadCrLfLines(MusicLog("scan.log")));
  EXPECT_FALSE(PathExists(MusicLog("scan.done")));
}

// ---- two hosts at once ----------------------------------------------------------------------------

// Two players of one user: one registry, one log folder, both refreshing on their timers while
// files come and go. The second host is another process running the same refresh rounds. Each
// added file is reported once, each deleted picture removed once, no picture that is there is
// reported removed, and no line is torn.
class TwoHostsTest : public NamesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoHostsTest, ShareTheLogFolderWithEveryChangeReportedOnce) {
  SetRegDword(kWatchFolders, "QuickRescan", GetParam() ? 1 : 0);
  constexpr int kRounds = 25;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(WriteBytes(pictures_ + "\\start" + std::to_string(i) + ".jpg", "s"));
  Send("WatchFolders_InitLogs");
  const std::vector<std::string> init = ReadCrLfLines(logs_ + "fldrscan2.out");
  ASSERT_EQ(5u, init.size());

  std::string command = "\"" + WindowsPath(WF_KILL_HOST) + "\" \"" + WindowsPath(WF_PLUGIN_DLL) + "\" 40";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION second = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &second));
  std::vector<std::string> added_music;
  std::vector<std::string> added_pictures;
  std::vector<std::string> deleted_pictures;
  for (int round = 0; round < kRounds; ++round) {
    const std::string music = music_ + "\\r" + std::to_string(round) + ".mp3";
    const std::string picture = pictures_ + "\\p" + std::to_string(round) + ".jpg";
    ASSERT_TRUE(WriteBytes(music, "m"));
    ASSERT_TRUE(WriteBytes(picture, "p"));
    added_music.push_back(music);
    added_pictures.push_back(picture);
    if (round >= 3) {
      const std::string gone = pictures_ + "\\p" + std::to_string(round - 3) + ".jpg";
      ASSERT_TRUE(DeleteFileA(gone.c_str()));
      deleted_pictures.push_back(gone);
    }
    Send("WatchFolder0");
    Send("WatchFolderPicture");
    Send("WatchFolders_Timer");
  }
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second.hProcess, 300000));
  DWORD exit_code = 1;
  GetExitCodeProcess(second.hProcess, &exit_code);
  EXPECT_EQ(0u, exit_code);
  CloseHandle(second.hThread);
  CloseHandle(second.hProcess);
  Send("WatchFolder0");
  Send("WatchFolderPicture");
  Send("WatchFolders_Timer");

  // What the host read, against what happened: each line counted once when it should be there,
  // and every other reading named.
  std::multiset<std::string> music_lines;
  for (const std::string& line : ReadCrLfLines(logs_ + "fldrscan.out")) music_lines.insert(line);
  std::multiset<std::string> additions;
  std::multiset<std::string> removals;
  for (const std::string& line : ReadCrLfLines(logs_ + "fldrscan2.out")) {
    if (line[0] == '-') {
      removals.insert(line.substr(1));
    } else {
      additions.insert(line);
    }
  }
  added_pictures.insert(added_pictures.end(), init.begin(), init.end());
  const auto tally = [](const std::multiset<std::string>& read, const std::vector<std::string>& happened,
                        int* repeated, int* lost, int* invented) {
    for (const std::string& line : happened) {
      const std::size_t count = read.count(line);
      if (count == 0) ++*lost;
      if (count > 1) *repeated += static_cast<int>(count - 1);
    }
    for (const std::string& line : read) {
      if (std::find(happened.begin(), happened.end(), line) == happened.end()) ++*invented;
    }
  };
  int repeated = 0, lost = 0, invented = 0;
  tally(music_lines, added_music, &repeated, &lost, &invented);
  tally(additions, added_pictures, &repeated, &lost, &invented);
  tally(removals, deleted_pictures, &repeated, &lost, &invented);
  const std::string summary = "repeated " + std::to_string(repeated) + ", lost " + std::to_string(lost) +
                              ", invented or torn " + std::to_string(invented);
  std::printf("  %zu additions, %zu removals: %s\n", added_music.size() + added_pictures.size(),
              deleted_pictures.size(), summary.c_str());
  EXPECT_EQ("repeated 0, lost 0, invented or torn 0", summary);
  EXPECT_FALSE(PathExists(logs_ + "fldrscan.lock"));
}

// Another host that keeps its refresh going (here: its lock held by the test): a timer returns
// within the bound with the flags as they were, an init leaves its work to the next timer, a
// purge is not done, and once the lock is free the next timer does the work, the init's listing
// of the pictures included.
TEST_F(NamesTest, ARefreshKeptOutByAnotherHostLeavesItsWorkForTheNextTimer) {
  ASSERT_TRUE(WriteBytes(music_ + "\\a.mp3", "a"));
  ASSERT_TRUE(WriteBytes(pictures_ + "\\p.jpg", "p"));
  MakeFolder(logs_);
  HANDLE other = CreateFileA((logs_ + "fldrscan.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, other);
  SetRegDword(kFolder0, "Dirty", 0);
  Send("WatchFolders_InitLogs");
  EXPECT_EQ(1, GetRegDword(kFolder0, "Dirty"));
  EXPECT_EQ(1, GetRegDword(kPicturesSubkey, "Dirty"));
  const DWORD start = GetTickCount();
  Send("WatchFolders_Timer");
  EXPECT_LT(GetTickCount() - start, 5000u) << "the wait has an end";
  Send("Purge:" + music_);
  EXPECT_EQ((std::vector<std::string>{"fldrscan.lock"}), ListFolder(logs_)) << "nothing done meanwhile";
  EXPECT_EQ(1, GetRegDword(kFolder0, "Dirty"));
  CloseHandle(other);
  Send("WatchFolders_Timer");
  EXPECT_EQ(0, GetRegDword(kFolder0, "Dirty"));
  EXPECT_EQ(0, GetRegDword(kPicturesSubkey, "Dirty"));
  EXPECT_TRUE(IsFile(MusicLog("scan.log")));
  EXPECT_EQ((std::vector<std::string>{pictures_ + "\\p.jpg"}), ReadCrLfLines(logs_ + "fldrscan2.out"))
      << "the init's listing of the pictures, owed";
  EXPECT_FALSE(PathExists(logs_ + "fldrscan.lock"));
}

INSTANTIATE_TEST_SUITE_P(QuickRescans, TwoHostsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

}  // namespace
