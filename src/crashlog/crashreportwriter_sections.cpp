// The report file, the write primitive and the report's sections apart from the call stack:
// header, process, system, exception, modules and threads, and the block of every thread.
#include "crashlog/crashreportwriter.h"

#include <psapi.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "crashlog/rawstack.h"
#include "text/mbtext.h"

// Writes the report text: Open creates or appends to the file and writes the header, and Print is
// the only path by which a line reaches it. Each section calls PrepareInspection, prints a
// bracketed heading, and lists threads, modules or processes through ForEach visitors defined
// here. When a list yields nothing, WriteListingFailure prints the reason, choosing between the
// listing error and the snapshot error. Sections may come in any order, but nothing is written
// until Open or Adopt has given the writer a file.
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");
static_assert(sizeof(PROCESS_MEMORY_COUNTERS) == 40, "PROCESS_MEMORY_COUNTERS is 40 bytes");

namespace {

constexpr DWORD kAccessViolation = 0xC0000005;
// WriteRawStack acts only on this code.
constexpr DWORD kStackBufferOverrun = 0xC0000409;  // a stack-guard or fortified-function failure

// printf into a zero-filled buffer, always terminated, cut to the buffer.
void FormatInto(char* buffer, std::size_t size, const char* format, ...)
    BYTESTRING_PRINTF(3, 4);
void FormatInto(char* buffer, std::size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) return;
  std::memset(buffer, 0, size);
  va_list args;
  va_start(args, format);
  // The limit is one short of the buffer, so the memset's last zero always terminates. Example:
  // size 128 gives at most 127 characters.
  _vsnprintf(buffer, size - 1, format, args);
  va_end(args);
}

// Length of the longest run of whole characters of the text that fits in limit bytes.
std::size_t WholeCharactersWithin(const char* text, std::size_t limit) {
  const char* p = text;
  while (*p != '\0') {
    const char* next = MbNext(p);
    if (static_cast<std::size_t>(next - text) > limit) break;
    p = next;
  }
  return static_cast<std::size_t>(p - text);
}

// Applied to the format, not to the formatted text: the format still ends in "\r\n" when the
// formatted text was cut off before its ending.
bool EndsWithLineEnd(const char* text) {
  const std::size_t length = std::strlen(text);
  return length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n';
}

void PrintProcessName(CrashReportWriter& writer, const PROCESSENTRY32& process, void*) {
  writer.Print("%s\r\n", process.szExeFile);
}

void PrintModule(CrashReportWriter& writer, const MODULEENTRY32& module, void*) {
  char version[128];
  ReadFileVersion(module.szExePath, version, sizeof version);
  // The empty string padded by %-12s widens the 8 hex digits of the base address to 20 characters,
  // lining it up with the header's 20-wide BaseAddress column.
  writer.Print("%-20lu%-20lu%-20lu%08lX%-12s%s (%s)\r\n", module.GlblcntUsage, module.ProccntUsage,
               module.modBaseSize, static_cast<unsigned long>(reinterpret_cast<std::size_t>(module.modBaseAddr)),
               "", module.szExePath, version);
}

void PrintThread(CrashReportWriter& writer, const THREADENTRY32& thread, void*) {
  // The current priority is the base plus the delta. Example: base 8 with delta 2 prints 10 under
  // Priority and 8 under BasePriority.
  writer.Print("%-20lu%-20ld%-20ld%-20lu\r\n", thread.th32ThreadID, thread.tpBasePri + thread.tpDeltaPri,
               thread.tpBasePri, thread.cntUsage);
}

void PrintThreadStack(CrashReportWriter& writer, const THREADENTRY32& thread, void*) {
  CONTEXT context;
  std::memset(&context, 0, sizeof context);
  // A thread whose registers cannot be read gets no block at all, not even its id line.
  if (!writer.CaptureThreadContext(thread.th32ThreadID, &context)) return;
  writer.Print("[ThreadId: %lu] \r\n", thread.th32ThreadID != 0 ? thread.th32ThreadID : GetCurrentThreadId());
  writer.WriteCallStack(&context);
  writer.Print("\r\n");
  writer.WriteRegisters(&context);
  writer.Print("\r\n");
}

}  // namespace

