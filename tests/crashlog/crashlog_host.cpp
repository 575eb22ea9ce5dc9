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
//     unload-during-report  a second thread writes to address 0; once its report has moved the
//                           older reports up (Log3.log exists), the main thread unloads MODULE
//     loader-lock-second    a second thread writes to address 0; once its report has moved
//                           the older reports up, the main thread divides by zero holding the
//                           loader lock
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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "importpatch.h"

namespace {

volatile int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile LONG g_start = 0;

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

LONG WINAPI CrashingQueryValue(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
  CrashByWritingNull();
  return ERROR_SUCCESS;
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
  } else if (std::strcmp(mode, "unload-during-report") == 0 || std::strcmp(mode, "loader-lock-second") == 0) {
    char moved[MAX_PATH] = {};
    if (!ErrorLogFile("Log3.log", moved, sizeof moved)) return 3;
    if (CreateThread(nullptr, 0, CrashOnSecondThread, nullptr, 0, nullptr) == nullptr) return 3;
    for (int wait = 0; wait < 2000 && GetFileAttributesA(moved) == INVALID_FILE_ATTRIBUTES; ++wait) Sleep(10);
    if (std::strcmp(mode, "unload-during-report") == 0) {
      FreeLibrary(module);
    } else {
      ULONG_PTR cookie = 0;
      if (!LockLoader(&cookie)) return 3;
      return CrashByDividing(argc) == 0 ? 3 : 5;
    }
    Sleep(90000);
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
