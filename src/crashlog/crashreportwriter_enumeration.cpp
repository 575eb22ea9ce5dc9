// Loading the inspection libraries, the thread, module and process enumerations with their
// process-status fall-backs, thread contexts, the mini-dump and the release.
#include "crashlog/crashreportwriter.h"

#include <dbghelp.h>
#include <psapi.h>

#include <cstddef>
#include <cstring>

#include "text/mbtext.h"

// Loads the tool-help, process-status and debug-help libraries, takes one snapshot of the process
// and starts the symbol engine, and lists threads, modules and processes through visitors.
// PrepareInspection does the loading, then registers every module through ForEachModule. Without a
// snapshot, the enumerations fall back to the process-status library. Each failure leaves its
// reason in listing_error_ or snapshot_error_ for the sections to print. CaptureThreadContext
// reads registers for the stack walk, the mini-dump functions go through the same prepared
// debug-help library, and ReleaseInspection undoes the preparation in reverse: modules
// unregistered while the snapshot and library still exist, then the snapshot and libraries
// dropped.
static_assert(sizeof(THREADENTRY32) == 28, "THREADENTRY32 is 28 bytes");
static_assert(sizeof(MODULEENTRY32) == 548, "MODULEENTRY32 is 548 bytes (ANSI)");
static_assert(sizeof(PROCESSENTRY32) == 296, "PROCESSENTRY32 is 296 bytes (ANSI)");
// The inline assembly in CaptureThreadContext writes at offsetof positions of this layout, and the
// header's stack cost counts on this size.
static_assert(sizeof(CONTEXT) == 716, "the 32-bit x86 CONTEXT is 716 bytes");
static_assert(sizeof(MODULEINFO) == 12, "MODULEINFO is 12 bytes");

const CrashReportWriter::LibraryNames CrashReportWriter::kSystemLibraries = {
    "kernel32.dll", "psapi.dll", "dbghelp.dll"};

namespace {

// One snapshot serves all three enumerations, so threads, modules and processes are listed from
// the same moment.
constexpr DWORD kSnapshotFlags = TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD | TH32CS_SNAPMODULE;
// These options are OR-ed onto whatever the engine already has, so no option set elsewhere is
// lost.
constexpr DWORD kExtraSymbolOptions = SYMOPT_LOAD_LINES | SYMOPT_OMAP_FIND_NEAREST;
constexpr DWORD kMaxListed = 256;  // modules and processes of the process-status fall-backs

// Visitor for ForEachModule during PrepareInspection. The function is looked up again for each
// module, so a library without SymLoadModule simply registers nothing. The base address is cut to
// a DWORD, which fits the 32-bit process the static_asserts pin down.
void RegisterModule(CrashReportWriter& writer, const MODULEENTRY32& module, void*) {
  auto load = FindFunction<decltype(::SymLoadModule)>(writer.DebugHelpLibrary(), "SymLoadModule");
  if (load == nullptr) return;
  load(GetCurrentProcess(), nullptr, module.szExePath, module.szModule,
       static_cast<DWORD>(reinterpret_cast<std::size_t>(module.modBaseAddr)), module.modBaseSize);
}

// Mirror of RegisterModule for ReleaseInspection: modules are found by the same base address they
// were loaded at.
void UnregisterModule(CrashReportWriter& writer, const MODULEENTRY32& module, void*) {
  auto unload =
      FindFunction<decltype(::SymUnloadModule)>(writer.DebugHelpLibrary(), "SymUnloadModule");
  if (unload == nullptr) return;
  unload(GetCurrentProcess(), static_cast<DWORD>(reinterpret_cast<std::size_t>(module.modBaseAddr)));
}

// The calling thread's last error, or fallback where a failed call set none.
DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = GetLastError();
  // A failed call may leave the last error at 0; the caller cleared it first, so 0 here means the
  // call gave no reason and the fallback stands in.
  return error != 0 ? error : fallback;
}

