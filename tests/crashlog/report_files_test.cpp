// The report files: options from the registry, the report folder, the rotation of
// Log1..LogN, and one complete report written in this process (it costs a few seconds: the
// symbols of this large test program and the mini-dump). A report on a fresh profile is
// shown by the crashing host.
#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crashlog/crashreport.h"
#include "crashlog/crashreportwriter.h"
#include "crashlog/reportfile.h"
#include "crashlog/reportlocation.h"
#include "platform/handles.h"
#include "platform/directories.h"
#include "crashlog_test_support.h"
#include "directorylink.h"

namespace {

std::string ExecutableFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder = path;
  return folder.substr(0, folder.rfind('\\'));
}

// A temporary folder with "ErrorLogs" inside, entered for the test; the registry keys are
// deleted before and after.
class ReportFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_directory_ = CurrentDirectory();
    ASSERT_TRUE(CreateFolderChain((folder_ / "ErrorLogs").c_str()));
  }
  void TearDown() override { SetCurrentDirectoryA(saved_directory_.c_str()); }

  std::string Folder() const { return folder_.Path() + "\\"; }
  std::string Log(int number) const { return folder_ / ("ErrorLogs\\Log" + std::to_string(number) + ".log"); }

  NorvaneKeysScope keys_;
  TempFolder folder_;
  std::string saved_directory_;
};

TEST_F(ReportFolder, NumberOfLogFilesIsTextFromOneToTenThousand) {
  EXPECT_EQ(ReadNumberOfReports(), 1u);  // no key
  struct Case { const char* text; unsigned long count; };
  const Case cases[] = {{"3", 3},    {"1", 1},       {"10000", 10000}, {"10001", 1},      {"20000", 1},
                        {"0", 1},    {"-3", 1},      {"many", 1},      {"", 1},           {" 7", 7},
                        {"12abc", 12}, {"99999999999", 1}};
  for (const Case& c : cases) {
    SetCrashOptionText("NumberOfLogFiles", c.text);
    EXPECT_EQ(ReadNumberOfReports(), c.count) << '"' << c.text << '"';
  }
  // Text longer than its 256-byte buffer is unusable, not cut.
  SetCrashOptionText("NumberOfLogFiles", ("5" + std::string(300, '0')).c_str());
  EXPECT_EQ(ReadNumberOfReports(), 1u);
}

// One report through the report file's steps: made under its own name, written, committed.
// folder and fallback: Windows paths of folders ("": none).
bool CommitReport(const std::string& folder, const std::string& fallback, unsigned long count, const std::string& text) {
  static ReportFileState state;
  wchar_t native[kNativePathChars] = {};
  wchar_t native_fallback[kNativePathChars] = {};
  if (!LoadNativeFileCalls()) return false;
  if (!folder.empty() && !NativeFolderPath(Widen(folder).c_str(), native, kNativePathChars)) return false;
  if (!fallback.empty() && !NativeFolderPath(Widen(fallback).c_str(), native_fallback, kNativePathChars)) return false;
  BeginReportFileState(&state, folder.empty() ? nullptr : native, fallback.empty() ? nullptr : native_fallback, count);
  HANDLE file = OpenReportFile(&state);
  if (file == nullptr) return false;
  AppendToReportFile(file, text.data(), text.size());
  state.complete.store(true);
  return CommitReportFile(&state);
}

std::string OwnName(const std::string& stem, const std::string& extension) {
  return stem + "." + std::to_string(GetCurrentProcessId()) + extension;
}