void ReadFileVersion(const char* path, char* version, std::size_t version_size) noexcept {
  if (version == nullptr || version_size == 0) return;
  std::memset(version, 0, version_size);
  if (path == nullptr) return;
  // Only the fixed block at the start of the resource is read: a resource cut at 2,048 bytes
  // still holds it.
  alignas(DWORD) char data[2048] = {};
  if (!GetFileVersionInfoA(path, 0, sizeof data, data)) return;
  void* block = nullptr;
  UINT block_size = 0;
  // The root path "\\" names the fixed-size version block; a short or missing block leaves the
  // text empty.
  if (!VerQueryValueA(data, "\\", &block, &block_size) || block == nullptr ||
      block_size < sizeof(VS_FIXEDFILEINFO)) {
    return;
  }
  const VS_FIXEDFILEINFO* info = static_cast<const VS_FIXEDFILEINFO*>(block);
  FormatInto(version, version_size, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(info->dwFileVersionMS)),
             static_cast<unsigned long>(LOWORD(info->dwFileVersionMS)),
             static_cast<unsigned long>(HIWORD(info->dwFileVersionLS)),
             static_cast<unsigned long>(LOWORD(info->dwFileVersionLS)));
}

void DescribeOperatingSystem(const OSVERSIONINFOA& info, const char** name, const char** additional,
                             char* version, std::size_t version_size) noexcept {
  const char* os_name = "";
  const char* os_additional = "";
  if (version != nullptr && version_size > 0) std::memset(version, 0, version_size);
  const DWORD major = info.dwMajorVersion;
  const DWORD minor = info.dwMinorVersion;
  const char* service_pack = info.szCSDVersion;
  // An NT version not listed here, such as 6.1, leaves the name empty but still gets its version
  // text.
  if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (major == 4 && minor == 0) os_name = "Windows NT 4.0";
    if (major == 5 && minor == 0) os_name = "Windows 2000";
    if (major == 5 && minor == 1) os_name = "Windows XP";
    os_additional = service_pack;
    FormatInto(version, version_size, "%lu.%lu.%lu", major, minor, info.dwBuildNumber);
  } else if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    if (major == 4 && minor == 0) {
      os_name = "Windows 95";
      if (std::strcmp(service_pack, " C ") == 0) os_additional = "OSR2";
    }
    if (major == 4 && minor == 10) {
      os_name = "Windows 98";
      if (std::strcmp(service_pack, " A ") == 0) os_additional = "Second Edition";
    }
    if (major == 4 && minor == 90) os_name = "Windows Me";
    // Only the low 16 bits of the build number are printed on this platform. Any other platform
    // identifier leaves all three results empty.
    FormatInto(version, version_size, "%lu.%lu.%hu %s", major, minor,
               static_cast<unsigned short>(LOWORD(info.dwBuildNumber)), service_pack);
  }
  if (name != nullptr) *name = os_name;
  if (additional != nullptr) *additional = os_additional;
}

const char* CrashReportWriter::ExceptionName(DWORD code) noexcept {
  // Values not in this table, including the stack-buffer overrun code WriteRawStack checks for,
  // print as EXCEPTION_UNKNOWN.
  switch (code) {
    case 0x80000001: return "EXCEPTION_GUARD_PAGE";
    case 0x80000002: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case 0x80000003: return "EXCEPTION_BREAKPOINT";
    case 0x80000004: return "EXCEPTION_SINGLE_STEP";
    case 0xC0000005: return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC0000006: return "EXCEPTION_IN_PAGE_ERROR";
    case 0xC0000008: return "EXCEPTION_INVALID_HANDLE";
    case 0xC000001D: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000025: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case 0xC0000026: return "EXCEPTION_INVALID_DISPOSITION";
    case 0xC000008C: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008D: return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case 0xC000008E: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case 0xC000008F: return "EXCEPTION_FLT_INEXACT_RESULT";
    case 0xC0000090: return "EXCEPTION_FLT_INVALID_OPERATION";
    case 0xC0000091: return "EXCEPTION_FLT_OVERFLOW";
    case 0xC0000092: return "EXCEPTION_FLT_STACK_CHECK";
    case 0xC0000093: return "EXCEPTION_FLT_UNDERFLOW";
    case 0xC0000094: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000095: return "EXCEPTION_INT_OVERFLOW";
    case 0xC0000096: return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC00000FD: return "EXCEPTION_STACK_OVERFLOW";
    default: return "EXCEPTION_UNKNOWN";
  }
}

bool CrashReportWriter::Open(const char* file_name) noexcept {
  // Closes first, so a failed open leaves no file, not the previous one.
  report_file_.Close();
  if (file_name == nullptr) return false;
  report_file_.Reset(
      CreateFileA(file_name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr));
  if (!report_file_.IsOpen()) return false;
  SetFilePointer(report_file_.Get(), 0, nullptr, FILE_END);
  WriteHeader();
  return true;
}

void CrashReportWriter::Close() noexcept {
  ReleaseInspection();
  report_file_.Close();
}

