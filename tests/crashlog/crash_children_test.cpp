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
#include "directorylink.h"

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

// A host that recovers from a reported exception gets its next crash reported, up to
// "NumberOfLogFiles" reports a process: with the default of one, the first report is the one kept,
// and the next crash goes to the system's handling, which ends the process with its own code.
TEST_F(CrashingHost, AProcessWritesAtMostNumberOfLogFilesReports) {
  Crash(TestModulePath(), "recover-same", kAccessViolation);
  EXPECT_EQ(ExceptionLine(1), "Exception Type: EXCEPTION_UNKNOWN");
  EXPECT_EQ(Count("[Version: 1.0]"), 1);
  EXPECT_EQ(ListFolder(ErrorLogs()), (std::vector<std::string>{"Log1.log", "log1.dmp"}));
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

// The crash matrix, on two axes: each kind of crash, and what the host does while the report is
// written (its modes in crashlog_host.cpp, and what this test does to the report folder). Every
// row is checked against the same promises. The process ends within its bound of its start, with
// the code of the exception its report names; the report of that crash is where the row says;
// with "NumberOfLogFiles" 3 the two earlier reports are kept (moved up by the reports this run
// rotated in, none when the report could not be rotated in); files named like reports in the
// host's current directory (which is where a report falls back to) stay exactly as they were, and
// a report there is a new file beside them.
// kAny: a damaged heap that the heap probe does not see. The worker faults in it and the crashed
// thread writes the emergency report, or the worker gets through and writes the full one; but
// under Wine another thread's fault in that heap may also end the process from Wine's own
// dispatcher, which finds no handler and calls no filter ("Unhandled exception" without a
// stack walk): then nothing can report, and the earlier reports must stay as they were.
enum class Kind { kFull, kEmergency, kAny };
enum class Folder { kUsual, kFileInItsPlace, kOutsideTheCodePage, kAppDataOutsideTheCodePage };
// What this test does to the report folder while the host crashes.
enum class During { kNothing, kHoldsLog1AndLog2, kLog1IsAFolder, kReadOnlyFolder };
// Where the crash's report is: Log1.log; "Log1.<process id>.log" in "ErrorLogs"; the same name in
// the host's current directory.
enum class Where { kLog1, kOwnName, kCurrentDirectory };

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
  During during;
  Where where;
  int rotated_in;                // reports this run moved the earlier ones up by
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

// "Log1.<digits>.log" and "log1.<digits>.dmp": the names of a report of one process's own.
bool IsOwnName(const std::string& name, const std::string& stem, const std::string& extension) {
  if (name.size() <= stem.size() + 1 + extension.size() || name.compare(0, stem.size() + 1, stem + ".") != 0 ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
    return false;
  }
  const std::string digits = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - extension.size());
  return digits.find_first_not_of("0123456789") == std::string::npos;
}

