// The emergency report in this process: where it goes, how it rotates, what it says.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crashlog/emergencyreport.h"
#include "crashlog/moduletable.h"
#include "crashlog_test_support.h"

namespace {

class EmergencyReport : public ::testing::Test {
 protected:
  std::string Folder() const { return folder_ / "profile\\Zell\\Host\\"; }
  std::string Log(int n) const { return Folder() + "ErrorLogs\\Log" + std::to_string(n) + ".log"; }

  NorvaneKeysScope keys_;
  TempFolder folder_;
};

TEST_F(EmergencyReport, RotatesMakesItsFoldersAndSaysWhy) {
  SetCrashOptionText("NumberOfLogFiles", "3");
  PrepareEmergencyReport(Widen(Folder()).c_str());
  StartModuleTable(LoadLibraryA("psapi.dll"));
  FakeException crash(0xC0000005, 2, 1, 0x20);
  crash.record.ExceptionAddress = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "Sleep"));
  // Written while this thread holds the process heap's lock, as a crashed thread may.
  HeapLock(GetProcessHeap());
  const bool written = WriteEmergencyReport(&crash.pointers, 1234, 0, "a test", nullptr);
  HeapUnlock(GetProcessHeap());
  ASSERT_TRUE(written);
  const std::string first = ReadBytes(Log(1));
  ASSERT_TRUE(WriteEmergencyReport(&crash.pointers, 1234, 0, "a test", nullptr));
  EXPECT_EQ(ReadBytes(Log(2)), first);
  const std::vector<std::string> lines = SplitCrLf(ReadBytes(Log(1)));
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], "[Version: 1.0]");
  EXPECT_EQ(lines[2].rfind("Snapshot file creation time: ", 0), 0u);
  EXPECT_EQ(lines[4], "Emergency report: a test.");
  const int at = FindLine(lines, "[Exception]");
  ASSERT_GE(at, 0);
  EXPECT_EQ(lines[at + 1], "Exception Type: EXCEPTION_ACCESS_VIOLATION");
  EXPECT_EQ(lines[at + 3], "Attempted write at address: 00000020");
  EXPECT_EQ(lines[at + 4], "ThreadId: 1234");
  EXPECT_EQ(lines[at + 5], "Exception Code: C0000005");
  EXPECT_NE(lines[at + 6].find(" kernel32.dll+"), std::string::npos) << lines[at + 6];
  EXPECT_GE(FindLine(lines, "Registers:"), 0);

  StopModuleTable();
}

// A full report's writer ended at each point of writing and committing its file: the emergency
// report goes after the text it began (a completed text gets nothing added), finishes the
// rotation from where it stopped and gives the file its name.
TEST_F(EmergencyReport, FinishesTheFileAnEndedWriterBegan) {
  struct Case {
    int stage;
    bool complete;                    // the writer had written its text in full
    unsigned long steps_done;         // of the rotation's three
    std::vector<std::string> before;  // Log1.log .. Log3.log as the writer left them ("": none)
  };
  const Case cases[] = {
      {ReportFileState::kWriting, false, 0, {"one", "two", "three"}},
      {ReportFileState::kCommitting, true, 0, {"one", "two", "three"}},
      {ReportFileState::kCommitting, true, 2, {"one", "", "two"}},  // LogN deleted, Log2 moved up
      {ReportFileState::kCommitting, true, 3, {"", "one", "two"}},
      {ReportFileState::kNamed, false, 3, {"", "one", "two"}},  // Log1.log is the writer's own (below)
  };
  ASSERT_TRUE(LoadNativeFileCalls());
  FakeException crash(0xC0000005, 2, 1, 0x20);
  const std::string logs = Folder() + "ErrorLogs\\";
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.stage) + "/" + std::to_string(c.steps_done);
    ASSERT_TRUE(DeleteTree(folder_ / "profile"));
    MakeFolder(logs);
    for (int n = 1; n <= 3; ++n) {
      if (!c.before[n - 1].empty()) WriteBytes(Log(n), c.before[n - 1]);
    }
    const std::string name = c.stage == ReportFileState::kNamed ? Log(1) : logs + "Log1.log.new";
    HANDLE file = CreateFileA(name.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | DELETE | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "begun\r\n", 7, &written, nullptr);
    wchar_t native[kNativePathChars] = {};
    ASSERT_TRUE(NativeFolderPath(Widen(logs).c_str(), native, kNativePathChars));
    static ReportFileState state;
    BeginReportFileState(&state, native, nullptr, 3);
    state.file.store(file);
    state.stage.store(c.stage);
    state.rotation_steps.store(c.steps_done);
    state.complete.store(c.complete);

    ASSERT_TRUE(WriteEmergencyReport(&crash.pointers, 1234, 0, "a test", &state)) << label;
    EXPECT_EQ(state.file.load(), nullptr);
    if (c.complete) {
      EXPECT_EQ(ReadBytes(Log(1)), "begun\r\n") << label;
    } else {
      EXPECT_EQ(ReadBytes(Log(1)).rfind("begun\r\n[Version: 1.0]", 0), 0u) << label;
    }
    EXPECT_EQ(ReadBytes(Log(2)), "one") << label;
    EXPECT_EQ(ReadBytes(Log(3)), "two") << label;
    EXPECT_FALSE(IsFile(logs + "Log1.log.new"));
  }
}

TEST(ModuleTable, NamesTheModuleAnAddressFallsIn) {
  ListModule(0x10000000, 0x1000, "listed.dll");
  char name[kListedNameSize] = {};
  DWORD offset = 0;
  ASSERT_TRUE(FindListedModule(0x10000010, name, sizeof name, &offset));
  EXPECT_STREQ(name, "listed.dll");
  EXPECT_EQ(offset, 0x10u);
  EXPECT_FALSE(FindListedModule(0x10001000, name, sizeof name, &offset));
  // A slot reused for another module names the new one.
  UnlistModule(0x10000000);
  EXPECT_FALSE(FindListedModule(0x10000010, name, sizeof name, &offset));
  ListModule(0x20000000, 0x2000, "other.dll");
  ASSERT_TRUE(FindListedModule(0x20001000, name, sizeof name, &offset));
  EXPECT_STREQ(name, "other.dll");
  // A name longer than the slot is cut to it, terminated; one longer than the caller's buffer too.
  ListModule(0x30000000, 0x1000, std::string(100, 'n').c_str());
  ASSERT_TRUE(FindListedModule(0x30000000, name, sizeof name, &offset));
  EXPECT_EQ(std::string(name), std::string(kListedNameSize - 1, 'n'));
  char small[8];
  ASSERT_TRUE(FindListedModule(0x30000000, small, sizeof small, &offset));
  EXPECT_EQ(std::string(small), "nnnnnnn");
  UnlistModule(0x20000000);
  UnlistModule(0x30000000);
}

}  // namespace