bool CrashReportWriter::Print(const char* format, ...) noexcept {
  if (!report_file_.IsOpen() || format == nullptr) return false;
  char line[kLineSize];
  std::memset(line, 0, sizeof line);
  va_list args;
  va_start(args, format);
  // The C runtime's own formatter: it allocates nothing for these conversions and answers -1
  // when the text does not fit, leaving the zeroed last byte as terminator.
  const int formatted = _vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  std::size_t length = std::strlen(line);
  // -1 means the text did not fit; a count above the stored length also means it was cut.
  if (formatted < 0 || static_cast<std::size_t>(formatted) > length) {
    // Cut: never in the middle of a double-byte character, and the line end kept so that the
    // next line starts on a line of its own.
    if (EndsWithLineEnd(format)) {
      // Three bytes held back: two for "\r\n" and one for the terminator, so the longest cut line
      // is 1,021 characters plus the line end, 1,023 bytes in all.
      length = WholeCharactersWithin(line, sizeof line - 3);
      line[length++] = '\r';
      line[length++] = '\n';
      line[length] = '\0';
    } else {
      length = WholeCharactersWithin(line, sizeof line - 1);
    }
  }
  // Empty text writes nothing and counts as failure, matching the header's contract.
  if (length == 0) return false;
  DWORD written = 0;
  return WriteFile(report_file_.Get(), line, static_cast<DWORD>(length), &written, nullptr) != FALSE;
}

void CrashReportWriter::WriteHeader() noexcept {
  __time32_t now = _time32(nullptr);
  const struct tm* utc = _gmtime32(&now);
  // When the time cannot be converted, the whole header is skipped, not only the time line.
  if (utc == nullptr) return;
  char time_text[64];
  std::memset(time_text, 0, sizeof time_text);
  BoundedCopy(time_text, asctime(utc), sizeof time_text);
  const std::size_t length = std::strlen(time_text);
  // asctime ends its text with a newline; it is dropped so the line ends only in the format's
  // "\r\n".
  if (length > 0 && time_text[length - 1] == '\n') time_text[length - 1] = '\0';
  Print("[Version: 1.0]\r\n\r\n");
  Print("Snapshot file creation time: %s (UTC)\r\n\r\n", time_text);
}

void CrashReportWriter::WriteProcessInfo() noexcept {
  PrepareInspection();
  Print("[Process Info]\r\n");
  Print("ProcessId: %lu\r\n", GetCurrentProcessId());
  char path[1024];
  std::memset(path, 0, sizeof path);
  // One byte short of the buffer, so a full path stays terminated by the memset.
  GetModuleFileNameA(nullptr, path, sizeof path - 1);
  Print("Name: %s\r\n", path);
  char version[128];
  ReadFileVersion(path, version, sizeof version);
  Print("Version: %s\r\n", version);
  auto memory_info =
      FindFunction<decltype(::GetProcessMemoryInfo)>(process_status_.Get(), "GetProcessMemoryInfo");
  // The memory-usage lines appear only when the process-status library provides the counters and
  // the call succeeds.
  if (memory_info != nullptr) {
    PROCESS_MEMORY_COUNTERS counters;
    std::memset(&counters, 0, sizeof counters);
    if (memory_info(GetCurrentProcess(), &counters, sizeof counters)) {
      Print("WorkingSetSize: %lu Bytes\r\n", static_cast<unsigned long>(counters.WorkingSetSize));
      Print("PagefileUsage: %lu Bytes\r\n", static_cast<unsigned long>(counters.PagefileUsage));
    }
  }
  Print("\r\n");
}

void CrashReportWriter::WriteSystemInfo() noexcept {
  PrepareInspection();
  Print("[System Info]\r\n");
  OSVERSIONINFOA os;
  std::memset(&os, 0, sizeof os);
  os.dwOSVersionInfoSize = sizeof os;
  if (GetVersionExA(&os)) {
    const char* name = "";
    const char* additional = "";
    char version[256];
    DescribeOperatingSystem(os, &name, &additional, version, sizeof version);
    Print("Operating System: %s %s\r\n", name, additional);
    Print("Version: %s\r\n", version);
  }
  // Without a screen device context the resolution line is left out.
  if (HDC screen = GetDC(nullptr)) {
    Print("Primary Monitor Resolution: %dx%d %d-Bit Color\r\n", GetDeviceCaps(screen, HORZRES),
          GetDeviceCaps(screen, VERTRES), GetDeviceCaps(screen, BITSPIXEL));
    ReleaseDC(nullptr, screen);
  }
  MEMORYSTATUS memory;
  std::memset(&memory, 0, sizeof memory);
  memory.dwLength = sizeof memory;
  GlobalMemoryStatus(&memory);
  Print("Total Physical RAM: %lu Bytes\r\n", static_cast<unsigned long>(memory.dwTotalPhys));
  Print("Free Physical RAM: %lu Bytes\r\n", static_cast<unsigned long>(memory.dwAvailPhys));
  Print("Pagefile Commit Limit: %lu Bytes\r\n", static_cast<unsigned long>(memory.dwTotalPageFile));
  Print("Pagefile Commit Available: %lu Bytes\r\n", static_cast<unsigned long>(memory.dwAvailPageFile));
  Print("Task List:\r\n");
  if (!ForEachProcess(PrintProcessName, nullptr)) WriteListingFailure("processes");
  Print("\r\n");
}

