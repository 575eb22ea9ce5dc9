// Looking into the process: libraries loaded by name, the three enumerations with and without
// tool-help, thread contexts, the mini-dump and the release. Systems without a library are
// played by loading a missing or a different library under its name.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crashlog/crashreportwriter.h"
#include "crashlog_test_support.h"

namespace {

// psapi.dll as the "kernel library": no CreateToolhelp32Snapshot, no Thread32First, no
// OpenThread; the process-status fall-backs have to do. Without debug-help too, which would
// only cost time here (registering this program's symbols takes seconds).
const CrashReportWriter::LibraryNames kNoToolHelp = {"psapi.dll", "psapi.dll", "nosuch-dbghelp.dll"};
// None of the three libraries can be loaded, so each list fails with error 126
// (ERROR_MOD_NOT_FOUND).
const CrashReportWriter::LibraryNames kNoInspection = {"nosuch-kernel.dll", "nosuch-psapi.dll", "nosuch-dbghelp.dll"};
// Tool-help and process-status are available but there is no debug-help, so PrepareInspection
// still succeeds while DebugHelpLibrary stays null.
const CrashReportWriter::LibraryNames kNoDebugHelp = {"kernel32.dll", "psapi.dll", "nosuch-dbghelp.dll"};

std::string ExecutablePath() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  return path;
}

// Calls one enumeration member of the writer with a lambda that has no captures, passing the
// vector through the void* context. It returns the entries collected and stores the member's
// return value in *result.
template <typename Entry>
std::vector<Entry> Collect(CrashReportWriter& writer, int (CrashReportWriter::*each)(CrashReportWriter::Visitor<Entry>, void*),
                           int* result) {
  std::vector<Entry> entries;
  *result = (writer.*each)([](CrashReportWriter&, const Entry& entry, void* list) {
    static_cast<std::vector<Entry>*>(list)->push_back(entry);
  }, &entries);
  return entries;
}

DWORD WINAPI WaitForEvent(void* event) {
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 0;
}

// A thread parked on an event for the life of the object.
class ParkedThread {
 public:
  // The event is manual-reset and starts unset. Sleep(20) gives the new thread time to start and
  // block before a test reads its context.
  ParkedThread() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = CreateThread(nullptr, 0, WaitForEvent, event_, 0, &id_);
    Sleep(20);
  }
  // Setting the event lets the thread return. Waiting for it before closing the handles means the
  // test never outlives the thread.
  ~ParkedThread() {
    SetEvent(event_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(event_);
  }
  DWORD Id() const { return id_; }

 private:
  HANDLE event_;
  HANDLE thread_ = nullptr;
  DWORD id_ = 0;
};