TEST_F(ReportFolder, RotationMovesReportsUpAndLeavesHigherNumbersAlone) {
  struct Case {
    unsigned long count;
    std::map<int, std::string> expected;  // file number -> content ("<missing>": absent)
  };
  const Case cases[] = {
      {1, {{1, "new"}, {2, "old2"}, {3, "old3"}, {4, "old4"}}},
      {2, {{1, "new"}, {2, "old1"}, {3, "old3"}, {4, "old4"}}},  // lowered below what is on disk
      {3, {{1, "new"}, {2, "old1"}, {3, "old2"}, {4, "old4"}}},
      {10000, {{1, "new"}, {2, "old1"}, {3, "old2"}, {4, "old3"}, {5, "old4"}}},
  };
  for (const Case& c : cases) {
    for (int n = 1; n <= 5; ++n) DeleteFileA(Log(n).c_str());
    for (int n = 1; n <= 4; ++n) WriteBytes(Log(n), "old" + std::to_string(n));
    ASSERT_TRUE(CommitReport(Folder() + "ErrorLogs", "", c.count, "new"));
    for (const auto& [number, content] : c.expected) {
      EXPECT_EQ(ReadBytes(Log(number)), content) << "count " << c.count << ", Log" << number;
    }
    EXPECT_EQ(ListFolder(folder_ / "ErrorLogs").size(), c.expected.size()) << "count " << c.count;
  }
}

TEST_F(ReportFolder, ThreeReportsAreKeptOverThreeCrashes) {
  WriteBytes(Log(3), "from an earlier run");
  for (int crash = 1; crash <= 4; ++crash) {
    ASSERT_TRUE(CommitReport(Folder() + "ErrorLogs", "", 3, "crash " + std::to_string(crash)));
  }
  EXPECT_EQ(ReadBytes(Log(1)), "crash 4");
  EXPECT_EQ(ReadBytes(Log(2)), "crash 3");
  EXPECT_EQ(ReadBytes(Log(3)), "crash 2");
  EXPECT_FALSE(IsFile(Log(4)));
}

// When any report cannot move, none does: the new report keeps a name of this process's own and
// every older one stays. A report with no text moves nothing and leaves nothing.
TEST_F(ReportFolder, AReportThatCannotBeRotatedInKeepsItsOwnNameAndCostsNoOlderOne) {
  enum class Block { kHeldWithoutDeleteSharing, kFolderInPlace, kNothingWritten };
  struct Case {
    const char* name;
    int number;  // the report that is blocked
    Block block;
  };
  const Case cases[] = {
      {"Log1 held open", 1, Block::kHeldWithoutDeleteSharing},
      {"Log2 held open", 2, Block::kHeldWithoutDeleteSharing},
      {"Log3 held open", 3, Block::kHeldWithoutDeleteSharing},
      {"Log1 a folder", 1, Block::kFolderInPlace},
      {"Log2 a folder", 2, Block::kFolderInPlace},
      {"no text", 0, Block::kNothingWritten},
  };
  const std::string own = folder_ / ("ErrorLogs\\" + OwnName("Log1", ".log"));
  for (const Case& c : cases) {
    ASSERT_TRUE(DeleteTree(folder_ / "ErrorLogs"));
    MakeFolder(folder_ / "ErrorLogs");
    for (int n = 1; n <= 3; ++n) {
      if (n == c.number && c.block == Block::kFolderInPlace) {
        MakeFolder(Log(n));
      } else {
        WriteBytes(Log(n), "old" + std::to_string(n));
      }
    }
    KernelHandle held;
    if (c.block == Block::kHeldWithoutDeleteSharing) {
      held.Reset(CreateFileA(Log(c.number).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held.IsOpen()) << c.name;
    }
    const std::string text = c.block == Block::kNothingWritten ? "" : "new";
    EXPECT_EQ(CommitReport(Folder() + "ErrorLogs", "", 3, text), c.block != Block::kNothingWritten) << c.name;
    held.Close();
    for (int n = 1; n <= 3; ++n) {
      if (n == c.number && c.block == Block::kFolderInPlace) continue;
      EXPECT_EQ(ReadBytes(Log(n)), "old" + std::to_string(n)) << c.name << ", Log" << n;
    }
    EXPECT_EQ(ReadBytes(own), c.block == Block::kNothingWritten ? "<missing>" : "new") << c.name;
    EXPECT_EQ(ListFolder(folder_ / "ErrorLogs").size(), c.block == Block::kNothingWritten ? 3u : 4u) << c.name;
  }
}

// A report, or a dump's name left by an earlier process, that is a link to a file outside the
// folder is never deleted, moved or written through: a report that would rotate it out keeps a
// name of its own instead, and the dump takes another name on its way to log1.dmp.
TEST_F(ReportFolder, ALinkAmongTheReportsCostsNothingOutsideTheFolder) {
  const std::string outside = folder_ / "outside.txt";
  WriteBytes(outside, "the user's file");
  for (const char* name : {"Log3.log", "log1.dmp.new"}) {
    ASSERT_TRUE(RunLinuxCommand("Z:\\bin\\ln -s \"" + LinuxPath(outside) + "\" \"" +
                                LinuxPath(folder_ / "ErrorLogs") + "/" + name + "\""));
  }
  for (int wait = 0; wait < 200 && !IsFile(folder_ / "ErrorLogs\\log1.dmp.new"); ++wait) Sleep(10);
  WriteBytes(Log(1), "old1");
  WriteBytes(Log(2), "old2");
  ASSERT_TRUE(CommitReport(Folder() + "ErrorLogs", "", 3, "new"));
  static ReportFileState state;
  wchar_t native[kNativePathChars] = {};
  ASSERT_TRUE(NativeFolderPath(Widen(Folder() + "ErrorLogs").c_str(), native, kNativePathChars));
  BeginReportFileState(&state, native, nullptr, 3);
  HANDLE dump = CreateDumpFile(&state);
  ASSERT_NE(dump, nullptr);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(dump, "MDMP", 4, &written, nullptr));
  CommitDumpFile(&state, true);

  EXPECT_EQ(ReadBytes(outside), "the user's file");
  EXPECT_EQ(ReadBytes(Log(1)), "old1");
  EXPECT_EQ(ReadBytes(Log(2)), "old2");
  EXPECT_EQ(ReadBytes(folder_ / ("ErrorLogs\\" + OwnName("Log1", ".log"))), "new");
  EXPECT_EQ(ReadBytes(folder_ / "ErrorLogs\\log1.dmp"), "MDMP");
}