void CrashReportWriter::WriteException(const EXCEPTION_POINTERS* pointers, DWORD thread_id) noexcept {
  if (pointers == nullptr || pointers->ExceptionRecord == nullptr) return;
  PrepareInspection();
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  Print("[Exception]\r\n");
  Print("Exception Type: %s\r\n", ExceptionName(record->ExceptionCode));
  Print("Exception Address: %08lX\r\n",
        static_cast<unsigned long>(reinterpret_cast<std::size_t>(record->ExceptionAddress)));
  // A record raised by hand may carry no parameters; its array then holds stale bytes.
  if (record->ExceptionCode == kAccessViolation && record->NumberParameters >= 2) {
    Print("Attempted %s at address: %08lX\r\n", record->ExceptionInformation[0] != 0 ? "write" : "read",
          static_cast<unsigned long>(record->ExceptionInformation[1]));
  }
  // The header's rule that thread 0 means the current thread, applied to the printed id.
  Print("ThreadId: %lu\r\n", thread_id != 0 ? thread_id : GetCurrentThreadId());
  Print("Thread Callstack: \r\n");
  WriteCallStack(pointers->ContextRecord);
  Print("\r\n");
}

void CrashReportWriter::WriteRawStack(const EXCEPTION_POINTERS* pointers, DWORD stack_base) noexcept {
  if (pointers == nullptr || pointers->ExceptionRecord == nullptr || pointers->ContextRecord == nullptr) return;
  if (pointers->ExceptionRecord->ExceptionCode != kStackBufferOverrun || !report_file_.IsOpen()) return;
  // The raw stack goes out in one WriteFile from a 16 KiB buffer, past the kLineSize limit that
  // Print would apply.
  char text[16 * 1024];
  const std::size_t length = FormatRawStack(*pointers->ContextRecord, stack_base, text, sizeof text);
  DWORD written = 0;
  if (length > 0) WriteFile(report_file_.Get(), text, static_cast<DWORD>(length), &written, nullptr);
  Print("\r\n");
}

void CrashReportWriter::WriteModules() noexcept {
  PrepareInspection();
  Print("[Modules]\r\n");
  // Without the snapshot the process-status library lists the modules, with no use counts.
  if (!snapshot_.IsOpen() && snapshot_error_ != 0) {
    Print("Reference counts unknown: the process snapshot failed (error %lu)\r\n", snapshot_error_);
  }
  Print("%-20s%-20s%-20s%-20s%-20s\r\n", "GlobalRefCount", "ProcessRefCount", "ModuleSize", "BaseAddress",
        "ModulePath");
  if (!ForEachModule(PrintModule, nullptr)) WriteListingFailure("modules");
  Print("\r\n");
}

void CrashReportWriter::WriteThreads() noexcept {
  PrepareInspection();
  Print("[Threads]\r\n%-20s%-20s%-20s%-20s\r\n", "ThreadId", "Priority", "BasePriority", "RefCount");
  if (!ForEachThread(PrintThread, nullptr)) WriteListingFailure("threads");
  Print("\r\n");
}

void CrashReportWriter::WriteListingFailure(const char* what) noexcept {
  // Example: the snapshot fails, then the module fall-back finds no process-status library, so
  // listing_error_ is ERROR_MOD_NOT_FOUND, which differs from the snapshot error and both are
  // printed. For threads, ForEachThread copies the snapshot error, the two are equal, and the
  // second form prints it once.
  if (!snapshot_.IsOpen() && snapshot_error_ != 0 && snapshot_error_ != listing_error_) {
    Print("The %s cannot be listed (error %lu; the process snapshot failed with error %lu)\r\n", what,
          listing_error_, snapshot_error_);
  } else if (!snapshot_.IsOpen() && snapshot_error_ != 0) {
    Print("The %s cannot be listed: the process snapshot failed (error %lu)\r\n", what, snapshot_error_);
  } else {
    Print("The %s cannot be listed (error %lu)\r\n", what, listing_error_);
  }
}

void CrashReportWriter::WriteAllThreadStacks() noexcept {
  // The calling thread is listed as well; its block starts from the in-place capture rather than
  // from the exception context.
  PrepareInspection();
  ForEachThread(PrintThreadStack, nullptr);
}