// One writer through its whole life: preparing loads the libraries and takes the snapshot the
// enumerations read; releasing unloads what it loaded.
TEST(PrepareInspection, LoadsListsAndReleases) {
  // Other code may already hold these libraries. In that case the unload check at the end cannot
  // be made, so it runs only when neither was loaded before.
  const bool loaded_before = GetModuleHandleA("dbghelp.dll") != nullptr || GetModuleHandleA("psapi.dll") != nullptr;
  CrashReportWriter writer;
  ASSERT_TRUE(writer.PrepareInspection());
  EXPECT_TRUE(writer.HoldsSnapshot());
  EXPECT_NE(writer.DebugHelpLibrary(), nullptr);
  EXPECT_NE(writer.ProcessStatusLibrary(), nullptr);
  // A second call on a writer that is already prepared still reports success.
  EXPECT_TRUE(writer.PrepareInspection());
  int result = 0;

  const std::vector<THREADENTRY32> threads = Collect(writer, &CrashReportWriter::ForEachThread, &result);
  EXPECT_NE(result, 0);
  EXPECT_TRUE(std::any_of(threads.begin(), threads.end(),
                          [](const THREADENTRY32& t) { return t.th32ThreadID == GetCurrentThreadId(); }));
  // The thread list is filtered to this process: the current thread is in it and no thread of
  // another process is.
  for (const THREADENTRY32& t : threads) EXPECT_EQ(t.th32OwnerProcessID, GetCurrentProcessId());

  const std::vector<MODULEENTRY32> modules = Collect(writer, &CrashReportWriter::ForEachModule, &result);
  EXPECT_NE(result, 0);
  const std::string self = ExecutablePath();
  EXPECT_TRUE(std::any_of(modules.begin(), modules.end(), [&](const MODULEENTRY32& m) {
    // An entry must match both the full path and the base address of this executable.
    return self == m.szExePath && m.modBaseAddr == reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
  }));

  const std::vector<PROCESSENTRY32> processes = Collect(writer, &CrashReportWriter::ForEachProcess, &result);
  EXPECT_NE(result, 0);
  EXPECT_TRUE(std::any_of(processes.begin(), processes.end(), [](const PROCESSENTRY32& p) {
    // Process names are compared with the test binary's file name, so renaming that binary breaks
    // this check.
    return p.th32ProcessID == GetCurrentProcessId() && std::string(p.szExeFile) == "crashlog_tests.exe";
  }));

  writer.ReleaseInspection();
  EXPECT_FALSE(writer.HoldsSnapshot());
  EXPECT_EQ(writer.DebugHelpLibrary(), nullptr);
  EXPECT_EQ(writer.ProcessStatusLibrary(), nullptr);
  if (!loaded_before) {
    EXPECT_EQ(GetModuleHandleA("dbghelp.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("psapi.dll"), nullptr);
  }
}

TEST(PrepareInspection, PrefersTheDebugHelpLibraryBesideTheExecutable) {
  // The folder keeps its trailing backslash so a file name can be appended.
  const std::string folder = ExecutablePath().substr(0, ExecutablePath().rfind('\\') + 1);
  char loaded[MAX_PATH] = {};
  {
    // The test module lies beside this program: standing in for a debug-help library shipped
    // with the host, it is taken from there.
    CrashReportWriter writer({"kernel32.dll", "psapi.dll", "crashlog_module.dll"});
    // The return value is not checked here; only the file that was loaded as the debug-help
    // library matters.
    writer.PrepareInspection();
    ASSERT_NE(writer.DebugHelpLibrary(), nullptr);
    GetModuleFileNameA(writer.DebugHelpLibrary(), loaded, sizeof loaded);
    EXPECT_EQ(std::string(loaded), folder + "crashlog_module.dll");
  }
  {
    // Nothing of that name beside the program: the system's search order finds it.
    CrashReportWriter writer({"kernel32.dll", "psapi.dll", "version.dll"});
    writer.PrepareInspection();
    ASSERT_NE(writer.DebugHelpLibrary(), nullptr);
    GetModuleFileNameA(writer.DebugHelpLibrary(), loaded, sizeof loaded);
    EXPECT_NE(std::string(loaded).find("\\system32\\"), std::string::npos) << loaded;
  }
}

TEST(Enumerations, FallBackToTheProcessStatusLibraryWithoutToolHelp) {
  CrashReportWriter writer(kNoToolHelp);
  // With psapi.dll as the kernel library there is no snapshot, so preparing fails. Threads then
  // have no fall-back (empty list, result 0), while modules and processes come from the
  // process-status library.
  EXPECT_FALSE(writer.PrepareInspection());
  int result = 0;

  const std::vector<THREADENTRY32> threads = Collect(writer, &CrashReportWriter::ForEachThread, &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(threads.empty());

  const std::vector<MODULEENTRY32> modules = Collect(writer, &CrashReportWriter::ForEachModule, &result);
  EXPECT_NE(result, 0);
  ASSERT_FALSE(modules.empty());
  // The fall-back lists at most 256 modules.
  EXPECT_LE(modules.size(), 256u);
  const std::string self = ExecutablePath();
  bool found = false;
  for (const MODULEENTRY32& m : modules) {
    // The process-status library gives no reference counts, so both counts are zero.
    EXPECT_EQ(m.GlblcntUsage, 0u);
    EXPECT_EQ(m.ProccntUsage, 0u);
    EXPECT_EQ(m.th32ProcessID, GetCurrentProcessId());
    if (self == m.szExePath) {
      found = true;
      EXPECT_STREQ(m.szModule, "crashlog_tests.exe");
      EXPECT_EQ(m.modBaseAddr, reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr)));
      EXPECT_EQ(m.hModule, GetModuleHandleA(nullptr));
      EXPECT_GT(m.modBaseSize, 0u);
    }
  }
  EXPECT_TRUE(found);

  const std::vector<PROCESSENTRY32> processes = Collect(writer, &CrashReportWriter::ForEachProcess, &result);
  EXPECT_NE(result, 0);
  EXPECT_TRUE(std::any_of(processes.begin(), processes.end(), [](const PROCESSENTRY32& p) {
    return p.th32ProcessID == GetCurrentProcessId() && std::string(p.szExeFile) == "crashlog_tests.exe";
  }));
}

TEST(Enumerations, YieldNothingWithoutEitherLibrary) {
  CrashReportWriter writer(kNoInspection);
  EXPECT_FALSE(writer.PrepareInspection());
  // The result starts at 1 so that each 0 shows the call itself set it.
  int result = 1;
  EXPECT_TRUE(Collect(writer, &CrashReportWriter::ForEachThread, &result).empty());
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Collect(writer, &CrashReportWriter::ForEachModule, &result).empty());
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Collect(writer, &CrashReportWriter::ForEachProcess, &result).empty());
  EXPECT_EQ(result, 0);
}

