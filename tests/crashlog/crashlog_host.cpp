// A host stand-in that loads a module holding the crash handler (the plug-in, or the test
// module built like it) and then crashes on purpose. The report folder comes from the
// environment variable named after this executable, "crashlog_host.exe".
//
//   crashlog_host MODULE MODE [FILE]
//     write-null            write to address 0 on the main thread
//     read-null             clear the top-level filter, then read from address 0
//     divide                integer division by zero
//     raise                 RaiseException with a code that has no name
//     thread FILE           write to address 0 on a second thread; FILE gets the ids of the
//                           main thread and of the crashing one
//     two-threads           two threads write to address 0 at the same moment
//     heap-lock             write to address 0 holding the process heap's lock
//     heap-corrupt          overrun a heap block, so that freeing it faults inside the heap
//     loader-lock           write to address 0 holding the loader lock (Wine's loader catches
//                           what a DllMain raises, so the lock is taken as the loader takes it)
//     stack-overflow        recurse until the stack is gone
//     use-after-free SIZE   eight heap blocks of SIZE bytes, two freed and written over (16
//                           bytes each), then write to address 0
//     two-codes             two threads crash at the same moment, one dividing by zero, one
//                           writing to address 0
//     unload-during-report  a second thread writes to address 0; once its report has begun its
//                           text (Log1.log.new exists), the main thread unloads MODULE
//     loader-lock-second    a second thread writes to address 0; once its report has begun its
//                           text, the main thread divides by zero holding the loader lock
//     exit-during-text      a second thread writes to address 0; once its report has begun its
//                           text, the main thread calls ExitProcess(7), as a player closing down
//     exit-during-dump      the same once the report writes its mini-dump (log1.dmp.new exists)
//     recover-same          hands an exception (E0000001) to UnhandledExceptionFilter itself, as
//                           __except(UnhandledExceptionFilter(...)) does, carries on, then writes
//                           to address 0 on the same thread
//     recover-other         the same, then writes to address 0 on a second thread
//     directory-loop        a second thread sets the current directory again and again while the
//                           main thread writes to address 0
//     suspend-worker        suspends the threads MODULE started when it was loaded (the report's
//                           writer), then writes to address 0
//     end-worker            ends those threads, then writes to address 0
//     guard-failure         MODULE's CrashlogModuleSmashStack overruns a stack buffer: its
//                           stack guard fails (MODULE must be the test module)
//     fortified-copy        MODULE's CrashlogModuleOverrunCopy copies past a stack buffer with
//                           a fortified memcpy, whose check fails
//     plugin-call           the plug-in, handling a change notice, reads the registry through a
//                           stand-in that writes to address 0: the crash is below the plug-in's
//                           frames (MODULE must be the plug-in)
//     plugin-overrun        the same read through a stand-in that writes past the plug-in's
//                           buffer, as a broken hook would: the plug-in's stack guard fails
// Exits with 3 when no crash happened, 4 when the module does not load, 2 on a usage error.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "importpatch.h"

