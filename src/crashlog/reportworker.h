// ReportWorker: the thread that writes the full crash report. It is made when the crash handler
// is installed and waits on an event until a crash, and the libraries the report needs are
// loaded beside it then: a crash needs neither CreateThread nor LoadLibrary, which take the
// loader lock.
//
// A report runs in stages, each with its own time, inside the crash handler's 60 seconds:
//   1. the heap probe: the worker takes and gives back the process heap's lock (2 s). A
//      crashed thread that holds that lock, or died inside the heap, keeps it: the worker then
//      waits there, and the report must be written without the heap (emergencyreport.h);
//   2. the text report, written in full and then committed (the older reports moved up and the
//      new one named: reportfile.h) (40 s);
//   3. the mini-dump (what is left of the 60 s), put in place of the old one once complete.
// A worker that crashes itself, runs out of a stage's time before the text is written, or is
// suspended or ended by another thread (its thread is watched with the stages), ends the full
// report too. Write says why, and the crashed thread writes the emergency report. So
// does a report that another thread abandons: a crashed thread holding the loader lock, which
// the worker would wait for, or the module being unloaded (which holds that lock too).
//
// Everything the worker takes from the C runtime (the per-thread data behind the time and
// formatting functions, which it allocates on first use) is touched once when the thread
// starts, so that no report is the first to ask for it from a heap a crash may have damaged.
//
// Cost: one idle thread (the default stack) and the debug-help and process-status libraries
// loaded from the handler's installation on. Start runs at module load, under the loader lock,
// as the documented start-up order has the handler installed there: the thread it makes starts
// only once the load is over. Stop ends the thread with TerminateThread: waiting for a thread to
// end under the loader lock, as a module's unload runs, would wait for ever (its exit needs that
// lock), and the idle thread holds nothing.
#pragma once

#include <windows.h>

#include <atomic>

#include "crashlog/crashreport.h"
#include "platform/handles.h"

// How long a crashed thread waits for its report at most.
constexpr DWORD kCrashReportTimeoutMs = 60000;

// How a report through the worker went.
struct ReportOutcome {
  // Null when the text report was written (the mini-dump may still have failed or been cut
  // off); otherwise why not: the crashed thread then writes the emergency report.
  const char* emergency_reason = nullptr;
  // The worker was ended or crashed: it may have died holding the heap's or the loader's lock,
  // so the process must not go on to the system's handling (which needs both) but end at once.
  bool writer_ended = false;
};

class ReportWorker {
 public:
  ReportWorker() = default;
  ~ReportWorker() { Stop(); }
  ReportWorker(const ReportWorker&) = delete;
  ReportWorker& operator=(const ReportWorker&) = delete;

  // Loads "dbghelp.dll" (beside the executable first) and "psapi.dll", and starts the thread.
  // False when the thread cannot be made; the libraries stay loaded either way.
  bool Start() noexcept;
  void Stop() noexcept;
  bool IsRunning() const noexcept { return thread_.IsOpen(); }
  DWORD ThreadId() const noexcept { return thread_id_.load(); }
  HMODULE ProcessStatusLibrary() const noexcept { return stages_.process_status; }
  // "NumberOfLogFiles" as the last report read it.
  unsigned long NumberOfReports() const noexcept { return stages_.number_of_reports; }

  // Has the worker write one report and waits for it stage by stage. stack_base: the top of
  // the crashed thread's stack, for the raw stack of a guard failure.
  ReportOutcome Write(const wchar_t* report_folder, EXCEPTION_POINTERS* pointers, DWORD thread_id,
                      DWORD stack_base) noexcept;
  // From another thread, while a report runs: the waiting thread stops waiting for the worker
  // at once, ends it, and writes the emergency report with this reason (a static text).
  void Abandon(const char* reason) noexcept;
  // The text report's file as the worker makes it: where the emergency report goes on from.
  ReportFileState* FileState() noexcept { return &file_state_; }
  // On the worker's own thread, when it crashed: tells the waiting thread, then waits to be
  // ended (it may hold any lock by now; ending itself could need one).
  [[noreturn]] void Failed() noexcept;

  static constexpr DWORD kProbeTimeoutMs = 2000;
  static constexpr DWORD kTextTimeoutMs = 40000;

 private:
  static DWORD WINAPI Loop(void* parameter);

  KernelHandle thread_;
  std::atomic<DWORD> thread_id_{0};
  KernelHandle wake_;
  KernelHandle probed_;
  KernelHandle text_written_;
  KernelHandle dump_written_;
  KernelHandle failed_;
  KernelHandle abandoned_;
  std::atomic<const char*> abandon_reason_{nullptr};
  std::atomic<bool> stopping_{false};
  ReportFileState file_state_;
  ReportStages stages_;
  // The report asked for, read by the worker after the wake-up.
  const wchar_t* report_folder_ = nullptr;
  EXCEPTION_POINTERS* pointers_ = nullptr;
  DWORD crashed_thread_ = 0;
};
