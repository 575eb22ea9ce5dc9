#include "crashlog/emergencyreport.h"

#include <cstring>

#include "crashlog/crashreportwriter.h"
#include "crashlog/rawstack.h"
#include "crashlog/reportfile.h"
#include "crashlog/reportlocation.h"

namespace {

constexpr DWORD kAccessViolation = 0xC0000005;

// The emergency report's own folder and options, prepared at load.
ReportFileState g_state;
bool g_prepared = false;
unsigned long g_report_count = 1;

// Report text, reserved here: the crash path allocates nothing.
char g_text_buffer[64 * 1024];
FixedText g_text(g_text_buffer, sizeof g_text_buffer);

void Append(const char* text) { g_text.Append(text); }
void AppendHex(DWORD value) { g_text.AppendHex(value); }
void AppendDecimal(unsigned long value, int width = 0, char pad = ' ') { g_text.AppendDecimal(value, width, pad); }

// The report header's time, as asctime gives it, from the system clock.
void AppendHeader() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  SYSTEMTIME now;
  std::memset(&now, 0, sizeof now);
  GetSystemTime(&now);
  Append("[Version: 1.0]\r\n\r\n");
  Append("Snapshot file creation time: ");
  Append(kDays[now.wDayOfWeek % 7]);
  Append(" ");
  Append(kMonths[(now.wMonth + 11) % 12]);
  AppendDecimal(now.wDay, 3);
  Append(" ");
  AppendDecimal(now.wHour, 2, '0');
  Append(":");
  AppendDecimal(now.wMinute, 2, '0');
  Append(":");
  AppendDecimal(now.wSecond, 2, '0');
  Append(" ");
  AppendDecimal(now.wYear);
  Append(" (UTC)\r\n\r\n");
}

void AppendRegisters(const CONTEXT& context) {
  const struct {
    const char* name;
    DWORD value;
  } lines[][6] = {
      {{"EAX=", context.Eax}, {" EBX=", context.Ebx}, {" ECX=", context.Ecx}, {" EDX=", context.Edx},
       {" ESI=", context.Esi}, {" EDI=", context.Edi}},
      {{"EIP=", context.Eip}, {" ESP=", context.Esp}, {" EBP=", context.Ebp}, {nullptr, 0}, {nullptr, 0},
       {nullptr, 0}},
      {{"CS=", context.SegCs}, {" SS=", context.SegSs}, {" DS=", context.SegDs}, {" ES=", context.SegEs},
       {" FS=", context.SegFs}, {" GS=", context.SegGs}},
      {{"EFL=", context.EFlags}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}},
  };
  Append("Registers:\r\n");
  for (std::size_t line = 0; line < sizeof lines / sizeof lines[0]; ++line) {
    for (const auto& entry : lines[line]) {
      if (entry.name == nullptr) break;
      Append(entry.name);
      AppendHex(entry.value);
    }
    // The first line ends in a space, as the full report's does.
    Append(line == 0 ? " \r\n" : "\r\n");
  }
}

}  // namespace

void PrepareEmergencyReport(const wchar_t* report_folder) noexcept {
  // No folder until a whole one is in place.
  g_prepared = false;
  if (!LoadNativeFileCalls()) return;
  g_report_count = ReadNumberOfReports();
  wchar_t folder[kReportPathSize];
  ChooseReportFolder(report_folder, folder);
  static const wchar_t kErrorLogs[] = L"ErrorLogs\\";
  std::size_t length = 0;
  while (folder[length] != 0) ++length;
  // A folder too long to take "ErrorLogs" gets no emergency report rather than a cut name.
  if (length == 0 || length + sizeof kErrorLogs / sizeof(wchar_t) > kReportPathSize) return;
  for (const wchar_t* p = kErrorLogs; *p != 0; ++p) folder[length++] = *p;
  folder[length] = 0;
  wchar_t native[kNativePathChars];
  if (!NativeFolderPath(folder, native, kNativePathChars)) return;
  BeginReportFileState(&g_state, native, nullptr, g_report_count);
  g_prepared = true;
}

bool WriteEmergencyReport(const EXCEPTION_POINTERS* pointers, DWORD thread_id, DWORD stack_base, const char* reason,
                          ReportFileState* writer_state) noexcept {
  const bool take_over = writer_state != nullptr && writer_state->file.load() != nullptr;
  // A writer that completed its text was ended while it named the file: that is all there is to do.
  if (take_over && writer_state->complete.load()) return CommitReportFile(writer_state);
  if (!take_over && !g_prepared) return false;
  g_text.Clear();
  AppendHeader();
  Append("Emergency report: ");
  Append(reason);
  Append(".\r\nThe full report could not be written in this process: this one was written without the heap, "
         "the loader or the debug-help library.\r\n\r\n");
  if (pointers != nullptr && pointers->ExceptionRecord != nullptr) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    const DWORD address = static_cast<DWORD>(reinterpret_cast<std::size_t>(record->ExceptionAddress));
    Append("[Exception]\r\nException Type: ");
    Append(CrashReportWriter::ExceptionName(record->ExceptionCode));
    Append("\r\nException Address: ");
    AppendHex(address);
    Append("\r\n");
    if (record->ExceptionCode == kAccessViolation && record->NumberParameters >= 2) {
      Append(record->ExceptionInformation[0] != 0 ? "Attempted write at address: " : "Attempted read at address: ");
      AppendHex(static_cast<DWORD>(record->ExceptionInformation[1]));
      Append("\r\n");
    }
    Append("ThreadId: ");
    AppendDecimal(thread_id);
    Append("\r\nException Code: ");
    AppendHex(record->ExceptionCode);
    Append("\r\nException Module: ");
    g_text.AppendLocated(address);
    if (pointers->ContextRecord != nullptr) {
      g_text.AppendRawStack(*pointers->ContextRecord, stack_base != 0 ? stack_base : CurrentThreadStackBase());
      Append("\r\n");
      AppendRegisters(*pointers->ContextRecord);
    }
    Append("\r\n");
  }

  // After what an ended writer wrote, in its file; else a report of its own in the folder
  // prepared at load, or, when that takes nothing, in the current directory.
  ReportFileState* state = take_over ? writer_state : &g_state;
  if (!take_over) {
    wchar_t current[kReportPathSize];
    wchar_t native_current[kNativePathChars];
    const bool have_current = CurrentFolder(current) && NativeFolderPath(current, native_current, kNativePathChars);
    BeginReportFileState(&g_state, g_state.folder, have_current ? native_current : nullptr, g_report_count);
    if (g_state.folder[0] != 0) MakeNativeFolders(g_state.folder);
  }
  HANDLE file = OpenReportFile(state);
  if (file == nullptr) return false;
  AppendToReportFile(file, g_text.Data(), g_text.Length());
  state->complete.store(true);
  return CommitReportFile(state);
}