namespace {

volatile int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile LONG g_start = 0;
DWORD g_threads_before[64] = {};
int g_threads_before_count = 0;

// Called first by each crashing function so that it is not a leaf: GCC drops the frame
// pointer of a leaf that uses no stack even with -fno-omit-frame-pointer, and the report's
// walk would then skip the crashing function's caller.
__attribute__((noinline)) void KeepFramePointer() { __asm__ volatile("" ::: "memory"); }

__attribute__((noinline)) void CrashByWritingNull() {
  KeepFramePointer();
  *g_null = 1;
}

__attribute__((noinline)) int CrashByReadingNull() {
  KeepFramePointer();
  return *g_null;
}

__attribute__((noinline)) int CrashByDividing(int value) {
  KeepFramePointer();
  return value / g_zero;
}

__attribute__((noinline)) void CrashByRaising() {
  RaiseException(0xE0001234, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

__attribute__((noinline)) void CrashInsideTheHeap() {
  KeepFramePointer();
  HANDLE heap = GetProcessHeap();
  char* block = static_cast<char*>(HeapAlloc(heap, 0, 32));
  char* next = static_cast<char*>(HeapAlloc(heap, 0, 32));
  // Over the next block's header: the free that merges them reads the damage (Wine's heap
  // faults in HeapFree).
  std::memset(block, 0x41, 64);
  HeapFree(heap, 0, block);
  HeapFree(heap, 0, next);
}

volatile int g_depth_limit = 0x7fffffff;
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_depth_limit) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

// Frees two of eight blocks and writes over each, as code that keeps a freed pointer does.
__attribute__((noinline)) void UseAfterFree(SIZE_T size) {
  KeepFramePointer();
  HANDLE heap = GetProcessHeap();
  char* volatile blocks[8] = {};
  for (char* volatile& block : blocks) block = static_cast<char*>(HeapAlloc(heap, 0, size));
  for (int freed : {2, 5}) HeapFree(heap, 0, blocks[freed]);
  for (int freed : {2, 5}) {
    for (int i = 0; i < 16; ++i) blocks[freed][i] = 0x41;
  }
}

DWORD WINAPI DivideTogether(void*) {
  while (InterlockedCompareExchange(&g_start, 0, 0) == 0) {
  }
  return static_cast<DWORD>(CrashByDividing(7));
}

// The "ErrorLogs" folder of the report folder this host's variable names.
bool ErrorLogFile(const char* file, char* path, DWORD size) {
  const DWORD length = GetEnvironmentVariableA("crashlog_host.exe", path, size);
  if (length == 0 || length + std::strlen(file) + 12 >= size) return false;
  std::strcat(path, "\\ErrorLogs\\");
  std::strcat(path, file);
  return true;
}

// Waits (at most 20 s) until the report has made a file of that name in its "ErrorLogs" folder.
bool WaitForReportFile(const char* file) {
  char path[MAX_PATH] = {};
  if (!ErrorLogFile(file, path, sizeof path)) return false;
  for (int wait = 0; wait < 2000 && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES; ++wait) Sleep(10);
  return true;
}

// Threads of this process, by identifier.
int ListThreads(DWORD* ids, int capacity) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more && count < capacity; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids[count++] = entry.th32ThreadID;
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
  return count;
}

// What a host that reports an exception and recovers from it does: the exception goes to the
// unhandled-exception filter, whose answer the host takes, and the host carries on.
LONG ReportAndRecover() {
  EXCEPTION_RECORD record;
  std::memset(&record, 0, sizeof record);
  record.ExceptionCode = 0xE0000001;
  record.ExceptionAddress = reinterpret_cast<void*>(&ReportAndRecover);
  CONTEXT context;
  std::memset(&context, 0, sizeof context);
  RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers = {&record, &context};
  return UnhandledExceptionFilter(&pointers);
}

DWORD WINAPI ChangeDirectoryForever(void* folder) {
  for (;;) {
    SetCurrentDirectoryA(static_cast<const char*>(folder));
    Sleep(1);
  }
}

// Takes the loader lock as the loader takes it around a DllMain.
bool LockLoader(ULONG_PTR* cookie) {
  using LockLoaderLock = LONG WINAPI(ULONG flags, ULONG* state, ULONG_PTR* cookie);
  auto lock = reinterpret_cast<LockLoaderLock*>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrLockLoaderLock")));
  return lock != nullptr && lock(0, nullptr, cookie) == 0;
}

DWORD WINAPI CrashOnSecondThread(void*) {
  CrashByWritingNull();
  return 0;
}

DWORD WINAPI CrashTogether(void*) {
  while (InterlockedCompareExchange(&g_start, 0, 0) == 0) {
  }
  CrashByWritingNull();
  return 0;
}

// The first read crashes; the report's own reads of its options, through the same import, are
// answered as the system answers them.
LONG WINAPI CrashingQueryValue(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  static LONG crashed = 0;
  if (InterlockedExchange(&crashed, 1) == 0) CrashByWritingNull();
  return RegQueryValueExA(key, name, reserved, type, data, size);
}

// Writes sixteen bytes more than the room the caller gave.
LONG WINAPI OverrunningQueryValue(HKEY, LPCSTR, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data != nullptr && size != nullptr) std::memset(data, 0x41, *size + 16);
  if (type != nullptr) *type = REG_DWORD;
  return ERROR_SUCCESS;
}

