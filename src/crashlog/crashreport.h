// WriteCrashReport: one complete crash report, written into the "ErrorLogs" folder below the
// report folder (reportlocation.h): the text report, committed as Log1.log once it is written
// in full (reportfile.h: the older reports move up only then, and only when all of them can),
// then the mini-dump, written under a name of its own and put in place of "log1.dmp" once it
// is complete. Every file is named by its full path: the process's current directory is never
// changed, so a host thread that changes it meanwhile changes nothing of the report. When
// "ErrorLogs" cannot be made, or takes no new file (read-only, full, its entries not files), the
// report falls back to the current directory as it was when the report began, but only into new
// files: nothing outside the report folder is moved, deleted or replaced.
//
// Cost: registry reads, up to N renames, a mini-dump (about 0.8 s under Wine) and the report
// with symbols for every module. Runs on the crash path: stack buffers only, no locks of its
// own, nothing thrown; but the libraries it calls take the loader lock (LoadLibraryA of
// "dbghelp.dll" and "psapi.dll", tool-help snapshots) and the process heap's lock (the
// debug-help library allocates), so it cannot finish when the crashed thread holds either.
// Every failure is silent: a file that cannot be written is skipped.
#pragma once

#include <windows.h>

#include "crashlog/reportfile.h"
#include "crashlog/reportlocation.h"

// What a report is lent and what it tells as it goes, when the crash handler's worker writes it
// while the crashed thread waits.
struct ReportStages {
  // Loaded at start-up: the report uses these, and loads and frees none of its own.
  HMODULE kernel = nullptr;
  HMODULE process_status = nullptr;
  HMODULE debug_help = nullptr;
  // The report's files as they are made and written: a crashed thread that takes over from a
  // writer it had to end adds its emergency report there, and commits what is left.
  ReportFileState* file_state = nullptr;
  // The top of the crashed thread's stack, for the raw stack scan of a guard failure (0: none).
  DWORD crashed_stack_base = 0;
  // Signalled when the text report is complete, and when the mini-dump is.
  HANDLE text_written = nullptr;
  HANDLE dump_written = nullptr;
  // "NumberOfLogFiles" as this report read it.
  unsigned long number_of_reports = 1;
};

// report_folder: NUL-terminated, at most kReportPathSize characters, may be empty. thread_id:
// the thread that raised the exception.
void WriteCrashReport(const wchar_t* report_folder, EXCEPTION_POINTERS* pointers, DWORD thread_id,
                      ReportStages* stages = nullptr) noexcept;