// Tool-help enumeration over the held snapshot: First, then Next until it fails, the size
// field set again before every call. Returns the first call's result; when it fails, *error
// says why.
template <typename Entry>
int WalkSnapshot(CrashReportWriter& writer, HANDLE snapshot, HMODULE kernel, const char* first_name,
                 const char* next_name, bool (*wanted)(const Entry&, DWORD),
                 CrashReportWriter::Visitor<Entry> visitor, void* context, DWORD* error) {
  using Step = BOOL WINAPI(HANDLE, Entry*);
  Step* first = FindFunction<Step>(kernel, first_name);
  Step* next = FindFunction<Step>(kernel, next_name);
  // A missing snapshot or missing First/Next function looks the same to the caller:
  // ERROR_PROC_NOT_FOUND, nothing visited.
  if (snapshot == nullptr || first == nullptr || next == nullptr) {
    *error = ERROR_PROC_NOT_FOUND;
    return 0;
  }
  const DWORD process_id = GetCurrentProcessId();
  Entry entry;
  // Zeroed so that fields a given First/Next does not fill read as 0, not stack garbage.
  std::memset(&entry, 0, sizeof entry);
  entry.dwSize = sizeof entry;
  // Cleared so that LastErrorOr can tell a failure with a reason from one without.
  SetLastError(0);
  const BOOL started = first(snapshot, &entry);
  if (!started) {
    *error = LastErrorOr(ERROR_NO_MORE_FILES);
    return 0;
  }
  BOOL more = started;
  while (more) {
    // wanted is null for modules and processes. For threads it is OwnedByProcess, because a
    // tool-help thread list holds the threads of every process, not only this one.
    if (wanted == nullptr || wanted(entry, process_id)) visitor(writer, entry, context);
    entry.dwSize = sizeof entry;
    more = next(snapshot, &entry);
  }
  // Only the first call's result is returned. A Next that fails with an error just ends the walk,
  // so a non-zero result means at least one entry was visited.
  return started;
}

bool OwnedByProcess(const THREADENTRY32& entry, DWORD process_id) {
  return entry.th32OwnerProcessID == process_id;
}

}  // namespace

HMODULE LoadDebugHelpLibrary(const char* file_name) noexcept {
  if (file_name == nullptr) return nullptr;
  // A debug-help library shipped beside the executable wins over the system's.
  char path[1024] = {};
  // The size passed is one short of the buffer, so the zeroed last byte always terminates a
  // truncated path.
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path - 1);
  char* last_separator = (length > 0) ? const_cast<char*>(MbFindLastChar(path, '\\')) : nullptr;
  if (last_separator != nullptr) {
    last_separator[1] = '\0';
    BoundedAppend(path, file_name, sizeof path);
    if (HMODULE beside = LoadLibraryA(path)) return beside;
  }
  return LoadLibraryA(file_name);
}

// No library is loaded here; everything waits for PrepareInspection, so a writer that only writes
// lines costs nothing more.
CrashReportWriter::CrashReportWriter(const LibraryNames& names) noexcept : names_(names) {}

CrashReportWriter::~CrashReportWriter() { Close(); }

// The path is kept for the SymInitialize of a later PrepareInspection. An engine already loaded
// gets it at once.
void CrashReportWriter::SetSymbolSearchPath(const char* path) noexcept {
  symbol_search_path_ = path;
  auto set_path = FindFunction<decltype(::SymSetSearchPath)>(debug_help_.Get(), "SymSetSearchPath");
  if (set_path != nullptr) set_path(GetCurrentProcess(), path);
}