// A folder that takes no new file gives the report to the fall-back folder, as a new file there.
TEST_F(ReportFolder, AFolderThatTakesNothingFallsBackToNewFilesOnly) {
  const std::string fallback = folder_ / "current";
  MakeFolder(fallback);
  WriteBytes(folder_ / "file", "not a folder");
  const std::string unwritable = folder_ / "file\\ErrorLogs";
  ASSERT_TRUE(CommitReport(unwritable, fallback, 3, "first"));
  EXPECT_EQ(ReadBytes(fallback + "\\Log1.log"), "first");
  // A Log1.log there is not added to, moved or replaced: the next report gets a name of its own.
  ASSERT_TRUE(CommitReport(unwritable, fallback, 3, "second"));
  EXPECT_EQ(ReadBytes(fallback + "\\Log1.log"), "first");
  EXPECT_EQ(ReadBytes(fallback + "\\" + OwnName("Log1", ".log")), "second");
  // With both names taken, and with no fall-back folder, no report.
  EXPECT_FALSE(CommitReport(unwritable, fallback, 3, "third"));
  EXPECT_FALSE(CommitReport(unwritable, "", 3, "third"));
  EXPECT_EQ(ListFolder(fallback).size(), 2u);
  EXPECT_EQ(ReadBytes(folder_ / "file"), "not a folder");
}

