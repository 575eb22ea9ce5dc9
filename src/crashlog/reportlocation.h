// Where crash reports go and what they are called: the report folder and its "ErrorLogs"
// folder, the options read from the registry, and the names of the report files. The lowest
// unit of the crash reports: the full report, the emergency report and the report files all
// take their folder, names and options from here, and it calls none of them.
//
// Options come from HKEY_CURRENT_USER at every call, from the key
// "Software\Norvane\Preferences\CrashLogOptions" ("NumberOfLogFiles" as text, 1 to 10000,
// else 1; "SymbolPath"; "MiniDumpOptions") and, when the folder passed in is empty, the
// default value of "Software\Norvane\Preferences\UserDataPath" or else the executable's
// folder. Each key is opened for one read and closed right after it.
//
// Nothing here touches the process's current directory: folders are full paths, so a host
// thread that changes the current directory while a report is written changes nothing of it.
//
// Cost: a registry read or a folder made per call. Stack buffers only, nothing thrown; every
// failure gives the documented default.
#pragma once

#include <windows.h>

#include <cstddef>

// Buffers of folders and symbol paths, in characters of the kind they hold, terminator included.
constexpr std::size_t kReportPathSize = 1024;

// "NumberOfLogFiles" read as text: 1 to 10000, anything else (missing, 0, negative, too large,
// not a number) gives 1.
unsigned long ReadNumberOfReports() noexcept;
// The folder passed in; when it is empty the default value of "UserDataPath"; when that is
// empty too, the executable's folder. A folder that does not end in a separator gets one.
// folder: kReportPathSize characters.
void ChooseReportFolder(const wchar_t* report_folder, wchar_t* folder) noexcept;
// Appends "ErrorLogs" to the folder and makes it with its missing parents. True when the folder
// is there as a folder; false when it cannot be made, is a file, or the name does not fit
// (the folder then unchanged).
bool MakeErrorLogFolder(wchar_t* folder) noexcept;
// The process's current directory as a full path ending in a separator, read once for a report
// that must fall back to it. False (folder empty) when it cannot be read or does not fit.
bool CurrentFolder(wchar_t* folder) noexcept;
// "SymbolPath"; when it is empty, the executable's folder without its trailing backslash.
// path: kReportPathSize bytes.
void ReadSymbolSearchPath(char* path) noexcept;
// "MiniDumpOptions" as a number of up to four bytes; 0 when missing or longer.
DWORD ReadMiniDumpType() noexcept;

// Text report number n ("Log1.log") into a buffer, without the C runtime (the emergency report
// may not call it); false (and empty) when it does not fit.
bool FormatReportNameW(unsigned long number, wchar_t* name, std::size_t chars) noexcept;
// A report of this process that cannot take the name Log1.log, or a file a report would make
// where one of that name exists: "Log1.<process id>.log" (extension: ".log"), and the same
// for the mini-dump ("log1.<process id>.dmp").
bool FormatProcessReportNameW(const wchar_t* stem, DWORD process_id, const wchar_t* extension, wchar_t* name,
                              std::size_t chars) noexcept;