bool CrashReportWriter::PrepareInspection() noexcept {
  // Each library missing is loaded again on every call, even when a snapshot is already held; the
  // early return comes only after this.
  if (!kernel_.IsOpen()) kernel_.Load(names_.kernel);
  if (!process_status_.IsOpen()) process_status_.Load(names_.process_status);
  if (!debug_help_.IsOpen()) debug_help_.Reset(LoadDebugHelpLibrary(names_.debug_help));
  if (snapshot_.IsOpen()) return true;
  // Without tool-help neither the snapshot nor OpenThread is reachable. The debug-help library
  // stays loaded but the symbol engine is not started.
  if (!kernel_.IsOpen()) return false;

  auto snapshot = FindFunction<decltype(::CreateToolhelp32Snapshot)>(kernel_.Get(),
                                                                      "CreateToolhelp32Snapshot");
  // A failed snapshot counts as none: the process-status lists stand in for it.
  SetLastError(0);
  if (snapshot != nullptr) snapshot_.Reset(snapshot(kSnapshotFlags, GetCurrentProcessId()));
  // Three cases: 0 when the snapshot is taken, ERROR_PROC_NOT_FOUND when the function is missing,
  // otherwise the reason it failed (ERROR_GEN_FAILURE when none was set).
  snapshot_error_ = snapshot == nullptr ? ERROR_PROC_NOT_FOUND : snapshot_.IsOpen() ? 0 : LastErrorOr(ERROR_GEN_FAILURE);
  if (!debug_help_.IsOpen()) return snapshot_.IsOpen();

  HMODULE debug_help = debug_help_.Get();
  // The FALSE leaves module loading to RegisterModule below, which takes its list from the
  // snapshot, or from the process-status library when the snapshot failed.
  if (auto initialize = FindFunction<decltype(::SymInitialize)>(debug_help, "SymInitialize")) {
    initialize(GetCurrentProcess(), symbol_search_path_, FALSE);
  }
  if (auto get_options = FindFunction<decltype(::SymGetOptions)>(debug_help, "SymGetOptions")) {
    if (auto set_options = FindFunction<decltype(::SymSetOptions)>(debug_help, "SymSetOptions")) {
      set_options(get_options() | kExtraSymbolOptions);
    }
  }
  // Registration runs only on a call that found no snapshot held, so a call after a successful one
  // does not register modules twice.
  ForEachModule(RegisterModule, nullptr);
  return snapshot_.IsOpen();
}

int CrashReportWriter::ForEachThread(Visitor<THREADENTRY32> visitor, void* context) noexcept {
  if (visitor == nullptr) return 0;
  // Only the snapshot lists threads.
  if (!snapshot_.IsOpen()) {
    // Without tool-help the reason is the missing library; with it, the threads are missing
    // because the snapshot failed, and its error is repeated.
    listing_error_ = kernel_.IsOpen() ? snapshot_error_ : ERROR_MOD_NOT_FOUND;
    return 0;
  }
  return WalkSnapshot<THREADENTRY32>(*this, snapshot_.Get(), kernel_.Get(), "Thread32First",
                                     "Thread32Next", OwnedByProcess, visitor, context, &listing_error_);
}