TEST_P(CrashMatrix, EndsPromptlyWithItsCodeAndItsReportAndTouchesNothingElse) {
  const CrashRow& row = GetParam();
  SetCrashOptionText("NumberOfLogFiles", "3");
  const std::wstring logs = WideReportFolder(row.folder) + L"\\ErrorLogs\\";
  std::unique_ptr<DirectoryLink> read_only;
  if (row.folder == Folder::kFileInItsPlace) {
    WriteBytesW(WideReportFolder(row.folder) + L"\\ErrorLogs", "a file where the folder would be");
  } else if (row.during == During::kReadOnlyFolder) {
    // A folder nobody may make a file in, root included: the kernel's own.
    MakeFolder(ReportFolder());
    read_only = std::make_unique<DirectoryLink>(ReportFolder() + "\\ErrorLogs", "/sys/kernel");
    ASSERT_TRUE(read_only->Made());
  } else {
    WriteBytesW(logs + L"Log1.log", "the previous report\r\n");
    WriteBytesW(logs + L"Log2.log", "the report before it\r\n");
  }
  // What the host's reader does to the reports meanwhile.
  std::vector<std::unique_ptr<void, decltype(&CloseHandle)>> held;
  if (row.during == During::kHoldsLog1AndLog2) {
    for (const wchar_t* name : {L"Log1.log", L"Log2.log"}) {
      HANDLE file = CreateFileW((logs + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      held.emplace_back(file, &CloseHandle);
    }
  } else if (row.during == During::kLog1IsAFolder) {
    DeleteFileW((logs + L"Log1.log").c_str());
    ASSERT_TRUE(CreateDirectoryW((logs + L"Log1.log").c_str(), nullptr));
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
  held.clear();
  EXPECT_LT(took, row.kind == Kind::kEmergency ? kEndedByTheHandlerWithinMs : kCrashEndsWithinMs)
      << "from the start of the host to its end";
  if (row.exit_code != 0) { EXPECT_EQ(code, row.exit_code) << std::hex << code; }

  // The host's current directory: what was there is untouched; a report that fell back to it
  // is a new file of its own there, beside its dump.
  std::vector<std::string> names;
  for (const auto& [name, bytes] : planted) {
    names.push_back(name);
    EXPECT_EQ(ReadBytes(working + "\\" + name), bytes) << name << " in the host's current directory";
  }
  std::string fallen_back;
  for (const std::string& name : ListFolder(working)) {
    if (row.where == Where::kCurrentDirectory && IsOwnName(name, "Log1", ".log")) fallen_back = name;
    if (row.where == Where::kCurrentDirectory && (IsOwnName(name, "Log1", ".log") || IsOwnName(name, "log1", ".dmp"))) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(ListFolder(working), names) << "files made in the host's current directory";

  // The report of the crash, where the row says.
  std::string where = "Log1.log";
  std::vector<std::string> in_logs = ListFolder(Narrow(logs));
  if (row.where == Where::kOwnName) {
    for (const std::string& name : in_logs) {
      if (IsOwnName(name, "Log1", ".log")) where = name;
    }
  }
  text_ = row.where == Where::kCurrentDirectory ? ReadBytes(working + "\\" + fallen_back) : ReadBytesW(logs + Widen(where));
  lines_ = SplitCrLf(text_);
  const bool emergency = text_.find("\r\nEmergency report: ") != std::string::npos;
  const char* kind = (text_ == "<missing>" || text_ == "the previous report\r\n") ? "none"
                     : emergency                                                  ? "emergency"
                                                                                  : "full";
  std::printf("crash matrix: %-40s exit %08lX  %5lu ms  %-9s in %s%s\n", row.name, code, took, kind,
              row.where == Where::kCurrentDirectory ? "the current directory, " : "ErrorLogs, ",
              row.where == Where::kCurrentDirectory ? fallen_back.c_str() : where.c_str());
  for (const std::string& name : in_logs) {
    EXPECT_TRUE(name.find(".new") == std::string::npos) << name << ": a file left unnamed";
  }
  if (row.kind == Kind::kAny && text_ == "the previous report\r\n") {
    EXPECT_EQ(ReadBytesW(logs + L"Log2.log"), "the report before it\r\n");
    EXPECT_EQ(ReadBytesW(logs + L"Log3.log"), "<missing>");
    return;
  }
  // The earlier reports, moved up by the reports rotated in (the first of two a report of this
  // run: the exception a recovering host handed over).
  if (row.folder == Folder::kUsual && row.during != During::kReadOnlyFolder) {
    const int shift = row.rotated_in;
    if (row.during != During::kLog1IsAFolder) {
      EXPECT_EQ(ReadBytesW(logs + L"Log" + std::to_wstring(1 + shift) + L".log"), "the previous report\r\n");
    }
    if (shift < 2) {
      EXPECT_EQ(ReadBytesW(logs + L"Log" + std::to_wstring(2 + shift) + L".log"), "the report before it\r\n");
    } else {
      EXPECT_TRUE(Contains(ReadBytesW(logs + L"Log2.log"), "Exception Type: EXCEPTION_UNKNOWN"));
    }
    const std::size_t kept = (row.during == During::kLog1IsAFolder ? 1 : 2) + row.rotated_in -
                             (row.rotated_in == 2 ? 1 : 0) + (row.where == Where::kOwnName ? 1 : 0);
    EXPECT_EQ(in_logs.size(), kept + (row.during == During::kLog1IsAFolder ? 1 : 0) +
                                  (IsFile(Narrow(logs) + "log1.dmp") ? 1 : 0))
        << "files in ErrorLogs";
  }
  ASSERT_GE(lines_.size(), 5u) << text_;
  EXPECT_EQ(lines_[0], "[Version: 1.0]");
  if (row.kind == Kind::kEmergency) { EXPECT_TRUE(emergency) << text_.substr(0, 2000); }
  if (row.kind == Kind::kFull) { EXPECT_FALSE(emergency) << text_.substr(0, 2000); }
  if (emergency) {
    const int reason = FindLine(lines_, std::string("Emergency report: ") + (row.emergency_reason ? row.emergency_reason : "") + ".");
    if (row.emergency_reason != nullptr) { EXPECT_GE(reason, 4) << text_.substr(0, 2000); }
    // The exception's code, as the process ended with it.
    char code_line[40];
    std::snprintf(code_line, sizeof code_line, "Exception Code: %08lX", row.exit_code != 0 ? row.exit_code : code);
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

// Rows: the name, the host's mode and argument, a crashing debug-help function, the report's kind
// and reason, the exit code, the report folder, a function the stack must name; then what the
// host does meanwhile, where the report is and how many reports were rotated in.
#define USUAL Folder::kUsual, nullptr
#define QUIET During::kNothing, Where::kLog1, 1
const CrashRow kCrashRows[] = {
    // The crashes.
    {"null_write", "write-null", "", nullptr, Kind::kFull, nullptr, kAccessViolation, USUAL, QUIET},
    {"heap_lock_held", "heap-lock", "", nullptr, Kind::kEmergency, kHeapReason, kAccessViolation, USUAL, QUIET},
    {"heap_damaged", "heap-corrupt", "", nullptr, Kind::kEmergency, kHeapReason, kAccessViolation, USUAL, QUIET},
    {"use_after_free_small", "use-after-free", "64", nullptr, Kind::kAny, nullptr, kAccessViolation, USUAL, QUIET},
    {"use_after_free_large", "use-after-free", "1000", nullptr, Kind::kAny, nullptr, kAccessViolation, USUAL, QUIET},
    {"writer_crashes_in_text", "write-null", "", "SymInitialize", Kind::kEmergency,
     "the report writer crashed before the text report was complete", kAccessViolation, USUAL, QUIET},
    {"writer_crashes_in_dump", "write-null", "", "MiniDumpWriteDump", Kind::kFull, nullptr, kAccessViolation, USUAL,
     QUIET},
    {"loader_lock_held", "loader-lock", "", nullptr, Kind::kEmergency, "the crashing thread holds the loader lock",
     kAccessViolation, USUAL, QUIET},
    {"loader_lock_held_by_a_second_crash", "loader-lock-second", "", nullptr, Kind::kEmergency,
     "another crashed thread holds the loader lock the full report needs", kAccessViolation, USUAL, QUIET},
    {"two_threads_two_codes", "two-codes", "", nullptr, Kind::kFull, nullptr, 0, USUAL, QUIET},
    {"stack_overflow", "stack-overflow", "", nullptr, Kind::kFull, nullptr, 0xC00000FD, USUAL, QUIET},
    {"stack_guard_failure", "guard-failure", "", nullptr, Kind::kFull, nullptr, kStackBufferOverrun, Folder::kUsual,
     "CrashlogModuleSmashStack", QUIET},
    {"fortified_copy_failure", "fortified-copy", "", nullptr, Kind::kFull, nullptr, kStackBufferOverrun,
     Folder::kUsual, "CrashlogModuleOverrunCopy", QUIET},
    {"folder_is_a_file", "write-null", "", nullptr, Kind::kFull, nullptr, kAccessViolation, Folder::kFileInItsPlace,
     nullptr, During::kNothing, Where::kCurrentDirectory, 0},
    {"folder_outside_the_code_page", "write-null", "", nullptr, Kind::kFull, nullptr, kAccessViolation,
     Folder::kOutsideTheCodePage, nullptr, QUIET},
    {"application_data_outside_the_code_page", "write-null", "", nullptr, Kind::kFull, nullptr, kAccessViolation,
     Folder::kAppDataOutsideTheCodePage, nullptr, QUIET},
    // What the host does while the report is written.
    {"host_unloads_the_module", "unload-during-report", "", nullptr, Kind::kEmergency,
     "the module was being unloaded, holding the loader lock the full report needs", kAccessViolation, USUAL, QUIET},
    {"host_exits_during_the_text", "exit-during-text", "", nullptr, Kind::kEmergency,
     "the process was ended while its crash report was written", kAccessViolation, USUAL, QUIET},
    {"host_exits_during_the_dump", "exit-during-dump", "", nullptr, Kind::kFull, nullptr, kAccessViolation, USUAL,
     QUIET},
    {"host_recovers_then_crashes_on_that_thread", "recover-same", "", nullptr, Kind::kFull, nullptr, kAccessViolation,
     USUAL, During::kNothing, Where::kLog1, 2},
    {"host_recovers_then_crashes_on_another_thread", "recover-other", "", nullptr, Kind::kFull, nullptr,
     kAccessViolation, USUAL, During::kNothing, Where::kLog1, 2},
    {"host_changes_the_current_directory", "directory-loop", "", nullptr, Kind::kFull, nullptr, kAccessViolation,
     USUAL, QUIET},
    {"host_holds_log1_and_log2_open", "write-null", "", nullptr, Kind::kFull, nullptr, kAccessViolation, USUAL,
     During::kHoldsLog1AndLog2, Where::kOwnName, 0},
    {"log1_is_a_folder", "write-null", "", nullptr, Kind::kFull, nullptr, kAccessViolation, USUAL,
     During::kLog1IsAFolder, Where::kOwnName, 0},
    {"report_folder_read_only", "write-null", "", nullptr, Kind::kFull, nullptr, kAccessViolation, USUAL,
     During::kReadOnlyFolder, Where::kCurrentDirectory, 0},
    {"host_suspends_the_writer", "suspend-worker", "", nullptr, Kind::kEmergency,
     "the report writer's thread was suspended by another thread", kAccessViolation, USUAL, QUIET},
    {"host_ends_the_writer", "end-worker", "", nullptr, Kind::kEmergency,
     "the report writer's thread was ended by another thread", kAccessViolation, USUAL, QUIET},
};
#undef USUAL
#undef QUIET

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