// A list that cannot be had is no empty list: the section says what failed, with the error.
TEST(ReportWithoutLibraries, WritesWhatItCanAndSaysWhy) {
  TempFolder folder;
  const std::string path = folder / "r.log";
  {
    CrashReportWriter writer(kNoToolHelp);
    // The sections are written without calling PrepareInspection first.
    ASSERT_TRUE(writer.Open(path.c_str()));
    writer.WriteThreads();
    writer.WriteAllThreadStacks();
    writer.WriteModules();
  }
  // No thread list and no thread blocks; the modules listed by the process-status library.
  std::vector<std::string> lines = SplitCrLf(ReadBytes(path));
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[4], "[Threads]");
  EXPECT_EQ(lines[6], "The threads cannot be listed: the process snapshot failed (error 127)");
  EXPECT_EQ(lines[7], "");
  EXPECT_EQ(lines[8], "[Modules]");
  EXPECT_EQ(lines[9], "Reference counts unknown: the process snapshot failed (error 127)");
  EXPECT_EQ(lines[10].rfind("GlobalRefCount", 0), 0u) << lines[10];
  EXPECT_NE(ReadBytes(path).find("crashlog_tests.exe ("), std::string::npos);

  const std::string path2 = folder / "r2.log";
  {
    CrashReportWriter writer(kNoInspection);
    ASSERT_TRUE(writer.Open(path2.c_str()));
    writer.WriteProcessInfo();
    writer.WriteModules();
    writer.WriteThreads();
    writer.WriteSystemInfo();
  }
  lines = SplitCrLf(ReadBytes(path2));
  // Process section without the memory lines; the lists each say that their library is missing.
  ASSERT_GE(lines.size(), 4u + 5u + 4u + 4u);
  EXPECT_EQ(lines[4], "[Process Info]");
  EXPECT_EQ(lines[7], "Version: ");
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[9], "[Modules]");
  EXPECT_EQ(lines[11], "The modules cannot be listed (error 126)");
  EXPECT_EQ(lines[12], "");
  EXPECT_EQ(lines[13], "[Threads]");
  EXPECT_EQ(lines[15], "The threads cannot be listed (error 126)");
  const std::string text = ReadBytes(path2);
  // The task list is searched in the whole text because the system-info lines before it vary from
  // machine to machine.
  EXPECT_NE(text.find("Task List:\r\nThe processes cannot be listed (error 126)\r\n\r\n"), std::string::npos) << text;
}

TEST(ReportWithoutLibraries, CallStackLinesEndInUnknownWithoutDebugHelp) {
  TempFolder folder;
  const std::string path = folder / "r.log";
  {
    CrashReportWriter writer(kNoDebugHelp);
    ASSERT_TRUE(writer.Open(path.c_str()));
    EXPECT_TRUE(writer.PrepareInspection());
    EXPECT_EQ(writer.DebugHelpLibrary(), nullptr);
    writer.WriteAllThreadStacks();
  }
  const std::vector<std::string> lines = SplitCrLf(ReadBytes(path));
  int stack_lines = 0;
  // A stack block starts after a "[ThreadId: " line. The line right after that heading is skipped,
  // and stack lines run until the first blank line.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i - 1].rfind("[ThreadId: ", 0) != 0) continue;
    for (std::size_t j = i + 1; j < lines.size() && !lines[j].empty(); ++j, ++stack_lines) {
      // Each stack line has 40 columns before the module field, at least 20 for the module field
      // and a 13-character tail.
      ASSERT_GE(lines[j].size(), 40u + 20u + 13u) << lines[j];
      EXPECT_EQ(lines[j].substr(lines[j].size() - 13), " | Unknown(0)") << lines[j];
      // No function name: after the module name there is nothing but its padding.
      const std::string module_field = lines[j].substr(40, lines[j].size() - 13 - 40);
      const std::size_t padding = module_field.find(' ');
      if (padding != std::string::npos) {
        EXPECT_EQ(module_field.find_first_not_of(' ', padding), std::string::npos) << lines[j];
      }
    }
  }
  // At least one thread must have produced a stack line, or the checks above would pass without
  // testing anything.
  EXPECT_GT(stack_lines, 0);
}