int CrashReportWriter::ForEachModule(Visitor<MODULEENTRY32> visitor, void* context) noexcept {
  if (visitor == nullptr) return 0;
  if (snapshot_.IsOpen()) {
    return WalkSnapshot<MODULEENTRY32>(*this, snapshot_.Get(), kernel_.Get(), "Module32First",
                                       "Module32Next", nullptr, visitor, context, &listing_error_);
  }
  HMODULE psapi = process_status_.Get();
  // The fall-back needs the process-status library. Missing library and missing function give
  // different errors so the report can say which.
  auto enumerate = FindFunction<decltype(::EnumProcessModules)>(psapi, "EnumProcessModules");
  if (enumerate == nullptr) {
    listing_error_ = psapi != nullptr ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND;
    return 0;
  }
  HMODULE modules[kMaxListed] = {};
  DWORD bytes = 0;
  SetLastError(0);
  const BOOL listed = enumerate(GetCurrentProcess(), modules, sizeof modules, &bytes);
  if (!listed) {
    listing_error_ = LastErrorOr(ERROR_GEN_FAILURE);
    return 0;
  }
  auto base_name = FindFunction<decltype(::GetModuleBaseNameA)>(psapi, "GetModuleBaseNameA");
  auto information = FindFunction<decltype(::GetModuleInformation)>(psapi, "GetModuleInformation");
  // bytes counts every module, even those beyond the array. Example: 300 modules report 1,200
  // bytes, giving 300, and the cap keeps the loop inside the 256 handles.
  DWORD count = bytes / sizeof(HMODULE);
  if (count > kMaxListed) count = kMaxListed;
  for (DWORD i = 0; i < count; ++i) {
    MODULEENTRY32 entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    entry.th32ProcessID = GetCurrentProcessId();
    entry.hModule = modules[i];
    // Each entry is rebuilt from the handle. GlblcntUsage and ProccntUsage stay 0 from the memset,
    // which is what the header means by usage counts 0.
    GetModuleFileNameA(modules[i], entry.szExePath, sizeof entry.szExePath);
    entry.szExePath[sizeof entry.szExePath - 1] = '\0';  // XP leaves a full buffer unterminated
    if (base_name != nullptr) {
      // One byte short of the field, so the memset's zero always terminates the base name.
      base_name(GetCurrentProcess(), modules[i], entry.szModule, sizeof entry.szModule - 1);
    }
    MODULEINFO info;
    std::memset(&info, 0, sizeof info);
    // When GetModuleInformation is missing or fails, base and size stay 0 and the module is still
    // listed.
    if (information != nullptr && information(GetCurrentProcess(), modules[i], &info, sizeof info)) {
      entry.modBaseAddr = static_cast<BYTE*>(info.lpBaseOfDll);
      entry.modBaseSize = info.SizeOfImage;
    }
    visitor(*this, entry, context);
  }
  return listed;
}

int CrashReportWriter::ForEachProcess(Visitor<PROCESSENTRY32> visitor, void* context) noexcept {
  if (visitor == nullptr) return 0;
  if (snapshot_.IsOpen()) {
    return WalkSnapshot<PROCESSENTRY32>(*this, snapshot_.Get(), kernel_.Get(), "Process32First",
                                        "Process32Next", nullptr, visitor, context, &listing_error_);
  }
  HMODULE psapi = process_status_.Get();
  auto enumerate = FindFunction<decltype(::EnumProcesses)>(psapi, "EnumProcesses");
  if (enumerate == nullptr) {
    listing_error_ = psapi != nullptr ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND;
    return 0;
  }
  DWORD processes[kMaxListed] = {};
  DWORD bytes = 0;
  SetLastError(0);
  const BOOL listed = enumerate(processes, sizeof processes, &bytes);
  if (!listed) {
    listing_error_ = LastErrorOr(ERROR_GEN_FAILURE);
    return 0;
  }
  auto modules = FindFunction<decltype(::EnumProcessModules)>(psapi, "EnumProcessModules");
  auto base_name = FindFunction<decltype(::GetModuleBaseNameA)>(psapi, "GetModuleBaseNameA");
  // Same cap as the module fall-back: bytes may cover more processes than the 256 ids returned.
  DWORD count = bytes / sizeof(DWORD);
  if (count > kMaxListed) count = kMaxListed;
  for (DWORD i = 0; i < count; ++i) {
    PROCESSENTRY32 entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    entry.th32ProcessID = processes[i];
    // A process that denies query or read access gives a closed handle, and its entry goes out
    // with only its id and an empty name.
    KernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processes[i]));
    HMODULE executable = nullptr;
    DWORD needed = 0;
    // Room for one handle: the first module listed is the executable.
    if (process.IsOpen() && modules != nullptr && base_name != nullptr &&
        modules(process.Get(), &executable, sizeof executable, &needed)) {
      base_name(process.Get(), executable, entry.szExeFile, sizeof entry.szExeFile - 1);
    }
    // Closed before the visitor runs, so no process handle stays open while the line is written.
    process.Close();
    visitor(*this, entry, context);
  }
  return listed;
}