// Sends the plug-in a change notice, which first reads a DWORD preference, with the plug-in's
// RegQueryValueExA led to the stand-in. The preferences key must exist for the read to happen.
int CallPluginThrough(HMODULE plugin, void* stand_in) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Norvane\\Tamblin\\1.0\\Preferences", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return 3;
  }
  RegCloseKey(key);
  using EventCallbackFunction = HRESULT __stdcall(const char*);
  auto callback = reinterpret_cast<EventCallbackFunction*>(
      reinterpret_cast<void (*)()>(GetProcAddress(plugin, "EventCallback")));
  ImportPatch patch(plugin, "advapi32.dll", "RegQueryValueExA", stand_in);
  if (callback == nullptr || !patch.Applied()) return 3;
  callback("WatchFolderC:\\Music");
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_threads_before_count = ListThreads(g_threads_before, 64);
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) return 4;
  const char* mode = argv[2];
  if (std::strcmp(mode, "write-null") == 0) {
    CrashByWritingNull();
  } else if (std::strcmp(mode, "read-null") == 0) {
    // As code does that hands a fatal error to the system's handling itself.
    SetUnhandledExceptionFilter(nullptr);
    return CrashByReadingNull() == 0 ? 3 : 5;
  } else if (std::strcmp(mode, "divide") == 0) {
    return CrashByDividing(argc) == 0 ? 3 : 5;
  } else if (std::strcmp(mode, "raise") == 0) {
    CrashByRaising();
  } else if (std::strcmp(mode, "thread") == 0 && argc >= 4) {
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, CrashOnSecondThread, nullptr, CREATE_SUSPENDED, &id);
    if (thread == nullptr) return 3;
    if (FILE* file = std::fopen(argv[3], "w")) {
      std::fprintf(file, "%lu %lu\n", GetCurrentThreadId(), id);
      std::fclose(file);
    }
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
  } else if (std::strcmp(mode, "two-threads") == 0) {
    HANDLE threads[2] = {};
    for (HANDLE& thread : threads) {
      thread = CreateThread(nullptr, 0, CrashTogether, nullptr, 0, nullptr);
      if (thread == nullptr) return 3;
    }
    InterlockedExchange(&g_start, 1);
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  } else if (std::strcmp(mode, "heap-lock") == 0) {
    HeapLock(GetProcessHeap());
    CrashByWritingNull();
  } else if (std::strcmp(mode, "heap-corrupt") == 0) {
    CrashInsideTheHeap();
  } else if (std::strcmp(mode, "loader-lock") == 0) {
    ULONG_PTR cookie = 0;
    if (!LockLoader(&cookie)) return 3;
    CrashByWritingNull();
  } else if (std::strcmp(mode, "stack-overflow") == 0) {
    return Recurse(0) == 0 ? 3 : 5;
  } else if (std::strcmp(mode, "use-after-free") == 0 && argc >= 4) {
    UseAfterFree(static_cast<SIZE_T>(std::atoi(argv[3])));
    CrashByWritingNull();
  } else if (std::strcmp(mode, "two-codes") == 0) {
    HANDLE threads[2] = {CreateThread(nullptr, 0, CrashTogether, nullptr, 0, nullptr),
                         CreateThread(nullptr, 0, DivideTogether, nullptr, 0, nullptr)};
    if (threads[0] == nullptr || threads[1] == nullptr) return 3;
    InterlockedExchange(&g_start, 1);
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  } else if (std::strcmp(mode, "unload-during-report") == 0 || std::strcmp(mode, "loader-lock-second") == 0 ||
             std::strcmp(mode, "exit-during-text") == 0 || std::strcmp(mode, "exit-during-dump") == 0) {
    if (CreateThread(nullptr, 0, CrashOnSecondThread, nullptr, 0, nullptr) == nullptr) return 3;
    if (!WaitForReportFile(std::strcmp(mode, "exit-during-dump") == 0 ? "log1.dmp.new" : "Log1.log.new")) return 3;
    if (std::strcmp(mode, "unload-during-report") == 0) {
      FreeLibrary(module);
    } else if (std::strcmp(mode, "loader-lock-second") == 0) {
      ULONG_PTR cookie = 0;
      if (!LockLoader(&cookie)) return 3;
      return CrashByDividing(argc) == 0 ? 3 : 5;
    } else {
      ExitProcess(7);
    }
    Sleep(90000);
  } else if (std::strcmp(mode, "recover-same") == 0 || std::strcmp(mode, "recover-other") == 0) {
    if (ReportAndRecover() != EXCEPTION_EXECUTE_HANDLER) return 6;
    if (std::strcmp(mode, "recover-same") == 0) {
      CrashByWritingNull();
    } else {
      HANDLE thread = CreateThread(nullptr, 0, CrashOnSecondThread, nullptr, 0, nullptr);
      if (thread == nullptr) return 3;
      WaitForSingleObject(thread, INFINITE);
    }
  } else if (std::strcmp(mode, "directory-loop") == 0) {
    static char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof folder, folder);
    if (CreateThread(nullptr, 0, ChangeDirectoryForever, folder, 0, nullptr) == nullptr) return 3;
    Sleep(50);
    CrashByWritingNull();
  } else if (std::strcmp(mode, "suspend-worker") == 0 || std::strcmp(mode, "end-worker") == 0) {
    // The module's threads are those that were not there before it was loaded.
    DWORD after[64] = {};
    const int count = ListThreads(after, 64);
    for (int i = 0; i < count; ++i) {
      bool before = false;
      for (int j = 0; j < g_threads_before_count; ++j) before = before || g_threads_before[j] == after[i];
      if (before) continue;
      HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_TERMINATE | SYNCHRONIZE, FALSE, after[i]);
      if (thread == nullptr) continue;
      if (std::strcmp(mode, "suspend-worker") == 0) {
        SuspendThread(thread);
      } else {
        TerminateThread(thread, 0);
        WaitForSingleObject(thread, 5000);
      }
      CloseHandle(thread);
    }
    CrashByWritingNull();
  } else if (std::strcmp(mode, "guard-failure") == 0 || std::strcmp(mode, "fortified-copy") == 0) {
    using Overrun = void(const char*, SIZE_T);
    const bool guard = std::strcmp(mode, "guard-failure") == 0;
    auto overrun = reinterpret_cast<Overrun*>(reinterpret_cast<void (*)()>(
        GetProcAddress(module, guard ? "CrashlogModuleSmashStack" : "CrashlogModuleOverrunCopy")));
    if (overrun == nullptr) return 3;
    static const char kText[64] = "a text longer than the sixteen bytes it is copied into";
    overrun(kText, guard ? 20 : 40);
  } else if (std::strcmp(mode, "plugin-call") == 0) {
    return CallPluginThrough(module, reinterpret_cast<void*>(&CrashingQueryValue));
  } else if (std::strcmp(mode, "plugin-overrun") == 0) {
    return CallPluginThrough(module, reinterpret_cast<void*>(&OverrunningQueryValue));
  } else if (std::strcmp(mode, "plugin-loader-lock") == 0) {
    // The plug-in's frames in an emergency report: the crash comes while the loader is held.
    ULONG_PTR cookie = 0;
    if (!LockLoader(&cookie)) return 3;
    return CallPluginThrough(module, reinterpret_cast<void*>(&CrashingQueryValue));
  } else {
    return 2;
  }
  return 3;
}