TEST_F(ReportFolder, FolderComesFromTheHandlerThenUserDataPathThenTheExecutable) {
  struct Case { const char* passed; const char* user_data; std::string folder; };
  const Case cases[] = {
      {"C:\\Reports\\", "D:\\Data\\", "C:\\Reports\\"},
      {"C:\\Reports", nullptr, "C:\\Reports\\"},
      {"", "D:\\Data\\", "D:\\Data\\"},
      {"", "D:\\Data", "D:\\Data\\"},  // not "D:\DataErrorLogs"
      {"", nullptr, ExecutableFolder() + "\\"},
      {"", "", ExecutableFolder() + "\\"},
  };
  for (const Case& c : cases) {
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Norvane");
    if (c.user_data != nullptr) SetUserDataPath(c.user_data);
    wchar_t folder[kReportPathSize];
    std::fill(folder, folder + kReportPathSize, L'z');
    ChooseReportFolder(Widen(c.passed).c_str(), folder);
    EXPECT_EQ(Narrow(folder), c.folder) << '"' << c.passed << "\" / " << (c.user_data ? c.user_data : "no value");
  }
}

TEST_F(ReportFolder, ErrorLogFolderIsCreatedWithItsParentsAndTheCurrentDirectoryStays) {
  const std::string before = CurrentDirectory();
  wchar_t folder[kReportPathSize] = {};
  const std::string fresh = folder_ / "fresh\\Roaming\\Zell\\Brisola\\";
  wcscpy(folder, Widen(fresh).c_str());
  ASSERT_TRUE(MakeErrorLogFolder(folder));
  EXPECT_EQ(Narrow(folder), fresh + "ErrorLogs");
  EXPECT_TRUE(IsDirectory(fresh + "ErrorLogs"));

  // A folder the ANSI code page cannot spell (Greek) is made all the same.
  const std::wstring greek = Widen(folder_.Path()) + L"\\\x0391\x03B8\x03AE\x03BD\x03B1\\";
  wcscpy(folder, greek.c_str());
  ASSERT_TRUE(MakeErrorLogFolder(folder));
  EXPECT_NE(GetFileAttributesW((greek + L"ErrorLogs").c_str()), INVALID_FILE_ATTRIBUTES);

  // A file in the folder's place, or in a parent's: no folder.
  WriteBytes(folder_ / "file", "x");
  wcscpy(folder, Widen(folder_ / "file" + "\\").c_str());
  EXPECT_FALSE(MakeErrorLogFolder(folder));
  WriteBytes(folder_ / "other\\ErrorLogs", "x");
  wcscpy(folder, Widen(folder_ / "other" + "\\").c_str());
  EXPECT_FALSE(MakeErrorLogFolder(folder));
  // Too long to take "ErrorLogs": refused, not cut.
  std::fill(folder, folder + kReportPathSize - 5, L'a');
  folder[kReportPathSize - 5] = 0;
  EXPECT_FALSE(MakeErrorLogFolder(folder));
  EXPECT_EQ(CurrentDirectory(), before);
}

TEST_F(ReportFolder, SymbolPathAndMiniDumpOptionsHaveDefaults) {
  char path[kReportPathSize];
  ReadSymbolSearchPath(path);
  EXPECT_EQ(std::string(path), ExecutableFolder());
  EXPECT_EQ(ReadMiniDumpType(), 0u);

  SetCrashOptionText("SymbolPath", "C:\\symbols;D:\\more");
  ReadSymbolSearchPath(path);
  EXPECT_STREQ(path, "C:\\symbols;D:\\more");
  SetCrashOptionNumber("MiniDumpOptions", 0x2);
  EXPECT_EQ(ReadMiniDumpType(), 2u);
  // More than four bytes is not a dump type.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Norvane\\Preferences\\CrashLogOptions", 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  const unsigned char eight[8] = {2, 0, 0, 0, 0, 0, 0, 0};
  RegSetValueExA(key, "MiniDumpOptions", 0, REG_BINARY, eight, sizeof eight);
  RegCloseKey(key);
  EXPECT_EQ(ReadMiniDumpType(), 0u);
}

