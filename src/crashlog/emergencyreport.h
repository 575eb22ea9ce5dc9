// The emergency report: what the crashing thread writes itself when the full report cannot be
// written in this process (the thread holds the loader lock or the process heap's lock, or
// crashed inside the heap) or did not get written (the writer crashed or ran out of time).
//
// It needs no heap, no loader lock and no debug-help: everything it uses is prepared when the
// module is loaded (the "ErrorLogs" folder as a native path, the number of reports to keep,
// the native file functions, a text buffer in static memory), the module names come from the
// module table (moduletable.h), and the files are written with the native file calls, which
// allocate nothing in the process. The options are those read at load, not at the crash.
//
// The report: the header, a line saying it is an emergency report and why, the exception (code,
// name, address with the module and offset it falls in), the crashing thread's registers and a
// raw call stack: the instruction pointer, then each value on the thread's stack that is a return
// address into a listed module ("address module+offset"), at most kEmergencyStackLines of them.
// It goes into Log1.log of the "ErrorLogs" folder, rotated as the full report rotates
// (reportfile.h), or, when a full report's writer had already made its file, after what that one
// wrote, its rotation and naming finished first.
#pragma once

#include <windows.h>

#include <cstddef>

#include "crashlog/reportfile.h"

// Computes the folder and reads the options, as a full report would (the report folder of the
// crash handler; when empty, "UserDataPath" or the executable's folder), and looks up the
// native file functions. At module load.
void PrepareEmergencyReport(const wchar_t* report_folder) noexcept;

// Writes the report, on the crashing thread. writer_state: the file state of a full report
// whose writer was ended (null, or no file made: the report goes into a file of its own). True
// when the text was written.
bool WriteEmergencyReport(const EXCEPTION_POINTERS* pointers, DWORD thread_id, const char* reason,
                          ReportFileState* writer_state) noexcept;

// The raw call stack of a thread: the instruction pointer, then each value between the stack
// pointer and stack_base that is a return address into a listed module, as report lines, into
// text. Returns the bytes written (what does not fit is left out). For guard failures the full
// report adds it too: a function that overran its buffer may have broken the frame chain.
std::size_t FormatRawStack(const CONTEXT& context, DWORD stack_base, char* text, std::size_t size) noexcept;
// The base (highest address) of the calling thread's stack.
DWORD CurrentThreadStackBase() noexcept;

constexpr std::size_t kEmergencyStackLines = 256;
