#include "crashlog/reportworker.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "crashlog/crashreportwriter.h"

namespace {

constexpr DWORD kEndedWorkerWaitMs = 1000;

// The C runtime's per-thread data (the buffers of _gmtime32 and asctime, errno) is allocated
// on a thread's first call that needs it. Asked for here, when the worker starts, so that a
// report never makes that first call from a heap the crash may have damaged.
void TouchRuntime() {
  __time32_t now = _time32(nullptr);
  if (const struct tm* utc = _gmtime32(&now)) asctime(utc);
  char text[32] = {};
  _snprintf(text, sizeof text - 1, "%lu %s %08lX", 1ul, "x", 2ul);
  errno = 0;
  std::strtol("1", nullptr, 10);
}

// Whether another thread suspended the thread: its suspension count, read by suspending it once
// more and resuming it at once.
bool WasSuspended(HANDLE thread) {
  const DWORD previous = SuspendThread(thread);
  if (previous == static_cast<DWORD>(-1)) return false;
  ResumeThread(thread);
  return previous > 0;
}

}  // namespace

bool ReportWorker::Start() noexcept {
  if (thread_.IsOpen()) return true;
  // Loaded for the module's life and never freed: no FreeLibrary from an unloading module's
  // static destructors, which run under the loader lock.
  if (stages_.debug_help == nullptr) stages_.debug_help = LoadDebugHelpLibrary("dbghelp.dll");
  if (stages_.process_status == nullptr) stages_.process_status = LoadLibraryA("psapi.dll");
  stages_.kernel = GetModuleHandleA("kernel32.dll");
  stages_.file_state = &file_state_;
  LoadNativeFileCalls();
  wake_.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  probed_.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  text_written_.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  dump_written_.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  failed_.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  abandoned_.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!wake_.IsOpen() || !probed_.IsOpen() || !text_written_.IsOpen() || !dump_written_.IsOpen() ||
      !failed_.IsOpen() || !abandoned_.IsOpen()) {
    return false;
  }
  stages_.text_written = text_written_.Get();
  stages_.dump_written = dump_written_.Get();
  stopping_.store(false);
  DWORD id = 0;
  thread_.Reset(CreateThread(nullptr, 0, Loop, this, 0, &id));
  thread_id_.store(thread_.IsOpen() ? id : 0);
  return thread_.IsOpen();
}

// TerminateThread only asks for the end: the worker is waited for (briefly), so that nothing it
// still writes mixes with the emergency report that may follow.
void ReportWorker::Stop() noexcept {
  stopping_.store(true);
  if (thread_.IsOpen()) {
    TerminateThread(thread_.Get(), 0);
    WaitForSingleObject(thread_.Get(), kEndedWorkerWaitMs);
  }
  thread_.Close();
  thread_id_.store(0);
}

DWORD WINAPI ReportWorker::Loop(void* parameter) {
  auto* worker = static_cast<ReportWorker*>(parameter);
  TouchRuntime();
  while (WaitForSingleObject(worker->wake_.Get(), INFINITE) == WAIT_OBJECT_0 && !worker->stopping_.load()) {
    // The heap probe: a crashed thread holding the process heap's lock keeps the worker here.
    HANDLE heap = GetProcessHeap();
    if (HeapLock(heap)) HeapUnlock(heap);
    SetEvent(worker->probed_.Get());
    WriteCrashReport(worker->report_folder_, worker->pointers_, worker->crashed_thread_, &worker->stages_);
  }
  return 0;
}

ReportOutcome ReportWorker::Write(const wchar_t* report_folder, EXCEPTION_POINTERS* pointers, DWORD thread_id,
                                  DWORD stack_base) noexcept {
  ReportOutcome outcome;
  if (!thread_.IsOpen()) {
    outcome.emergency_reason = "no report writer thread was running";
    return outcome;
  }
  ResetEvent(probed_.Get());
  ResetEvent(text_written_.Get());
  ResetEvent(dump_written_.Get());
  ResetEvent(failed_.Get());
  // abandoned_ is not reset: an abandon may come as soon as the report is claimed, before this.
  BeginReportFileState(&file_state_, nullptr, nullptr, 1);
  report_folder_ = report_folder;
  pointers_ = pointers;
  crashed_thread_ = thread_id;
  stages_.crashed_stack_base = stack_base;
  const DWORD start = GetTickCount();
  SetEvent(wake_.Get());

  // 0: the stage is done; 1: the worker crashed; 2: the report was abandoned; 3: the worker's
  // thread ended (someone else ended it); else out of time.
  auto wait = [this](HANDLE done, DWORD milliseconds) {
    HANDLE events[4] = {done, failed_.Get(), abandoned_.Get(), thread_.Get()};
    return WaitForMultipleObjects(4, events, FALSE, milliseconds) - WAIT_OBJECT_0;
  };
  DWORD result = wait(probed_.Get(), kProbeTimeoutMs);
  const bool probed = result == 0;
  if (probed) {
    result = wait(text_written_.Get(), kTextTimeoutMs);
    if (result == 0) {
      // The text stands; the dump gets what is left of the handler's time.
      const DWORD elapsed = GetTickCount() - start;
      if (wait(dump_written_.Get(), elapsed < kCrashReportTimeoutMs ? kCrashReportTimeoutMs - elapsed : 0) != 0) {
        Stop();
        outcome.writer_ended = true;
      }
      return outcome;
    }
  }
  // A worker held up by someone else is not a heap lock held: asked before it is ended.
  const bool suspended = result > 3 && WasSuspended(thread_.Get());
  outcome.emergency_reason =
      result == 1   ? (probed ? "the report writer crashed before the text report was complete" : "the report writer crashed")
      : result == 2 ? abandon_reason_.load()
      : result == 3 ? "the report writer's thread was ended by another thread"
      : suspended   ? "the report writer's thread was suspended by another thread"
      : probed      ? "the report writer did not complete the text report within 40 seconds"
                    : "the process heap stayed locked: the crashing thread holds its lock, or crashed inside the heap";
  Stop();
  outcome.writer_ended = true;
  return outcome;
}

void ReportWorker::Abandon(const char* reason) noexcept {
  const char* expected = nullptr;
  abandon_reason_.compare_exchange_strong(expected, reason);
  if (abandoned_.IsOpen()) SetEvent(abandoned_.Get());
}

void ReportWorker::Failed() noexcept {
  SetEvent(failed_.Get());
  for (;;) Sleep(INFINITE);
}
