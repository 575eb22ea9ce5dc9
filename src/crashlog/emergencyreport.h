// The emergency report: what the crashing thread (or the module's unload, when the process is
// ended during a report) writes itself when the full report cannot be written in this process
// (the thread holds the loader lock or the process heap's lock, or crashed inside the heap) or
// did not get written (the writer crashed, was held up or ended, or ran out of time).
//
// It needs no heap, no loader lock and no debug-help: everything it uses is prepared when the
// module is loaded (the "ErrorLogs" folder as a native path, the number of reports to keep,
// the native file functions, a text buffer in static memory), the module names come from the
// module table (moduletable.h), and the files are written with the native file calls, which
// allocate nothing in the process. The options are those read at load, not at the crash.
//
// The report: the header, a line saying it is an emergency report and why, the exception (code,
// name, address with the module and offset it falls in), the crashing thread's registers and its
// raw call stack (rawstack.h). It is committed as the full report is (reportfile.h), into the
// "ErrorLogs" folder, or, when a full report's writer had already made its file, after what that
// one wrote, whose commit it then finishes.
#pragma once

#include <windows.h>

#include "crashlog/reportfile.h"

// Computes the folder and reads the options, as a full report would (the report folder of the
// crash handler; when empty, "UserDataPath" or the executable's folder), and looks up the
// native file functions. At module load.
void PrepareEmergencyReport(const wchar_t* report_folder) noexcept;

// Writes the report. stack_base: the top of the crashed thread's stack (0: the calling thread's).
// writer_state: the file state of a full report whose writer was ended (null, or no file made:
// the report goes into a file of its own); a text the writer completed gets nothing added, and
// is only committed. True when a report of the crash is on disk.
bool WriteEmergencyReport(const EXCEPTION_POINTERS* pointers, DWORD thread_id, DWORD stack_base, const char* reason,
                          ReportFileState* writer_state) noexcept;
