#include "crashlog/crashhandler.h"

#include <shlobj.h>

#include <cstdint>
#include <cstring>

#include "crashlog/crashreport.h"
#include "crashlog/emergencyreport.h"
#include "crashlog/moduletable.h"
#include "crashlog/rawstack.h"
#include "platform/handles.h"
#include "platform/pathtext.h"
#include "text/mbtext.h"

std::atomic<CrashHandler*> ActiveCrashHandler{nullptr};

namespace {

// xor eax, eax; ret 4: SetUnhandledExceptionFilter then returns null and changes nothing.
const unsigned char kFilterPatch[5] = {0x33, 0xC0, 0xC2, 0x04, 0x00};
constexpr DWORD kParkPollMs = 10;
constexpr DWORD kLeaveWithinMs = 1000;

// The crashing thread whose report runs (0: none; kUnloading: the module is being unloaded and
// takes no report). An atomic, not a lock: a thread that crashed holding any lock must not stop
// another's report. A report that returns to the system or to the host gives it back.
constexpr DWORD kUnloading = 0xFFFFFFFF;
std::atomic<DWORD> g_reporting_thread{0};
// The code of the crash being reported: the process ends with it.
std::atomic<DWORD> g_reported_code{0};
// Reports this process wrote, and how many it may write: "NumberOfLogFiles", so that a host
// that crashes and recovers over and over cannot rotate its first report away.
std::atomic<unsigned long> g_reports_written{0};
std::atomic<unsigned long> g_report_limit{1};
// A thread that waited for another's report, when that report returned: the system ends the
// process within moments; a host that recovered does not, and the waiting thread's crash is
// then reported in turn.
constexpr DWORD kRecoveredAfterMs = 3000;
// Threads waiting so inside this module's code: an unload lets them go before the code goes.
std::atomic<long> g_waiting{0};

// The crash being reported, copied from the crashed thread's stack: should that thread be ended
// during the report (the host exits), the module's unload still has what it needs to report it.
EXCEPTION_RECORD g_crash_record;
CONTEXT g_crash_context;
EXCEPTION_POINTERS g_crash_pointers;
DWORD g_crash_stack_base = 0;

// Filled once (normally by the constructor, under the loader lock), then only read. The state
// (0 empty, 1 being written, 2 ready) publishes the text: a thread that sees 2 sees the whole name.
char g_application_name[MAX_PATH];
std::atomic<int> g_application_name_state{0};

// The first code bytes of a module's SetUnhandledExceptionFilter, which the lock patches.
unsigned char* FilterEntry(const char* module_name) {
  HMODULE module = GetModuleHandleA(module_name);
  if (module == nullptr) return nullptr;
  auto* const entry = FindFunction<decltype(::SetUnhandledExceptionFilter)>(module, "SetUnhandledExceptionFilter");
  if (entry == nullptr) return nullptr;
  unsigned char* code = reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(entry));
  return IsBadReadPtr(code, sizeof kFilterPatch) ? nullptr : code;
}

// Patches one entry, or puts its saved bytes back: each only when the bytes found there are
// the ones expected, so another copy of the handler or a later hook is never overwritten.
void LockEntry(unsigned char* entry, unsigned char* saved, bool* patched, bool restore) {
  if (entry == nullptr) return;
  unsigned char bytes[sizeof kFilterPatch];
  if (restore) {
    if (!*patched || std::memcmp(entry, kFilterPatch, sizeof kFilterPatch) != 0) return;
    std::memcpy(bytes, saved, sizeof bytes);
  } else {
    // Patched already: another copy of this handler holds the lock and will undo it.
    if (*patched || std::memcmp(entry, kFilterPatch, sizeof kFilterPatch) == 0) return;
    std::memcpy(saved, entry, sizeof kFilterPatch);
    std::memcpy(bytes, kFilterPatch, sizeof bytes);
  }
  DWORD old_protection = 0;
  if (!VirtualProtect(entry, sizeof bytes, PAGE_EXECUTE_READWRITE, &old_protection)) return;
  if (!IsBadWritePtr(entry, sizeof bytes)) {
    std::memcpy(entry, bytes, sizeof bytes);
    FlushInstructionCache(GetCurrentProcess(), entry, sizeof bytes);
    *patched = !restore;
  }
  VirtualProtect(entry, sizeof bytes, old_protection, &old_protection);
}