TEST(CaptureThreadContext, CapturesTheRunningThreadFromItsCallersFrame) {
  CrashReportWriter writer;
  CONTEXT context;
  // The 0xAB fill shows that each field compared below was actually written by the capture.
  std::memset(&context, 0xAB, sizeof context);
  ASSERT_TRUE(writer.CaptureThreadContext(0, &context));
  // Id 0 captures the calling thread as seen from its caller, so Ebp must equal this test
  // function's frame and Esp must lie below it. The writer sets Eax to Eip and clears EFlags and
  // ContextFlags.
  const DWORD frame = static_cast<DWORD>(reinterpret_cast<std::size_t>(__builtin_frame_address(0)));
  EXPECT_EQ(context.Ebp, frame);
  EXPECT_EQ(context.Eax, context.Eip);
  EXPECT_EQ(context.EFlags, 0u);
  EXPECT_EQ(context.ContextFlags, 0u);
  EXPECT_LT(context.Esp, frame);
  EXPECT_NE(context.SegCs, 0u);
  char name[1024] = {};
  DWORD section = 0;
  DWORD offset = 0;
  // The captured Eip must fall inside a section of a loaded module.
  EXPECT_TRUE(CrashReportWriter::FindModuleSection(context.Eip, name, sizeof name, &section, &offset));

  CONTEXT by_id;
  std::memset(&by_id, 0, sizeof by_id);
  // Passing the current thread's own id behaves like passing 0.
  EXPECT_TRUE(writer.CaptureThreadContext(GetCurrentThreadId(), &by_id));
  EXPECT_EQ(by_id.Ebp, frame);
}

TEST(CaptureThreadContext, ReadsAnotherThreadAndLeavesTheOutputOnFailure) {
  ParkedThread parked;
  CrashReportWriter writer(kNoDebugHelp);
  writer.PrepareInspection();
  CONTEXT context;
  std::memset(&context, 0, sizeof context);
  ASSERT_TRUE(writer.CaptureThreadContext(parked.Id(), &context));
  // A context read from another thread carries at least the CONTEXT_FULL flags.
  EXPECT_EQ(context.ContextFlags & CONTEXT_FULL, static_cast<DWORD>(CONTEXT_FULL));
  EXPECT_NE(context.Eip, 0u);
  EXPECT_NE(context.Esp, 0u);

  CONTEXT untouched;
  // The 0x5A fill and its copy show that a failed capture leaves the output byte for byte
  // unchanged.
  std::memset(&untouched, 0x5A, sizeof untouched);
  CONTEXT copy = untouched;
  EXPECT_FALSE(writer.CaptureThreadContext(0xFFFFFFF0, &untouched));
  EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof copy), 0);
  EXPECT_FALSE(writer.CaptureThreadContext(parked.Id(), nullptr));

  // Without OpenThread no other thread can be read.
  CrashReportWriter no_tool_help(kNoToolHelp);
  no_tool_help.PrepareInspection();
  // Without OpenThread another thread cannot be read, but id 0, the running thread, still can.
  EXPECT_FALSE(no_tool_help.CaptureThreadContext(parked.Id(), &untouched));
  EXPECT_TRUE(no_tool_help.CaptureThreadContext(0, &untouched));
}

TEST(WriteMiniDump, CreatesNoFileWithoutDebugHelp) {
  TempFolder folder;
  const std::string path = folder / "log1.dmp";
  CrashReportWriter writer(kNoDebugHelp);
  // Without debug-help the call fails before any file is created, not even an empty one.
  EXPECT_FALSE(writer.WriteMiniDump(path.c_str(), 0, nullptr, 0));
  EXPECT_FALSE(IsFile(path));
}

}  // namespace