TEST(FormatReportName, NumbersWithoutLeadingZerosAndRefusesWhatDoesNotFit) {
  wchar_t name[20];
  EXPECT_TRUE(FormatReportNameW(1, name, 20));
  EXPECT_STREQ(name, L"Log1.log");
  EXPECT_TRUE(FormatReportNameW(10000, name, 20));
  EXPECT_STREQ(name, L"Log10000.log");
  wchar_t small[8];
  std::fill(small, small + 8, L'z');
  EXPECT_FALSE(FormatReportNameW(1, small, 8));
  EXPECT_STREQ(small, L"");
}

// ---- complete reports --------------------------------------------------------------------

// The mini-dump's exception stream: which thread crashed, with which code.
bool ReadDumpException(const std::string& dump, DWORD* thread, DWORD* code) {
  if (dump.size() < sizeof(MINIDUMP_HEADER) || dump.compare(0, 4, "MDMP") != 0) return false;
  MINIDUMP_HEADER header;
  std::memcpy(&header, dump.data(), sizeof header);
  for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
    MINIDUMP_DIRECTORY entry;
    const std::size_t at = header.StreamDirectoryRva + i * sizeof entry;
    if (at + sizeof entry > dump.size()) return false;
    std::memcpy(&entry, dump.data() + at, sizeof entry);
    if (entry.StreamType != ExceptionStream || entry.Location.Rva + sizeof(MINIDUMP_EXCEPTION_STREAM) > dump.size()) {
      continue;
    }
    MINIDUMP_EXCEPTION_STREAM stream;
    std::memcpy(&stream, dump.data() + entry.Location.Rva, sizeof stream);
    *thread = stream.ThreadId;
    *code = stream.ExceptionRecord.ExceptionCode;
    return true;
  }
  return false;
}

// Writes a report for a made-up exception with this thread's real registers.
void WriteReport(const std::string& report_folder, DWORD code) {
  FakeException crash(code, 2, 1, 0);
  CrashReportWriter capture;
  capture.CaptureThreadContext(0, &crash.context);
  WriteCrashReport(Widen(report_folder).c_str(), &crash.pointers, GetCurrentThreadId());
}

TEST_F(ReportFolder, ACompleteReportWithoutOptionsReplacesLog1) {
  const std::string elsewhere = folder_ / "elsewhere";
  CreateDirectoryA(elsewhere.c_str(), nullptr);
  SetCurrentDirectoryA(elsewhere.c_str());
  WriteBytes(Log(1), "old report\r\n");
  WriteBytes(folder_ / "ErrorLogs\\log1.dmp", std::string(300000, 'x'));

  WriteReport(Folder(), 0xC0000094);

  EXPECT_EQ(CurrentDirectory(), elsewhere);
  const std::string text = ReadBytes(Log(1));
  EXPECT_EQ(text.find("old report"), std::string::npos);
  EXPECT_FALSE(IsFile(Log(2)));
  const std::vector<std::string> lines = SplitCrLf(text);
  const std::vector<std::string> headings = {"[Version: 1.0]", "[Process Info]", "[System Info]", "[Exception]",
                                             "[Modules]", "[Threads]",
                                             "[ThreadId: " + std::to_string(GetCurrentThreadId()) + "] "};
  int at = -1;
  for (const std::string& heading : headings) {
    const int found = FindLine(lines, heading, at + 1);
    EXPECT_GT(found, at) << heading;
    at = found;
  }
  EXPECT_EQ(lines[FindLine(lines, "[Exception]") + 1], "Exception Type: EXCEPTION_INT_DIVIDE_BY_ZERO");
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
  EXPECT_FALSE(IsFile(folder_ / "elsewhere\\Log1.log"));

  // A normal mini-dump, replacing the old file, with the crashing thread's exception.
  DWORD thread = 0;
  DWORD code = 0;
  ASSERT_TRUE(ReadDumpException(ReadBytes(folder_ / "ErrorLogs\\log1.dmp"), &thread, &code));
  EXPECT_EQ(thread, GetCurrentThreadId());
  EXPECT_EQ(code, 0xC0000094u);
}

}  // namespace