// Whether a filter's code is still there to be called: inside a loaded module, or in committed
// executable memory of no module (generated code). A filter whose module was unloaded is not.
bool FilterCodeIsLoaded(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  const auto* code = reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(filter));
  HMODULE module = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         code, &module)) {
    return true;
  }
  MEMORY_BASIC_INFORMATION region;
  std::memset(&region, 0, sizeof region);
  if (VirtualQuery(code, &region, sizeof region) == 0 || region.State != MEM_COMMIT) return false;
  const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return (region.Protect & executable) != 0;
}

DWORD ExceptionCode(const EXCEPTION_POINTERS* pointers) {
  return (pointers != nullptr && pointers->ExceptionRecord != nullptr) ? pointers->ExceptionRecord->ExceptionCode
                                                                       : 0;
}

// Ends the process with the code, as the system would end it after the crash; never returns.
[[noreturn]] void EndProcess(DWORD code) {
  TerminateProcess(GetCurrentProcess(), code);
  for (;;) Sleep(INFINITE);
}

void KeepCrash(const EXCEPTION_POINTERS* pointers) {
  std::memset(&g_crash_record, 0, sizeof g_crash_record);
  std::memset(&g_crash_context, 0, sizeof g_crash_context);
  g_crash_pointers.ExceptionRecord = nullptr;
  g_crash_pointers.ContextRecord = nullptr;
  if (pointers != nullptr && pointers->ExceptionRecord != nullptr) {
    std::memcpy(&g_crash_record, pointers->ExceptionRecord, sizeof g_crash_record);
    g_crash_record.ExceptionRecord = nullptr;  // the chain stays on the crashed thread's stack
    g_crash_pointers.ExceptionRecord = &g_crash_record;
  }
  if (pointers != nullptr && pointers->ContextRecord != nullptr) {
    std::memcpy(&g_crash_context, pointers->ContextRecord, sizeof g_crash_context);
    g_crash_pointers.ContextRecord = &g_crash_context;
  }
  g_crash_stack_base = CurrentThreadStackBase();
}

// Whether the thread is still there: the system is asked, as a thread ended by someone else
// (ExitProcess ends every other thread before the modules are unloaded) tells nobody.
bool ThreadRuns(DWORD thread_id) {
  KernelHandle thread(OpenThread(SYNCHRONIZE, FALSE, thread_id));
  return thread.IsOpen() && WaitForSingleObject(thread.Get(), 0) == WAIT_TIMEOUT;
}

std::size_t WideLength(const wchar_t* text) {
  std::size_t length = 0;
  while (text != nullptr && text[length] != 0) ++length;
  return length;
}

// AppendPathComponent in UTF-16 into a fixed buffer. False when it does not fit.
bool AppendWideComponent(wchar_t* path, std::size_t chars, const wchar_t* component) {
  if (!(component[0] == L'\\' && component[1] == L'\\')) {
    while (*component == L'\\') ++component;
  }
  if (*component == 0) return true;
  const bool qualified = (component[0] == L'\\' && component[1] == L'\\') ||
                         (((component[0] | 0x20) >= L'a' && (component[0] | 0x20) <= L'z') && component[1] == L':');
  std::size_t length = WideLength(path);
  if (qualified || length == 0) length = 0;
  const bool separator = length > 0 && path[length - 1] != L'\\';
  const std::size_t added = WideLength(component);
  if (length + (separator ? 1 : 0) + added + 1 > chars) return false;
  if (separator) path[length++] = L'\\';
  std::memcpy(path + length, component, (added + 1) * sizeof(wchar_t));
  return true;
}

}  // namespace

// Runs as a static object of the module, before DllMain, with the loader lock held: it registers
// the filter, writes the patch, and asks the shell for the application-data folder, which loads
// and runs code of other modules under that lock (as every module's static constructors may).
CrashHandler::CrashHandler() noexcept {
  std::memset(report_folder_, 0, sizeof report_folder_);
  std::memset(saved_entry_, 0, sizeof saved_entry_);
  std::memset(saved_base_entry_, 0, sizeof saved_base_entry_);
  previous_filter_ = SetUnhandledExceptionFilter(CrashFilter);
  ActiveCrashHandler.store(this);
  LockFilter(false);

  // CSIDL_FLAG_CREATE: a fresh profile gets its application-data folder made here.
  char app_data[MAX_PATH];
  std::memset(app_data, 0, sizeof app_data);
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, app_data))) {
    std::memset(app_data, 0, sizeof app_data);
  }
  app_data[sizeof app_data - 1] = '\0';
  ComposeReportFolder(app_data, GetApplicationName(), report_folder_, sizeof report_folder_);
  // The folder the reports go into, in UTF-16, so that a profile the ANSI code page cannot
  // spell still gets its reports in the right place.
  std::memset(report_folder_wide_, 0, sizeof report_folder_wide_);
  wchar_t wide_app_data[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, wide_app_data))) {
    std::memset(wide_app_data, 0, sizeof wide_app_data);
  }
  wide_app_data[MAX_PATH - 1] = 0;
  wchar_t wide_name[MAX_PATH] = {};
  GetApplicationNameW(wide_name, MAX_PATH);
  ComposeReportFolderW(wide_app_data, wide_name, report_folder_wide_, kReportPathSize);

  // What a crash must not have to do itself, made now: the worker and its libraries, the
  // module table and the emergency report's folder and options.
  worker_.Start();
  g_report_limit.store(ReadNumberOfReports());
  StartModuleTable(worker_.ProcessStatusLibrary());
  PrepareEmergencyReport(report_folder_wide_);
}

