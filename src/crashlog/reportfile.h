// The text report's file, made and named with the native file calls (ntdll), which take no
// heap and no loader lock: the full report's writer and the emergency report make it the same
// way, and the emergency report can finish what a writer that was ended left half done.
//
// A report is committed, not staged over the older ones. In the report folder ("ErrorLogs")
// its text is written in full under a name of its own, "Log1.log.new" ("Log1.<process
// id>.log.new" when that name is taken: a report whose process ended before it was named).
// Only then are the older reports moved up (LogN.log deleted, then Log(k-1).log renamed Logk.log
// for k from N down to 2) and the new one named Log1.log. Before anything moves, every LogK.log
// is checked: when one cannot be moved (another program holds it open without delete sharing,
// it is a folder, access is refused), nothing moves and the new report is named "Log1.<process
// id>.log" instead (it keeps its ".new" name should that fail too). A report with no text at all
// (a full disk) is deleted rather than rotated in. So no failure costs an older report: one
// goes only when the number of reports kept says so.
//
// A report folder that cannot be written in (read-only, full, its entries not files) is given
// up for the fall-back folder, the current directory read when the report began, as a folder
// that cannot be made is: there the report is a new file, "Log1.log" or else "Log1.<process
// id>.log", and nothing is moved, deleted or replaced.
//
// The file is opened for appending only, shared for reading, writing and deleting, so that every
// write goes to its end whoever makes it. Each step is published in ReportFileState before the
// next begins, so that a writer ended at any point leaves the handle, how far the older reports
// have moved and whether the file has its name, for the emergency report to go on from.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

// Native paths ("\??\C:\...\ErrorLogs\") of report folders, in characters with the terminator.
constexpr std::size_t kNativePathChars = 1200;
// Names of files in such a folder.
constexpr std::size_t kNativeNameChars = kNativePathChars + 40;

struct ReportFileState {
  // kWriting: the file has its name of its own and takes text; kCommitting: the older reports
  // are being moved up; kNamed: the file has its final name.
  enum Stage : int { kNone = 0, kWriting = 1, kCommitting = 2, kNamed = 3 };
  // The report folder and the fall-back folder, as native paths ending in a backslash; empty
  // when there is none. Written before the file is made.
  wchar_t folder[kNativePathChars] = {};
  wchar_t fallback[kNativePathChars] = {};
  unsigned long count = 1;  // the number of reports kept
  DWORD process_id = 0;
  // The file while it is open for the report; null before it is made and once it is closed.
  std::atomic<HANDLE> file{nullptr};
  std::atomic<int> stage{kNone};
  // Steps of the rotation completed: step 0 is the deletion of LogN.log, step k the renaming
  // of Log(N-k).log; count steps in all.
  std::atomic<unsigned long> rotation_steps{0};
  // The text was written in full (the emergency report then has nothing to add).
  std::atomic<bool> complete{false};
  // The text went to the fall-back folder: so does the mini-dump.
  std::atomic<bool> fell_back{false};
  // The mini-dump's file while it is written; null otherwise.
  std::atomic<HANDLE> dump{nullptr};
  std::atomic<bool> dump_in_folder{false};
};

// Looks up the native calls. At module load (GetProcAddress takes the loader lock). False when
// one is missing; every other function here then fails.
bool LoadNativeFileCalls() noexcept;

// A folder ("C:\x", "C:\x\", "\\server\share\x", relative to the current directory, or already
// native) as a native path ending in a backslash. False (native untouched) when it does not fit.
bool NativeFolderPath(const wchar_t* folder, wchar_t* native, std::size_t chars) noexcept;

// Each missing level of a native folder path below its volume's root, made.
void MakeNativeFolders(const wchar_t* native_folder) noexcept;

// Resets the state for a report into the folder, or, when it is null or cannot be written in,
// the fall-back folder (native paths; either may be null), keeping count reports.
void BeginReportFileState(ReportFileState* state, const wchar_t* native_folder, const wchar_t* native_fallback,
                          unsigned long count) noexcept;

// Makes the report's file as described above, or takes over the file a writer left in the
// state. Null when no text can be written. The handle is the state's until it is committed.
HANDLE OpenReportFile(ReportFileState* state) noexcept;

// Gives the written report its final name (moving the older ones up first, where they can all
// move) and closes it; finishes a commit a writer was ended in. True when the report is on disk
// under a name: Log1.log, or one of the names above.
bool CommitReportFile(ReportFileState* state) noexcept;

// The mini-dump's file, for writing: in the report folder under "log1.dmp.new" (replaced: it
// is this report's own), in the fall-back folder a new "log1.dmp" or "log1.<process id>.dmp".
// Null when none can be made. Published in the state until it is committed.
HANDLE CreateDumpFile(ReportFileState* state) noexcept;
// A dump written in full takes the place of "log1.dmp" (in the report folder, where the dump
// is replaced at every crash; should that fail, it is named "log1.<process id>.dmp"); one that
// was not is deleted, so a failed or cut-off dump costs no earlier one. Closes the file.
void CommitDumpFile(ReportFileState* state, bool written) noexcept;

// Appends bytes to a file opened by OpenReportFile. False when the write fails.
bool AppendToReportFile(HANDLE file, const char* text, std::size_t length) noexcept;
