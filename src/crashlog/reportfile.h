// The text report's file, made and named with the native file calls (ntdll), which take no
// heap and no loader lock: the full report's writer and the emergency report make it the same
// way, and the emergency report can finish what a writer that died left half done.
//
// In the report folder ("ErrorLogs"), the new report is first made under a name of its own,
// "Log1.log.new"; only once it exists do the older reports move up (LogN.log deleted, then
// Log(k-1).log renamed Logk.log for k from N down to 2), and it then takes the name Log1.log.
// A report whose file cannot be made under that name leaves the older ones as they were, and its
// text goes after Log1.log's (made when missing). When Log1.log cannot be moved away (another
// program holds it open), the new text goes after the old in Log1.log too, and when that cannot
// be opened either no text is written.
//
// Outside the report folder (the folder could not be made, and the report falls back to the
// current directory) nothing is moved, deleted or replaced: the report is a new Log1.log, and
// when one exists there already no text is written.
//
// The file is opened for appending only, shared for reading and writing, so that every write
// goes to its end whoever makes it. Each step is published in ReportFileState before the next
// begins, so that a writer ended at any point leaves the handle, how far the older reports have
// moved and whether the file has its name, for the emergency report to go on from.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

// Native paths ("\??\C:\...\ErrorLogs\") of report folders, in characters with the terminator.
constexpr std::size_t kNativePathChars = 1200;

struct ReportFileState {
  enum Stage : int { kNone = 0, kTemporary = 1, kNamed = 2 };
  // The folder, as a native path ending in a backslash; written before the file is made.
  wchar_t folder[kNativePathChars] = {};
  bool in_report_folder = false;
  unsigned long count = 1;  // the number of reports kept
  // The file while it is open for the report; null before it is made and once it is closed.
  std::atomic<HANDLE> file{nullptr};
  std::atomic<int> stage{kNone};
  // Steps of the rotation completed: step 0 is the deletion of LogN.log, step k the renaming
  // of Log(N-k).log; count steps in all.
  std::atomic<unsigned long> rotation_steps{0};
};

// Looks up the native calls. At module load (GetProcAddress takes the loader lock). False when
// one is missing; every other function here then fails.
bool LoadNativeFileCalls() noexcept;

// A folder ("C:\x", "C:\x\", "\\server\share\x", relative to the current directory, or already
// native) as a native path ending in a backslash. False (native untouched) when it does not fit.
bool NativeFolderPath(const wchar_t* folder, wchar_t* native, std::size_t chars) noexcept;

// Each missing level of a native folder path below its volume's root, made.
void MakeNativeFolders(const wchar_t* native_folder) noexcept;

// Resets the state for a report into the folder (a native path), keeping count reports.
void BeginReportFileState(ReportFileState* state, const wchar_t* native_folder, bool in_report_folder,
                          unsigned long count) noexcept;

// Makes the report's file as described above, or takes over where a writer left it: the file
// published in the state (with the rotation and the naming finished), else a new one. Null when
// no text can be written. The handle is the state's (state->file) until the caller clears it.
HANDLE OpenReportFile(ReportFileState* state) noexcept;

// Appends bytes to a file opened by OpenReportFile. False when the write fails.
bool AppendToReportFile(HANDLE file, const char* text, std::size_t length) noexcept;
void CloseReportFile(HANDLE file) noexcept;