CrashHandler::~CrashHandler() {
  LockFilter(true);
  // The filter from before goes back even when it was none: this module's filter must not
  // outlive its code. Nor may a filter whose own module was unloaded meanwhile (it could not
  // take itself back while the lock held): none is registered then. A filter someone else
  // registered meanwhile (possible only when the patch could not be applied) is left in place.
  LPTOP_LEVEL_EXCEPTION_FILTER restore = previous_filter_;
  if (restore != nullptr && !FilterCodeIsLoaded(restore)) restore = nullptr;
  LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(restore);
  if (current != CrashFilter && current != nullptr) SetUnhandledExceptionFilter(current);
  // A report running on another thread uses this module's code, events and worker: none of it
  // may go while it runs. The unload holds the loader lock, which the full report needs, so the
  // report is told to give up the full report; the crashed thread then writes the emergency
  // report and ends the process, which ends this wait too. A crashed thread that is gone (the
  // host exited: ExitProcess ends every other thread before it unloads the modules) cannot: the
  // report is finished here, and the process ends with the crash's code.
  DWORD claimed = 0;
  if (g_reporting_thread.compare_exchange_strong(claimed, kUnloading)) {
    // Threads that waited for a report that returned to a host leave the module's code first.
    const DWORD start = GetTickCount();
    while (g_waiting.load() > 0 && GetTickCount() - start < kLeaveWithinMs) Sleep(kParkPollMs);
  } else if (claimed != kUnloading) {
    if (ThreadRuns(claimed)) {
      worker_.Abandon("the module was being unloaded, holding the loader lock the full report needs");
      const DWORD start = GetTickCount();
      while (GetTickCount() - start < kCrashReportTimeoutMs && g_reporting_thread.load() == claimed &&
             ThreadRuns(claimed)) {
        Sleep(kParkPollMs);
      }
    }
    if (g_reporting_thread.load() == claimed && !ThreadRuns(claimed)) {
      worker_.Stop();
      ReportFileState* state = worker_.FileState();
      // A text the worker completed and named is the report; otherwise the text goes on (or
      // begins) here.
      if (!(state->complete.load() && state->file.load() == nullptr)) {
        WriteEmergencyReport(&g_crash_pointers, claimed, g_crash_stack_base,
                             "the process was ended while its crash report was written", state);
      }
      CommitDumpFile(state, false);
      EndProcess(g_reported_code.load());
    }
  }
  CrashHandler* self = this;
  ActiveCrashHandler.compare_exchange_strong(self, nullptr);
  StopModuleTable();
  worker_.Stop();
}

// kernel32's entry, and KernelBase's where kernel32 forwards to it (current Windows and Wine):
// a caller that goes to KernelBase directly is held off too.
void CrashHandler::LockFilter(bool restore) noexcept {
  unsigned char* kernel_entry = FilterEntry("kernel32.dll");
  unsigned char* base_entry = FilterEntry("kernelbase.dll");
  if (base_entry == kernel_entry) base_entry = nullptr;
  LockEntry(kernel_entry, saved_entry_, &entry_patched_, restore);
  LockEntry(base_entry, saved_base_entry_, &base_entry_patched_, restore);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
  CrashHandler* handler = ActiveCrashHandler.load();
  if (handler == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  return HandleCrash(handler, pointers);
}

bool HoldsLoaderLock(DWORD thread_id) noexcept {
  static_assert(sizeof(void*) == 4, "the PEB offset below is the 32-bit one");
  // PEB.LoaderLock: the loader's critical section, at offset 0xA0 of the 32-bit PEB (Windows
  // and Wine alike).
  const BYTE* peb = nullptr;
  __asm__("movl %%fs:0x30, %0" : "=r"(peb));  // TEB.ProcessEnvironmentBlock
  if (peb == nullptr || IsBadReadPtr(peb + 0xA0, sizeof(void*))) return false;
  const RTL_CRITICAL_SECTION* lock = *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(peb + 0xA0);
  if (lock == nullptr || IsBadReadPtr(lock, sizeof *lock)) return false;
  return lock->RecursionCount > 0 &&
         static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(lock->OwningThread)) == thread_id;
}

