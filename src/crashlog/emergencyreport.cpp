#include "crashlog/emergencyreport.h"

#include <winternl.h>

#include <cstring>
#include <initializer_list>

#include "crashlog/crashreport.h"
#include "crashlog/crashreportwriter.h"
#include "crashlog/moduletable.h"
#include "crashlog/reportfile.h"
#include "platform/handles.h"
#include "text/mbtext.h"

namespace {

constexpr DWORD kAccessViolation = 0xC0000005;

// The emergency report's own folder and options, prepared at load.
ReportFileState g_state;
bool g_prepared = false;
unsigned long g_report_count = 1;

// Report text, reserved here: the crash path allocates nothing.
char g_text_buffer[64 * 1024];

// ---- text, without the C runtime ----

// Text built into a fixed buffer; what does not fit is left out.
struct Text {
  char* data;
  std::size_t size;
  std::size_t length;
};
Text g_report_text = {g_text_buffer, sizeof g_text_buffer, 0};
Text* g_text = &g_report_text;

void Append(const char* text) {
  while (text != nullptr && *text != '\0' && g_text->length < g_text->size) g_text->data[g_text->length++] = *text++;
}

void AppendHex(DWORD value) {
  char digits[9] = {};
  for (int i = 7; i >= 0; --i) {
    digits[i] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  }
  Append(digits);
}

void AppendDecimal(unsigned long value, int width = 0, char pad = ' ') {
  char digits[12] = {};
  int at = 11;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && at > 0);
  while (11 - at < width && at > 0) digits[--at] = pad;
  Append(digits + at);
}

// "address module+offset", or the address alone where no listed module holds it.
void AppendLocated(DWORD address) {
  AppendHex(address);
  char name[kListedNameSize];
  DWORD offset = 0;
  if (FindListedModule(address, name, sizeof name, &offset)) {
    Append(" ");
    Append(name);
    Append("+");
    AppendHex(offset);
  }
  Append("\r\n");
}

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

// Whether the bytes before an address in a listed module end in a call instruction: E8 rel32,
// or FF /2 through a register or memory operand of 2, 3, 6 or 7 bytes.
bool FollowsACall(DWORD address) {
  char name[kListedNameSize];
  DWORD offset = 0;
  if (!FindListedModule(address, name, sizeof name, &offset) || offset < 7) return false;
  const auto* code = reinterpret_cast<const unsigned char*>(static_cast<std::size_t>(address));
  if (IsBadReadPtr(code - 7, 7)) return false;
  if (code[-5] == 0xE8) return true;
  for (int length : {2, 3, 6, 7}) {
    if (code[-length] == 0xFF && (code[1 - length] & 0x38) == 0x10) return true;
  }
  return false;
}

// The instruction pointer, then the return addresses found on the thread's stack between its
// stack pointer and its base.
void AppendRawStack(const CONTEXT& context, DWORD stack_base) {
  Append("Thread Callstack (raw, return addresses found on the stack): \r\n");
  AppendLocated(context.Eip);
  DWORD at = context.Esp & ~3u;
  // A stack pointer beside its stack (a damaged context) gives no scan.
  constexpr DWORD kLargestStack = 64u * 1024 * 1024;
  if (at == 0 || at >= stack_base || stack_base - at > kLargestStack) return;
  if (IsBadReadPtr(reinterpret_cast<const void*>(static_cast<std::size_t>(at)), stack_base - at)) return;
  std::size_t lines = 0;
  unsigned long left_out = 0;
  for (; at + 4 <= stack_base; at += 4) {
    const DWORD value = *reinterpret_cast<const DWORD*>(static_cast<std::size_t>(at));
    if (!FollowsACall(value)) continue;
    if (lines < kEmergencyStackLines) {
      AppendLocated(value);
      ++lines;
    } else {
      ++left_out;
    }
  }
  if (left_out > 0) {
    AppendDecimal(left_out);
    Append(" more frames left out\r\n");
  }
}

DWORD OwnStackBase() {
  const NT_TIB* tib = nullptr;
  __asm__("movl %%fs:0x18, %0" : "=r"(tib));  // NT_TIB.Self of the current thread
  return static_cast<DWORD>(reinterpret_cast<std::size_t>(tib->StackBase));
}

}  // namespace

DWORD CurrentThreadStackBase() noexcept { return OwnStackBase(); }

std::size_t FormatRawStack(const CONTEXT& context, DWORD stack_base, char* text, std::size_t size) noexcept {
  if (text == nullptr || size == 0) return 0;
  Text local = {text, size, 0};
  Text* const saved = g_text;
  g_text = &local;
  AppendRawStack(context, stack_base);
  g_text = saved;
  return local.length;
}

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
  BeginReportFileState(&g_state, native, true, g_report_count);
  g_prepared = true;
}

bool WriteEmergencyReport(const EXCEPTION_POINTERS* pointers, DWORD thread_id, const char* reason,
                          ReportFileState* writer_state) noexcept {
  const bool take_over = writer_state != nullptr && writer_state->file.load() != nullptr;
  if (!take_over && !g_prepared) return false;
  g_text = &g_report_text;
  g_text->length = 0;
  AppendHeader();
  Append("Emergency report: ");
  Append(reason);
  Append(".\r\nThe full report could not be written in this process: the crashing thread wrote this one "
         "itself, without the heap, the loader or the debug-help library.\r\n\r\n");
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
    AppendLocated(address);
    if (pointers->ContextRecord != nullptr) {
      AppendRawStack(*pointers->ContextRecord, OwnStackBase());
      Append("\r\n");
      AppendRegisters(*pointers->ContextRecord);
    }
    Append("\r\n");
  }

  // After what an ended writer wrote, in its file (its rotation and naming finished first);
  // else a report of its own in the folder prepared at load.
  ReportFileState* state = take_over ? writer_state : &g_state;
  if (!take_over) {
    BeginReportFileState(&g_state, g_state.folder, true, g_report_count);
    MakeNativeFolders(g_state.folder);
  }
  HANDLE file = OpenReportFile(state);
  if (file == nullptr) return false;
  const bool written = AppendToReportFile(file, g_text->data, g_text->length);
  state->file.store(nullptr);
  CloseReportFile(file);
  return written;
}
