// Real crashes: a host stand-in loads the test module, which holds the crash handler as the
// plug-in does, and crashes on purpose; the test reads what the report left behind. Each crash
// costs one to two seconds (the mini-dump alone about 0.8 s), so the checks of one crash are
// grouped into one test.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crashing_host.h"
#include "crashlog_test_support.h"

namespace {

TEST_F(CrashingHost, WriteToAddressZeroGivesACompleteReportInAFreshProfile) {
  Crash(TestModulePath(), "write-null", kAccessViolation);
  // The folders above "ErrorLogs" did not exist: they were created.
  EXPECT_EQ(ReadBytes(ErrorLogs() + "log1.dmp").substr(0, 4), "MDMP");

  const std::vector<std::string> headings = {"[Version: 1.0]", "[Process Info]", "[System Info]", "[Exception]",
                                             "[Modules]", "[Threads]"};
  int at = -1;
  for (const std::string& heading : headings) {
    const int found = FindLine(lines_, heading, at + 1);
    EXPECT_GT(found, at) << heading;
    at = found;
  }
  EXPECT_EQ(ExceptionLine(1), "Exception Type: EXCEPTION_ACCESS_VIOLATION");
  EXPECT_EQ(ExceptionLine(3), "Attempted write at address: 00000000");
  EXPECT_EQ(ExceptionLine(4).rfind("ThreadId: ", 0), 0u);
  // The crash address, in our own function, with its source line from DWARF 4; then its caller.
  const std::string address = ExceptionLine(2).substr(19);
  EXPECT_EQ(ExceptionStackLine(0).substr(0, 8), address);
  EXPECT_TRUE(Contains(ExceptionStackLine(0), "crashlog_host.exe")) << ExceptionStackLine(0);
  EXPECT_TRUE(Contains(ExceptionStackLine(0), "CrashByWritingNull | ")) << ExceptionStackLine(0);
  EXPECT_TRUE(Contains(ExceptionStackLine(0), "crashlog_host.cpp(")) << ExceptionStackLine(0);
  EXPECT_TRUE(Contains(ExceptionStackLine(1), "main | ")) << ExceptionStackLine(1);

  EXPECT_TRUE(Contains(text_, "crashlog_module.dll (")) << "module list";
  const std::string thread_block = "[ThreadId: " + ExceptionLine(4).substr(10) + "] ";
  const int block = FindLine(lines_, thread_block);
  ASSERT_GE(block, 0) << thread_block;
  EXPECT_GT(FindLine(lines_, "Registers:", block), block);
  EXPECT_EQ(text_.substr(text_.size() - 4), "\r\n\r\n");
  EXPECT_EQ(lines_[lines_.size() - 2].rfind("EFL=", 0), 0u);
}

TEST_F(CrashingHost, ReadFromAddressZeroAfterTheFilterWasClearedIsStillReported) {
  Crash(TestModulePath(), "read-null", kAccessViolation);
  EXPECT_EQ(ExceptionLine(1), "Exception Type: EXCEPTION_ACCESS_VIOLATION");
  EXPECT_EQ(ExceptionLine(3), "Attempted read at address: 00000000");
  EXPECT_TRUE(Contains(ExceptionStackLine(0), "CrashByReadingNull | ")) << ExceptionStackLine(0);
}

TEST_F(CrashingHost, DivideByZeroAndAnUnnamedCodeAreReportedByName) {
  Crash(TestModulePath(), "divide", 0xC0000094);
  EXPECT_EQ(ExceptionLine(1), "Exception Type: EXCEPTION_INT_DIVIDE_BY_ZERO");
  EXPECT_EQ(ExceptionLine(3).rfind("ThreadId: ", 0), 0u);  // no "Attempted" line
  EXPECT_TRUE(Contains(ExceptionStackLine(0), "CrashByDividing | ")) << ExceptionStackLine(0);

  SetCrashOptionText("NumberOfLogFiles", "2");
  Crash(TestModulePath(), "raise", 0xE0001234);
  EXPECT_EQ(ExceptionLine(1), "Exception Type: EXCEPTION_UNKNOWN");
  EXPECT_EQ(ExceptionLine(3).rfind("ThreadId: ", 0), 0u);
  // The first report moved up to Log2.log.
  EXPECT_TRUE(Contains(ReadBytes(ErrorLogs() + "Log2.log"), "EXCEPTION_INT_DIVIDE_BY_ZERO"));
}

TEST_F(CrashingHost, ACrashOnASecondThreadNamesThatThread) {
  const std::string ids_file = folder_ / "ids.txt";
  Crash(TestModulePath(), "thread", kAccessViolation, ids_file);
  unsigned long main_thread = 0;
  unsigned long crash_thread = 0;
  FILE* ids = std::fopen(ids_file.c_str(), "r");
  ASSERT_NE(ids, nullptr);
  ASSERT_EQ(std::fscanf(ids, "%lu %lu", &main_thread, &crash_thread), 2);
  std::fclose(ids);
  EXPECT_EQ(ExceptionLine(4), "ThreadId: " + std::to_string(crash_thread));
  EXPECT_TRUE(Contains(ExceptionStackLine(0), "CrashByWritingNull | ")) << ExceptionStackLine(0);
  EXPECT_TRUE(Contains(ExceptionStackLine(1), "CrashOnSecondThread | ")) << ExceptionStackLine(1);
  EXPECT_GE(FindLine(lines_, "[ThreadId: " + std::to_string(main_thread) + "] "), 0);
  EXPECT_GE(FindLine(lines_, "[ThreadId: " + std::to_string(crash_thread) + "] "), 0);
}

TEST_F(CrashingHost, TwoThreadsCrashingAtOnceLeaveOneWholeReport) {
  SetCrashOptionText("NumberOfLogFiles", "3");
  Crash(TestModulePath(), "two-threads", kAccessViolation);
  EXPECT_EQ(Count("[Exception]"), 1);
  EXPECT_EQ(Count("[Version: 1.0]"), 1);
  EXPECT_FALSE(IsFile(ErrorLogs() + "Log2.log"));
  EXPECT_EQ(lines_[lines_.size() - 2].rfind("EFL=", 0), 0u);
  // The thread that lost the race waited inside the handler while the report was written.
  int waiting = 0;
  for (const std::string& line : lines_) waiting += Contains(line, "HandleCrash | ");
  EXPECT_GE(waiting, 1);
}

// Under Wine, the host's "dbghelp.dll" is the one found beside it for a scope: Wine's per-program
// override, which Windows does not read.
class NativeDebugHelpForTheHost {
 public:
  explicit NativeDebugHelpForTheHost(bool wanted) : wanted_(wanted) {
    if (!wanted_) return;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return;
    }
    static const char kNative[] = "native";
    RegSetValueExA(key, "dbghelp", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNative), sizeof kNative);
    RegCloseKey(key);
  }
  ~NativeDebugHelpForTheHost() {
    if (wanted_) RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\crashlog_host.exe");
  }
  NativeDebugHelpForTheHost(const NativeDebugHelpForTheHost&) = delete;
  NativeDebugHelpForTheHost& operator=(const NativeDebugHelpForTheHost&) = delete;

 private:
  static constexpr const char* kKey = "Software\\Wine\\AppDefaults\\crashlog_host.exe\\DllOverrides";
  bool wanted_;
};