// The running thread is captured by hand: GetThreadContext on the calling thread gives no
// usable registers. The frame pointer is kept in this function so that the saved Ebp at
// (%ebp) is the caller's frame. (The whole build keeps frame pointers; GCC is told again here, in
// case this file is ever built without.)
#if defined(__clang__)
__attribute__((noinline))
#else
__attribute__((noinline, optimize("no-omit-frame-pointer")))
#endif
bool CrashReportWriter::CaptureThreadContext(DWORD thread_id, CONTEXT* context) noexcept {
  if (context == nullptr) return false;
  // The calling thread cannot read its own registers through GetThreadContext, so it is read by
  // hand. Thread 0 is treated the same way.
  if (thread_id == 0 || thread_id == GetCurrentThreadId()) {
    CONTEXT captured;
    std::memset(&captured, 0, sizeof captured);
    CONTEXT* target = &captured;
    // Ebp is taken from (%ebp), the frame this function's prologue saved, that is, the caller's
    // frame. The call/pop pair puts the address of label 1 into Eip and reuses it for Eax, which
    // the pop clobbers. Segment registers are stored as 16-bit words into the zeroed DWORD fields,
    // so their upper halves read 0. ContextFlags is left 0.
    __asm__ volatile(
        "movl %%ebx, %c[ebx](%[target])\n\t"
        "movl %%ecx, %c[ecx](%[target])\n\t"
        "movl %%edx, %c[edx](%[target])\n\t"
        "movl %%esi, %c[esi](%[target])\n\t"
        "movl %%edi, %c[edi](%[target])\n\t"
        "movl %%esp, %c[esp](%[target])\n\t"
        "movl (%%ebp), %%eax\n\t"
        "movl %%eax, %c[ebp](%[target])\n\t"
        "call 1f\n"
        "1:\n\t"
        "popl %%eax\n\t"
        "movl %%eax, %c[eip](%[target])\n\t"
        "movl %%eax, %c[eax](%[target])\n\t"
        "movw %%cs, %c[cs](%[target])\n\t"
        "movw %%ss, %c[ss](%[target])\n\t"
        "movw %%ds, %c[ds](%[target])\n\t"
        "movw %%es, %c[es](%[target])\n\t"
        "movw %%fs, %c[fs](%[target])\n\t"
        "movw %%gs, %c[gs](%[target])\n\t"
        :
        : [target] "r"(target), [eax] "i"(offsetof(CONTEXT, Eax)), [ebx] "i"(offsetof(CONTEXT, Ebx)),
          [ecx] "i"(offsetof(CONTEXT, Ecx)), [edx] "i"(offsetof(CONTEXT, Edx)),
          [esi] "i"(offsetof(CONTEXT, Esi)), [edi] "i"(offsetof(CONTEXT, Edi)),
          [esp] "i"(offsetof(CONTEXT, Esp)), [ebp] "i"(offsetof(CONTEXT, Ebp)),
          [eip] "i"(offsetof(CONTEXT, Eip)), [cs] "i"(offsetof(CONTEXT, SegCs)),
          [ss] "i"(offsetof(CONTEXT, SegSs)), [ds] "i"(offsetof(CONTEXT, SegDs)),
          [es] "i"(offsetof(CONTEXT, SegEs)), [fs] "i"(offsetof(CONTEXT, SegFs)),
          [gs] "i"(offsetof(CONTEXT, SegGs))
        : "eax", "memory");
    std::memcpy(context, &captured, sizeof captured);
    return true;
  }
  auto open_thread = FindFunction<decltype(::OpenThread)>(kernel_.Get(), "OpenThread");
  if (open_thread == nullptr) return false;
  // Only THREAD_GET_CONTEXT is asked for, so the thread is not suspended and its registers may
  // already have moved on by the time its stack is walked.
  KernelHandle thread(open_thread(THREAD_GET_CONTEXT, FALSE, thread_id));
  if (!thread.IsOpen()) return false;
  CONTEXT read;
  std::memset(&read, 0, sizeof read);
  read.ContextFlags = CONTEXT_FULL;
  const BOOL ok = GetThreadContext(thread.Get(), &read);
  thread.Close();
  // Copied only on success, which keeps the promise that *context is untouched on failure.
  if (ok) std::memcpy(context, &read, sizeof read);
  return ok != FALSE;
}