LONG HandleCrash(CrashHandler* handler, EXCEPTION_POINTERS* pointers) noexcept {
  const DWORD self = GetCurrentThreadId();
  const DWORD code = ExceptionCode(pointers);
  // The report itself crashed on the worker: the waiting thread takes over.
  if (handler != nullptr && self == handler->Worker().ThreadId()) handler->Worker().Failed();
  // Crashed again while writing its own (emergency) report: the first crash is the one reported.
  if (self == g_reporting_thread.load()) EndProcess(g_reported_code.load());
  // Asked before the claim: a thread that holds the loader lock must never wait for a report
  // that needs it.
  const bool holds_loader_lock = HoldsLoaderLock(self);
  for (;;) {
    DWORD claimed = 0;
    if (g_reporting_thread.compare_exchange_strong(claimed, self)) break;
    if (claimed == kUnloading) return EXCEPTION_CONTINUE_SEARCH;
    // Another thread's report runs. Returning would let the system end the process first, with
    // this thread's code, maybe before that report is complete; writing a second report at the
    // same time would mix the two. So this thread waits. A thread that holds the loader lock
    // cuts the report short (the reporting thread then ends the process), and should that
    // report return first, ends the process itself: the system's handling on the reporting
    // thread may need the lock it holds.
    if (holds_loader_lock && handler != nullptr) {
      handler->Worker().Abandon("another crashed thread holds the loader lock the full report needs");
      while (g_reporting_thread.load() == claimed) Sleep(kParkPollMs);
      EndProcess(g_reported_code.load());
    }
    g_waiting.fetch_add(1);
    while (g_reporting_thread.load() == claimed) Sleep(kParkPollMs);
    // The report returned. Had it returned to the system, the process ends during this wait;
    // a host that recovered from it carries on, and this crash is reported in turn (or, should
    // the host unload the module meanwhile, goes to the system unreported).
    for (DWORD waited = 0; waited < kRecoveredAfterMs && g_reporting_thread.load() != kUnloading;
         waited += kParkPollMs) {
      Sleep(kParkPollMs);
    }
    g_waiting.fetch_sub(1);
  }
  g_reported_code.store(code);
  // A process that has written all the reports it may (a host that recovered from each) keeps
  // them: this crash goes to the system's handling, or to the host, unreported.
  if (handler == nullptr || g_reports_written.load() >= g_report_limit.load()) {
    if (code == EXCEPTION_STACK_OVERFLOW) EndProcess(code);
    g_reporting_thread.store(0);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  KeepCrash(pointers);
  handler->Worker().FileState()->complete.store(false);
  ReportOutcome outcome;
  if (holds_loader_lock) {
    outcome.emergency_reason = "the crashing thread holds the loader lock";
  } else {
    outcome = handler->Worker().Write(handler->ReportFolderW(), pointers, self, CurrentThreadStackBase());
    g_report_limit.store(handler->Worker().NumberOfReports());
  }
  g_reports_written.fetch_add(1);
  ReportFileState* state = handler->Worker().FileState();
  if (outcome.emergency_reason != nullptr) {
    WriteEmergencyReport(pointers, self, 0, outcome.emergency_reason, state);
    CommitDumpFile(state, false);
    EndProcess(code);
  }
  // A worker that had to be ended may have died holding the heap's or the loader's lock, which
  // the system's handling takes: it would hang. After a stack overflow the system's handling has
  // too little stack left to run on (under Wine it overflows again and hangs for good).
  if (outcome.writer_ended || code == EXCEPTION_STACK_OVERFLOW) {
    CommitDumpFile(state, false);
    EndProcess(code);
  }
  // Back to the system, which ends the process, or to a host that handles the exception itself
  // and carries on: its next crash is reported too.
  g_reporting_thread.store(0);
  return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI CrashReportThread(void* parameter) {
  const CrashThreadParams* params = static_cast<const CrashThreadParams*>(parameter);
  if (params != nullptr && params->handler != nullptr) {
    WriteCrashReport(params->handler->ReportFolderW(), params->pointers, params->thread_id);
  }
  return 0;
}

void ApplicationNameFromEnvironment(const char* executable_path, char* name, std::size_t size) noexcept {
  if (name == nullptr || size == 0) return;
  std::memset(name, 0, size);
  const char* file = executable_path != nullptr ? executable_path : "";
  if (const char* backslash = MbFindLastChar(file, '\\')) {
    file = backslash + 1;
  } else if (const char* slash = MbFindLastChar(file, '/')) {
    file = slash + 1;
  }
  const DWORD length = (*file != '\0') ? GetEnvironmentVariableA(file, name, static_cast<DWORD>(size)) : 0;
  // A value that does not fit comes back as its size, the buffer undefined: it counts as unset.
  if (length == 0 || length >= size) {
    std::memset(name, 0, size);
    BoundedCopy(name, "Brisola", size);
  }
}

const char* GetApplicationName() noexcept {
  if (g_application_name_state.load(std::memory_order_acquire) == 2) return g_application_name;
  char path[MAX_PATH];
  std::memset(path, 0, sizeof path);
  // A path that fills the buffer was cut (and XP leaves it unterminated): no name to look up.
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) std::memset(path, 0, sizeof path);
  char name[MAX_PATH];
  ApplicationNameFromEnvironment(path, name, sizeof name);
  // One writer; a racing first caller waits the few instructions of the copy.
  int empty = 0;
  if (g_application_name_state.compare_exchange_strong(empty, 1, std::memory_order_acquire)) {
    std::memcpy(g_application_name, name, sizeof g_application_name);
    g_application_name_state.store(2, std::memory_order_release);
  } else {
    while (g_application_name_state.load(std::memory_order_acquire) != 2) Sleep(0);
  }
  return g_application_name;
}

void AppendPathComponent(ByteString& path, const char* component) {
  if (component == nullptr) return;
  if (!(component[0] == '\\' && component[1] == '\\')) {
    while (*component == '\\') ++component;
  }
  if (*component == '\0') return;
  if (HasDriveOrUncPrefix(component) || path.IsEmpty()) {
    path.Assign(component);
    return;
  }
  if (!EndsWithBackslash(path.CStr())) path.Append('\\');
  path.Append(component);
}

void ComposeReportFolder(const char* app_data, const char* application_name, char* folder,
                         std::size_t size) noexcept {
  if (folder == nullptr || size == 0) return;
  ByteString path(app_data);
  AppendPathComponent(path, "Zell");
  AppendPathComponent(path, application_name);
  if (!EndsWithBackslash(path.CStr())) path.Append('\\');
  std::memset(folder, 0, size);
  BoundedCopy(folder, path.CStr(), size);
}

void GetApplicationNameW(wchar_t* name, std::size_t chars) noexcept {
  if (name == nullptr || chars == 0) return;
  std::memset(name, 0, chars * sizeof(wchar_t));
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const wchar_t* file = (length > 0 && length < MAX_PATH) ? path : L"";
  for (const wchar_t* p = file; *p != 0; ++p) {
    if (*p == L'\\') file = p + 1;
  }
  if (file == path) {
    for (const wchar_t* p = path; *p != 0; ++p) {
      if (*p == L'/') file = p + 1;
    }
  }
  const DWORD found = (*file != 0) ? GetEnvironmentVariableW(file, name, static_cast<DWORD>(chars)) : 0;
  if (found == 0 || found >= chars) {
    std::memset(name, 0, chars * sizeof(wchar_t));
    std::memcpy(name, L"Brisola", chars >= 8 ? sizeof(L"Brisola") : 0);
  }
}

void ComposeReportFolderW(const wchar_t* app_data, const wchar_t* application_name, wchar_t* folder,
                          std::size_t chars) noexcept {
  if (folder == nullptr || chars == 0) return;
  std::memset(folder, 0, chars * sizeof(wchar_t));
  const bool fits = AppendWideComponent(folder, chars, app_data != nullptr ? app_data : L"") &&
                    AppendWideComponent(folder, chars, L"Zell") &&
                    AppendWideComponent(folder, chars, application_name != nullptr ? application_name : L"");
  const std::size_t length = WideLength(folder);
  if (!fits || (length > 0 && folder[length - 1] != L'\\' && length + 2 > chars)) {
    std::memset(folder, 0, chars * sizeof(wchar_t));
    return;
  }
  if (length > 0 && folder[length - 1] != L'\\') {
    folder[length] = L'\\';
    folder[length + 1] = 0;
  }
}