// The crash matrix: each kind of crash, and the report folders that cannot be made, checked
// against the same promises. The process ends within kCrashEndsWithinMs of its start, with the
// code of the exception its report names; Log1.log holds the report the design gives; with
// "NumberOfLogFiles" 3 the two earlier reports move up; and files named like reports in the
// host's current directory (which is where a report falls back to) stay exactly as they were.
// kAny: a damaged heap that the heap probe does not see. The worker faults in it and the crashed
// thread writes the emergency report, or the worker gets through and writes the full one; but
// under Wine another thread's fault in that heap may also end the process from Wine's own
// dispatcher, which finds no handler and calls no filter ("Unhandled exception" without a
// stack walk): then nothing can report, and the earlier reports must stay as they were.
enum class Kind { kFull, kEmergency, kNone, kAny };
enum class Folder { kUsual, kFileInItsPlace, kOutsideTheCodePage, kAppDataOutsideTheCodePage };

// The user's application-data folder, as the shell gives it, moved for a scope (the prefix's
// "User Shell Folders" value, which Wine's shell reads at every call); put back after.
class MovedApplicationData {
 public:
  explicit MovedApplicationData(const std::wstring& folder) {
    DWORD size = sizeof old_;
    had_ = RegGetValueW(HKEY_CURRENT_USER, kKey, L"AppData", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                        &type_, old_, &size) == ERROR_SUCCESS;
    Set(REG_SZ, folder.c_str());
  }
  ~MovedApplicationData() {
    if (had_) {
      Set(type_, old_);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"AppData");
    }
  }
  MovedApplicationData(const MovedApplicationData&) = delete;
  MovedApplicationData& operator=(const MovedApplicationData&) = delete;

 private:
  static void Set(DWORD type, const wchar_t* value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppData", type, value,
                    static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
  }
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  wchar_t old_[1024] = {};
  DWORD type_ = REG_EXPAND_SZ;
  bool had_ = false;
};