bool CrashReportWriter::WriteMiniDump(const char* file_name, DWORD dump_type,
                                      EXCEPTION_POINTERS* pointers, DWORD thread_id, bool replace) noexcept {
  // Called for its loading side effect: the debug-help library may not be loaded yet when the dump
  // is the first thing written.
  PrepareInspection();
  if (file_name == nullptr || FindFunction<decltype(::MiniDumpWriteDump)>(debug_help_.Get(), "MiniDumpWriteDump") == nullptr) {
    return false;
  }
  KernelHandle file(CreateFileA(file_name, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                replace ? CREATE_ALWAYS : CREATE_NEW, 0, nullptr));
  return file.IsOpen() && WriteMiniDumpTo(file.Get(), dump_type, pointers, thread_id);
}

bool CrashReportWriter::WriteMiniDumpTo(HANDLE file, DWORD dump_type, EXCEPTION_POINTERS* pointers,
                                        DWORD thread_id) noexcept {
  PrepareInspection();
  auto write_dump = FindFunction<decltype(::MiniDumpWriteDump)>(debug_help_.Get(), "MiniDumpWriteDump");
  if (write_dump == nullptr || IsNoHandle(file)) return false;
  // ClientPointers FALSE: the exception pointers lie in this process's own memory. The thread id
  // is passed only together with them.
  MINIDUMP_EXCEPTION_INFORMATION exception;
  std::memset(&exception, 0, sizeof exception);
  exception.ThreadId = thread_id;
  exception.ExceptionPointers = pointers;
  exception.ClientPointers = FALSE;
  return write_dump(GetCurrentProcess(), GetCurrentProcessId(), file, static_cast<MINIDUMP_TYPE>(dump_type),
                    pointers != nullptr ? &exception : nullptr, nullptr, nullptr) != FALSE;
}

void CrashReportWriter::BorrowLibraries(HMODULE kernel, HMODULE process_status, HMODULE debug_help) noexcept {
  // Releases first, so libraries this writer loaded itself are freed and the engine stopped before
  // the borrowed handles take their place.
  ReleaseInspection();
  kernel_.Reset(kernel);
  process_status_.Reset(process_status);
  debug_help_.Reset(debug_help);
  // Stored in the same order as the libraries array in ReleaseInspection, which compares them
  // index by index.
  borrowed_[0] = kernel;
  borrowed_[1] = process_status;
  borrowed_[2] = debug_help;
}

void CrashReportWriter::ReleaseInspection() noexcept {
  if (debug_help_.IsOpen()) {
    // Unregistration needs the module list, so it runs while the snapshot and libraries still
    // exist; the order of these steps cannot be swapped.
    ForEachModule(UnregisterModule, nullptr);
    if (auto cleanup = FindFunction<decltype(::SymCleanup)>(debug_help_.Get(), "SymCleanup")) {
      cleanup(GetCurrentProcess());
    }
  }
  snapshot_.Close();
  LibraryHandle* const libraries[] = {&kernel_, &process_status_, &debug_help_};
  for (std::size_t i = 0; i < sizeof borrowed_ / sizeof borrowed_[0]; ++i) {
    // A library is let go only if it is still the very handle that was lent. Example: a null lent
    // for debug-help, followed by a load by name, gives a non-null handle that no longer matches,
    // so it is freed.
    if (libraries[i]->IsOpen() && libraries[i]->Get() == borrowed_[i]) {
      libraries[i]->Detach();
    } else {
      libraries[i]->Close();
    }
    // Cleared each time: after one release, the next PrepareInspection loads by name and those
    // libraries are freed as usual.
    borrowed_[i] = nullptr;
  }
}
