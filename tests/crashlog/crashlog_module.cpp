// A module built the way the plug-in is: its CrashHandler is a static object, constructed when
// the module is loaded and destroyed when it is unloaded, and its stack guard is the plug-in's.
// It lets the tests load and unload the handler and crash a host without the plug-in's other
// parts.
#include <windows.h>

#include <cstring>

#include "crashlog/crashhandler.h"

static CrashHandler g_crash_handler;

// The report folder the handler computed at load.
extern "C" __declspec(dllexport) const char* CrashlogModuleReportFolder() {
  return g_crash_handler.ReportFolder();
}

// Overruns of a 16-byte stack buffer, as a module of ours could make them: copied with a
// fortified memcpy (its check fails), and written byte by byte (the stack guard fails on return).
extern "C" __declspec(dllexport) __attribute__((noinline)) void CrashlogModuleOverrunCopy(const char* text,
                                                                                        SIZE_T length) {
  char buffer[16];
  std::memcpy(buffer, text, length);
  OutputDebugStringA(buffer);
}

extern "C" __declspec(dllexport) __attribute__((noinline)) void CrashlogModuleSmashStack(const char* text,
                                                                                       SIZE_T length) {
  char buffer[16];
  volatile char* to = buffer;
  for (SIZE_T i = 0; i < length; ++i) to[i] = text[i];
  buffer[15] = '\0';
  OutputDebugStringA(buffer);
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(module);
  return TRUE;
}