struct CrashRow {
  const char* name;
  const char* mode;
  const char* argument;
  // The host runs beside a "dbghelp.dll" whose function of this name crashes (null: it does not).
  const char* crashing_dbghelp_function;
  Kind kind;
  const char* emergency_reason;  // the reason an emergency report gives (null: not checked)
  DWORD exit_code;               // 0: whichever the report names (two threads with two codes)
  Folder folder;
  const char* stack_function;    // a function the report's stack must name (null: not checked)
};

// From the start of the host to its end, emulated included. A process the handler ends itself
// (after an emergency report) pays the load, the heap probe at most and the report; a full report
// pays the symbols and the mini-dump too (about 5 s emulated, twice that on a busy machine).
constexpr DWORD kEndedByTheHandlerWithinMs = 8000;
constexpr DWORD kCrashEndsWithinMs = 20000;
constexpr DWORD kStackBufferOverrun = 0xC0000409;
const char kHeapReason[] =
    "the process heap stayed locked: the crashing thread holds its lock, or crashed inside the heap";

class CrashMatrix : public CrashingHost, public ::testing::WithParamInterface<CrashRow> {
 protected:
  // Greek: outside the ANSI code pages of the tests (1252, 932).
  std::wstring GreekFolder() const { return Widen(folder_ / "profile") + L"\\\x0391\x03B8\x03AE\x03BD\x03B1"; }
  // Where the reports go.
  std::wstring WideReportFolder(Folder folder) const {
    if (folder == Folder::kOutsideTheCodePage) return GreekFolder() + L"\\Zell";
    if (folder == Folder::kAppDataOutsideTheCodePage) return GreekFolder() + L"\\Zell\\Host";
    return Widen(ReportFolder());
  }
};

// The code a full report names by its exception type.
DWORD CodeOfType(const std::string& line) {
  if (line == "Exception Type: EXCEPTION_ACCESS_VIOLATION") return kAccessViolation;
  if (line == "Exception Type: EXCEPTION_INT_DIVIDE_BY_ZERO") return 0xC0000094;
  if (line == "Exception Type: EXCEPTION_STACK_OVERFLOW") return 0xC00000FD;
  return 0;
}

TEST_P(CrashMatrix, EndsPromptlyWithItsCodeAndItsReportAndTouchesNothingElse) {
  const CrashRow& row = GetParam();
  SetCrashOptionText("NumberOfLogFiles", "3");
  const std::wstring logs = WideReportFolder(row.folder) + L"\\ErrorLogs\\";
  if (row.folder == Folder::kFileInItsPlace) {
    WriteBytesW(WideReportFolder(row.folder) + L"\\ErrorLogs", "a file where the folder would be");
  } else {
    WriteBytesW(logs + L"Log1.log", "the previous report\r\n");
    WriteBytesW(logs + L"Log2.log", "the report before it\r\n");
  }
  // The host's current directory, with files a report there would replace or move.
  const std::string working = folder_ / "working";
  const std::vector<std::pair<std::string, std::string>> planted = {
      {"Log1.log", "the user's Log1"}, {"Log2.log", "the user's Log2"}, {"log1.dmp", "the user's dump"}};
  for (const auto& [name, bytes] : planted) WriteBytes(working + "\\" + name, bytes);

  HostRun run;
  run.module = TestModulePath();
  run.mode = row.mode;
  run.argument = row.argument;
  // The host's variable names the report folder, or, given a plain name, the folder below the
  // application-data folder ("Zell\<name>").
  run.report_folder = row.folder == Folder::kAppDataOutsideTheCodePage ? L"Host" : WideReportFolder(row.folder);
  std::unique_ptr<MovedApplicationData> moved;
  if (row.folder == Folder::kAppDataOutsideTheCodePage) moved = std::make_unique<MovedApplicationData>(GreekFolder());
  run.working_folder = working;
  ScopedEnvironment crashing_function("WF_CRASHING_DBGHELP", row.crashing_dbghelp_function);
  // Wine loads its own debug-help library even from a path beside the executable unless told
  // to take the one found there (Windows takes the path as given).
  NativeDebugHelpForTheHost take_native(row.crashing_dbghelp_function != nullptr);
  if (row.crashing_dbghelp_function != nullptr) {
    run.host = folder_ / "host\\crashlog_host.exe";
    MakeFolder(folder_ / "host");
    ASSERT_TRUE(CopyFileA(HostPath().c_str(), run.host.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(WindowsPath(CRASHING_DBGHELP_PATH).c_str(), (folder_ / "host\\dbghelp.dll").c_str(), FALSE));
  }
  const DWORD started = GetTickCount();
  const DWORD code = RunHost(run);
  const DWORD took = GetTickCount() - started;
  EXPECT_LT(took, row.kind == Kind::kEmergency ? kEndedByTheHandlerWithinMs : kCrashEndsWithinMs)
      << "from the start of the host to its end";
  if (row.exit_code != 0) { EXPECT_EQ(code, row.exit_code) << std::hex << code; }

  std::vector<std::string> names;
  for (const auto& [name, bytes] : planted) {
    names.push_back(name);
    EXPECT_EQ(ReadBytes(working + "\\" + name), bytes) << name << " in the host's current directory";
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(ListFolder(working), names) << "files made in the host's current directory";

  text_ = ReadBytesW(logs + L"Log1.log");
  lines_ = SplitCrLf(text_);
  const bool emergency = text_.find("\r\nEmergency report: ") != std::string::npos;
  const char* kind = (text_ == "<missing>" || text_ == "the previous report\r\n") ? "none"
                     : emergency                                                  ? "emergency"
                                                                                  : "full";
  std::printf("crash matrix: %-28s exit %08lX  %5lu ms  %s\n", row.name, code, took, kind);
  if (row.kind == Kind::kAny && text_ == "the previous report\r\n") {
    EXPECT_EQ(ReadBytesW(logs + L"Log2.log"), "the report before it\r\n");
    EXPECT_EQ(ReadBytesW(logs + L"Log3.log"), "<missing>");
    EXPECT_FALSE(PathExists(Narrow(logs) + "Log1.log.new"));
    return;
  }
  if (row.kind == Kind::kNone) {
    EXPECT_EQ(text_, "<missing>");
    if (row.folder == Folder::kFileInItsPlace) {
      EXPECT_EQ(ReadBytesW(WideReportFolder(row.folder) + L"\\ErrorLogs"), "a file where the folder would be");
    }
    return;
  }
  EXPECT_EQ(ReadBytesW(logs + L"Log2.log"), "the previous report\r\n");
  EXPECT_EQ(ReadBytesW(logs + L"Log3.log"), "the report before it\r\n");
  EXPECT_FALSE(PathExists(Narrow(logs) + "Log1.log.new"));
  ASSERT_GE(lines_.size(), 5u) << text_;
  EXPECT_EQ(lines_[0], "[Version: 1.0]");
  if (row.kind == Kind::kEmergency) { EXPECT_TRUE(emergency) << text_.substr(0, 2000); }
  if (row.kind == Kind::kFull) { EXPECT_FALSE(emergency) << text_.substr(0, 2000); }
  if (emergency) {
    const int reason = FindLine(lines_, std::string("Emergency report: ") + (row.emergency_reason ? row.emergency_reason : "") + ".");
    if (row.emergency_reason != nullptr) { EXPECT_GE(reason, 4) << text_.substr(0, 2000); }
    // The exception's code, as the process ended with it.
    char code_line[40];
    std::snprintf(code_line, sizeof code_line, "Exception Code: %08lX", code);
    EXPECT_GE(FindLine(lines_, code_line), 0) << code_line;
    // The raw stack goes on into the host's own functions.
    const int stack = FindLine(lines_, "Thread Callstack (raw, return addresses found on the stack): ");
    ASSERT_GE(stack, 0);
    int host_frames = 0;
    for (std::size_t i = static_cast<std::size_t>(stack) + 1; i < lines_.size() && !lines_[i].empty(); ++i) {
      host_frames += Contains(lines_[i], " crashlog_host.exe+");
    }
    EXPECT_GE(host_frames, 2);
    EXPECT_GE(FindLine(lines_, "Registers:"), 0);
  } else {
    EXPECT_EQ(Count("[Exception]"), 1);
    if (row.exit_code != kStackBufferOverrun) { EXPECT_EQ(CodeOfType(ExceptionLine(1)), code) << ExceptionLine(1); }
    EXPECT_GE(FindLine(lines_, "[Threads]"), 0);
    EXPECT_EQ(lines_[lines_.size() - 2].rfind("EFL=", 0), 0u) << "the report is complete";
  }
  if (row.stack_function != nullptr) {
    // The overrunning function is the crash address's own, not a checking function's.
    EXPECT_TRUE(Contains(ExceptionStackLine(0), std::string(row.stack_function) + " | ")) << ExceptionStackLine(0);
    const int raw = FindLine(lines_, "Thread Callstack (raw, return addresses found on the stack): ");
    ASSERT_GE(raw, 0);
    EXPECT_TRUE(Contains(lines_[raw + 1], " crashlog_module.dll+")) << lines_[raw + 1];
  }
}

const CrashRow kCrashRows[] = {
    {"null_write", "write-null", "", nullptr, Kind::kFull, nullptr, kAccessViolation, Folder::kUsual, nullptr},
    {"heap_lock_held", "heap-lock", "", nullptr, Kind::kEmergency, kHeapReason, kAccessViolation, Folder::kUsual, nullptr},
    {"heap_damaged", "heap-corrupt", "", nullptr, Kind::kEmergency, kHeapReason, kAccessViolation, Folder::kUsual, nullptr},
    {"use_after_free_small", "use-after-free", "64", nullptr, Kind::kAny, nullptr, kAccessViolation, Folder::kUsual,
     nullptr},
    {"use_after_free_large", "use-after-free", "1000", nullptr, Kind::kAny, nullptr, kAccessViolation,
     Folder::kUsual, nullptr},
    {"writer_crashes_in_text", "write-null", "", "SymInitialize", Kind::kEmergency,
     "the report writer crashed before the text report was complete", kAccessViolation, Folder::kUsual, nullptr},
    {"writer_crashes_in_dump", "write-null", "", "MiniDumpWriteDump", Kind::kFull, nullptr, kAccessViolation,
     Folder::kUsual, nullptr},
    {"loader_lock_held", "loader-lock", "", nullptr, Kind::kEmergency, "the crashing thread holds the loader lock",
     kAccessViolation, Folder::kUsual, nullptr},
    {"loader_lock_held_by_a_second_crash", "loader-lock-second", "", nullptr, Kind::kEmergency,
     "another crashed thread holds the loader lock the full report needs", kAccessViolation, Folder::kUsual, nullptr},
    {"two_threads_two_codes", "two-codes", "", nullptr, Kind::kFull, nullptr, 0, Folder::kUsual, nullptr},
    {"unloaded_during_report", "unload-during-report", "", nullptr, Kind::kEmergency,
     "the module was being unloaded, holding the loader lock the full report needs", kAccessViolation, Folder::kUsual,
     nullptr},
    {"stack_overflow", "stack-overflow", "", nullptr, Kind::kFull, nullptr, 0xC00000FD, Folder::kUsual, nullptr},
    {"stack_guard_failure", "guard-failure", "", nullptr, Kind::kFull, nullptr, kStackBufferOverrun, Folder::kUsual,
     "CrashlogModuleSmashStack"},
    {"fortified_copy_failure", "fortified-copy", "", nullptr, Kind::kFull, nullptr, kStackBufferOverrun,
     Folder::kUsual, "CrashlogModuleOverrunCopy"},
    {"folder_is_a_file", "write-null", "", nullptr, Kind::kNone, nullptr, kAccessViolation, Folder::kFileInItsPlace,
     nullptr},
    {"folder_outside_the_code_page", "write-null", "", nullptr, Kind::kFull, nullptr, kAccessViolation,
     Folder::kOutsideTheCodePage, nullptr},
    {"application_data_outside_the_code_page", "write-null", "", nullptr, Kind::kFull, nullptr, kAccessViolation,
     Folder::kAppDataOutsideTheCodePage, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Crashes, CrashMatrix, ::testing::ValuesIn(kCrashRows),
                         [](const ::testing::TestParamInfo<CrashRow>& row) { return std::string(row.param.name); });

TEST_F(CrashingHost, AStackOverflowListsAThousandFramesAndCountsTheRest) {
  Crash(TestModulePath(), "stack-overflow", 0xC00000FD);
  EXPECT_EQ(ExceptionLine(1), "Exception Type: EXCEPTION_STACK_OVERFLOW");
  int left_out = 0;
  for (const std::string& line : lines_) left_out += Contains(line, " more frames left out");
  EXPECT_EQ(left_out, 2) << "the exception's stack and the thread's block";
  EXPECT_LT(lines_.size(), 2u * 1000u + 400u);
}

}  // namespace
