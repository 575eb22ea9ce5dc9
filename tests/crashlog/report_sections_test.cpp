// The report's text, section by section, written through a CrashReportWriter into a
// temporary file: every format byte for byte where the values can be fixed, the structure
// where they come from the live process.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crashlog/crashreportwriter.h"
#include "crashlog_test_support.h"

namespace {

// One writer for the suite, prepared once (registering the symbols of this large program
// takes seconds); each test writes into a file of its own.
class ReportSection : public ::testing::Test {
 protected:
  // Static, so it runs once before the first ReportSection test: the one writer and its inspection
  // state are reused by every test in the suite. Tests that need other libraries or a later thread
  // snapshot build a writer of their own instead.
  static void SetUpTestSuite() {
    writer_ = new CrashReportWriter;
    writer_->PrepareInspection();
  }
  // Nulls the pointer after deleting it, so writer_ never points at a freed writer between suites.
  static void TearDownTestSuite() {
    delete writer_;
    writer_ = nullptr;
  }
  // Open writes the four header lines at once, so every test starts with a header in report.log;
  // Body and BodyLines strip it. A failed Open ends the test here.
  void SetUp() override { ASSERT_TRUE(writer_->Open(ReportPath().c_str())); }
  // Runs before the fixture's members, folder_ among them, are destroyed, so the report file is
  // closed first.
  void TearDown() override { writer_->CloseReportFile(); }

  std::string ReportPath() const { return folder_ / "report.log"; }
  // Everything after the header (the header ends with the creation-time line and a blank one).
  std::string Body() const {
    // The file as a whole, header included, read back after the writer has written to it.
    const std::string text = ReadBytes(ReportPath());
    // The marker ends the creation-time line and the blank line after it: "(UTC)" is 5 bytes and
    // each "\r\n" is 2, which makes the 9 skipped below.
    const std::size_t end = text.find("(UTC)\r\n\r\n");
    // With no marker, as when the header is missing, the whole text is returned rather than
    // nothing.
    return end == std::string::npos ? text : text.substr(end + 9);
  }
  std::vector<std::string> BodyLines() const { return SplitCrLf(Body()); }

  // Runs write on the shared writer with a fresh report file; the lines after the header.
  template <typename Write>
  static std::vector<std::string> LinesOf(Write write) {
    // A folder of its own, so a loop of cases never reads text left by an earlier case or by
    // SetUp's report.log.
    TempFolder folder;
    const std::string path = folder / "r.log";
    // EXPECT rather than ASSERT: this is a static helper returning a value, and a failed Open
    // shows up as missing lines.
    EXPECT_TRUE(writer_->Open(path.c_str()));
    write(*writer_);
    // Closed before reading, so everything written is in the file; TearDown closes the shared
    // writer again afterwards.
    writer_->CloseReportFile();
    std::vector<std::string> lines = SplitCrLf(ReadBytes(path));
    // The four header lines are version, blank, creation time and blank, as the header test
    // checks; a shorter file is returned as it is.
    if (lines.size() >= 4) lines.erase(lines.begin(), lines.begin() + 4);
    return lines;
  }

  static CrashReportWriter* writer_;
  TempFolder folder_;
};

// Stays null outside the suite; SetUpTestSuite creates the writer and TearDownTestSuite deletes
// it.
CrashReportWriter* ReportSection::writer_ = nullptr;

// "%08lX%13lX:%-17lX %-20s%s | %s(%lu)" for an address no module holds, without symbols.
std::string UnknownStackLine(const char* address) {
  // Traces that format for address and nothing else known: "%13lX" of 0 is 12 spaces and "0", ":"
  // follows, "%-17lX" of 0 is "0" and 16 spaces, then a space, an empty module name padded to 20,
  // an empty function name, and " | Unknown(0)" for file and line.
  return std::string(address) + std::string(12, ' ') + "0:0" + std::string(16, ' ') + " " +
         std::string(20, ' ') + " | Unknown(0)";
}

// The first line WriteCallStack writes before any frame, whether or not a frame is found.
const std::string kStackTitle =
    "Address             Section:Offset      ModuleName          FunctionName | FileName(Line#)";

bool StartsWith(const std::string& text, const std::string& prefix) {
  // A prefix longer than the text never compares equal, so this gives false without a size check.
  return text.compare(0, prefix.size(), prefix) == 0;
}
bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size check comes first because text.size() - suffix.size() would wrap around for a short
  // text.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ---- the write primitive -------------------------------------------------------------

TEST(Print, WritesNothingWithoutAnOpenFile) {
  CrashReportWriter writer;
  // No file has been opened on this writer, so there is nowhere to write and Print reports
  // failure.
  EXPECT_FALSE(writer.Print("text\r\n"));
}

TEST_F(ReportSection, PrintWritesTheFormattedBytesAndNothingElse) {
  // True when bytes were written; no line end is added, as the Body check shows.
  EXPECT_TRUE(writer_->Print("a=%lu b=%s", 12ul, "x"));
  // A format whose result is empty writes nothing and returns false.
  EXPECT_FALSE(writer_->Print("%s", ""));
  EXPECT_EQ(Body(), "a=12 b=x");
}

TEST_F(ReportSection, PrintCutsAnOverlongLineAndKeepsItsLineEnd) {
  // 1,021 bytes plus "\r\n" is 1,023, the most one Print keeps.
  const std::string fits(1021, 'f');
  const std::string too_long(3000, 'x');
  EXPECT_TRUE(writer_->Print("%s\r\n", fits.c_str()));
  // 3,000 bytes plus a line end: cut to 1,021 bytes so that the "\r\n" still fits in 1,023.
  EXPECT_TRUE(writer_->Print("%s\r\n", too_long.c_str()));
  // Without a line end the cut keeps the full 1,023 bytes; the next Print's leading "\r\n" ends
  // that line, which is why four lines result.
  EXPECT_TRUE(writer_->Print("%s", too_long.c_str()));
  EXPECT_TRUE(writer_->Print("\r\nnext\r\n"));
  const std::vector<std::string> lines = BodyLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], fits);  // 1,023 bytes with its line end: not cut
  EXPECT_EQ(lines[1], std::string(1021, 'x'));
  EXPECT_EQ(lines[2], std::string(1023, 'x'));
  EXPECT_EQ(lines[3], "next");
}

// ---- header -----------------------------------------------------------------------------

TEST_F(ReportSection, HeaderHasTheVersionAndTheUtcCreationTime) {
  // The whole file: right after SetUp's Open it holds only the header.
  const std::vector<std::string> lines = SplitCrLf(ReadBytes(ReportPath()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[Version: 1.0]");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[3], "");
  // asctime: "Www Mmm dd hh:mm:ss yyyy", 24 characters, no newline.
  const std::string prefix = "Snapshot file creation time: ";
  ASSERT_TRUE(StartsWith(lines[2], prefix)) << lines[2];
  ASSERT_TRUE(EndsWith(lines[2], " (UTC)")) << lines[2];
  // Takes out the prefix and the 6 bytes of " (UTC)", leaving the asctime text.
  const std::string time = lines[2].substr(prefix.size(), lines[2].size() - prefix.size() - 6);
  EXPECT_EQ(time.size(), 24u) << time;
  SYSTEMTIME now;
  GetSystemTime(&now);
  // In "Www Mmm dd hh:mm:ss yyyy" the year starts at offset 20.
  EXPECT_EQ(time.substr(20), std::to_string(now.wYear));
}

TEST_F(ReportSection, ReopeningAppendsAfterTheOldText) {
  // Text already in the file before a second Open on the same path.
  writer_->Print("first report\r\n");
  // Open again: the new header is appended after the old text instead of truncating the file.
  ASSERT_TRUE(writer_->Open(ReportPath().c_str()));
  const std::string text = ReadBytes(ReportPath());
  // The file still starts with the header written by SetUp's Open.
  EXPECT_EQ(text.find("[Version: 1.0]"), 0u);
  EXPECT_NE(text.find("first report\r\n[Version: 1.0]\r\n"), std::string::npos);
}

// ---- exception names and the operating-system table ---------------------------------------

TEST(ExceptionName, NamesEveryCodeOfTheTableAndNoOther) {
  struct Case { DWORD code; const char* name; };
  // Codes outside the table, such as 0, a user code like 0xE0001234, 0xC0000007 and 0xC0000409,
  // all give EXCEPTION_UNKNOWN.
  const Case cases[] = {
      {0x80000001, "EXCEPTION_GUARD_PAGE"},          {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
      {0x80000003, "EXCEPTION_BREAKPOINT"},          {0x80000004, "EXCEPTION_SINGLE_STEP"},
      {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},    {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
      {0xC0000008, "EXCEPTION_INVALID_HANDLE"},      {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
      {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"}, {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
      {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"}, {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
      {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},  {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
      {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"}, {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
      {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},     {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
      {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},  {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
      {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},    {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
      {0xE0001234, "EXCEPTION_UNKNOWN"},             {0x00000000, "EXCEPTION_UNKNOWN"},
      {0xC0000007, "EXCEPTION_UNKNOWN"},             {0xC0000409, "EXCEPTION_UNKNOWN"},
  };
  // A static member: no writer or open file is needed to name a code.
  for (const Case& c : cases) EXPECT_STREQ(CrashReportWriter::ExceptionName(c.code), c.name) << std::hex << c.code;
}

TEST(DescribeOperatingSystem, FollowsThePlatformTable) {
  struct Case {
    DWORD platform, major, minor, build;
    const char* service_pack;
    const char* name;
    const char* additional;
    const char* version;
  };
  // Platform 2 is VER_PLATFORM_WIN32_NT and 1 is VER_PLATFORM_WIN32_WINDOWS. On platform 1 only
  // the low word of the build is used, so 0x04000457 gives 1111 and 0x040A08AE gives 2222, and the
  // service-pack text follows after one space, giving "4.0.1111  C ". On NT the service pack is
  // the additional text and the version has no suffix. An NT version not in the table (6.1) still
  // gets its version, while platforms 0 and 3 get empty strings throughout.
  const Case cases[] = {
      {2, 4, 0, 1381, "Service Pack 6", "Windows NT 4.0", "Service Pack 6", "4.0.1381"},
      {2, 5, 0, 2195, "", "Windows 2000", "", "5.0.2195"},
      {2, 5, 1, 2600, "Service Pack 3", "Windows XP", "Service Pack 3", "5.1.2600"},
      {2, 6, 1, 7601, "Service Pack 1", "", "Service Pack 1", "6.1.7601"},
      {1, 4, 0, 0x04000457, " C ", "Windows 95", "OSR2", "4.0.1111  C "},
      {1, 4, 0, 0x04000457, " B ", "Windows 95", "", "4.0.1111  B "},
      {1, 4, 10, 0x040A08AE, " A ", "Windows 98", "Second Edition", "4.10.2222  A "},
      {1, 4, 10, 0x040A07CE, "", "Windows 98", "", "4.10.1998 "},
      {1, 4, 90, 0x045A0BB8, " A ", "Windows Me", "", "4.90.3000  A "},
      {1, 3, 0, 0x00000001, "", "", "", "3.0.1 "},
      {0, 6, 1, 7601, "x", "", "", ""},
      {3, 10, 0, 19045, "x", "", "", ""},
  };
  for (const Case& c : cases) {
    OSVERSIONINFOA info;
    // Zeroed first, so fields no case sets hold no leftover bytes from an earlier case.
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    info.dwPlatformId = c.platform;
    info.dwMajorVersion = c.major;
    info.dwMinorVersion = c.minor;
    info.dwBuildNumber = c.build;
    std::strcpy(info.szCSDVersion, c.service_pack);
    const char* name = nullptr;
    const char* additional = nullptr;
    char version[256];
    // Filled with 'z', so an expected "" only passes when the function itself writes the
    // terminator.
    std::memset(version, 'z', sizeof version);
    // name and additional come back as pointers to strings; only version is written into the
    // caller's buffer.
    DescribeOperatingSystem(info, &name, &additional, version, sizeof version);
    EXPECT_STREQ(name, c.name) << c.platform << " " << c.major << "." << c.minor;
    EXPECT_STREQ(additional, c.additional) << c.platform << " " << c.major << "." << c.minor;
    EXPECT_STREQ(version, c.version) << c.platform << " " << c.major << "." << c.minor;
  }
}

// ---- exception section --------------------------------------------------------------------

TEST_F(ReportSection, ExceptionSectionForAWriteToAddressZero) {
  // First parameter 1 and second 0: the report shows a write at address 00000000.
  FakeException crash(0xC0000005, 2, 1, 0);
  crash.context.Eip = 0x10;  // nothing is mapped there: no module, no symbol
  // A zero frame pointer ends the walk after the instruction pointer's own line.
  crash.context.Ebp = 0;
  // The thread id is printed as passed; zero would mean the current thread.
  writer_->WriteException(&crash.pointers, 77);
  const std::vector<std::string> expected = {
      "[Exception]",
      "Exception Type: EXCEPTION_ACCESS_VIOLATION",
      "Exception Address: 00401234",
      "Attempted write at address: 00000000",
      "ThreadId: 77",
      "Thread Callstack: ",
      kStackTitle,
      UnknownStackLine("00000010"),
      "",
  };
  EXPECT_EQ(BodyLines(), expected);
  EXPECT_TRUE(EndsWith(Body(), "| Unknown(0)\r\n\r\n"));
}

TEST_F(ReportSection, ExceptionSectionVariants) {
  struct Case {
    DWORD code, parameters, first, second, thread;
    const char* type_line;
    const char* attempted_line;  // null: none expected
  };
  const DWORD current = GetCurrentThreadId();
  // A first parameter of 0 reads as a read; 8 is reported as a write as well. With no parameters,
  // or for an unknown code, there is no "Attempted" line.
  const Case cases[] = {
      {0xC0000005, 2, 0, 0x1234, 5, "Exception Type: EXCEPTION_ACCESS_VIOLATION", "Attempted read at address: 00001234"},
      {0xC0000005, 2, 8, 0, 5, "Exception Type: EXCEPTION_ACCESS_VIOLATION", "Attempted write at address: 00000000"},
      // Raised by hand without parameters: no address to report.
      {0xC0000005, 0, 1, 0, 5, "Exception Type: EXCEPTION_ACCESS_VIOLATION", nullptr},
      {0xE0001234, 2, 1, 0, 5, "Exception Type: EXCEPTION_UNKNOWN", nullptr},
      {0xC0000094, 0, 0, 0, 0, "Exception Type: EXCEPTION_INT_DIVIDE_BY_ZERO", nullptr},
  };
  for (const Case& c : cases) {
    FakeException crash(c.code, c.parameters, c.first, c.second);
    crash.context.Eip = 0x10;
    const std::vector<std::string> lines =
        LinesOf([&](CrashReportWriter& writer) { writer.WriteException(&crash.pointers, c.thread); });
    const int start = FindLine(lines, "[Exception]");
    // The section must open the body: nothing is written before "[Exception]".
    ASSERT_EQ(start, 0);
    EXPECT_EQ(lines[start + 1], c.type_line);
    // Skips the type line and the "Exception Address" line.
    int next = start + 3;
    if (c.attempted_line != nullptr) {
      EXPECT_EQ(lines[next++], c.attempted_line);
    }
    // A thread of 0 stands for the calling thread, so its real id is printed.
    EXPECT_EQ(lines[next], "ThreadId: " + std::to_string(c.thread != 0 ? c.thread : current)) << c.type_line;
    EXPECT_EQ(lines[next + 1], "Thread Callstack: ");
  }
}

TEST_F(ReportSection, ExceptionSectionIsLeftOutForNullPointers) {
  // With no exception pointers the whole section is left out: not even its heading is written.
  writer_->WriteException(nullptr, 5);
  EXPECT_EQ(Body(), "");
}

// ---- call stack and registers --------------------------------------------------------------

TEST_F(ReportSection, WalkFollowsAscendingFramesAndDropsTheAddressOfTheFirstBadOne) {
  // Frames on this stack: [next frame, return address]. The last one leads to frame 0.
  DWORD chain[8] = {};
  // Frame 0 points up to frame 4, a higher address, so the walk accepts it and prints its return
  // address 0x20.
  chain[0] = static_cast<DWORD>(reinterpret_cast<std::size_t>(&chain[4]));
  chain[1] = 0x20;
  // Frame 4's next pointer is 0, a bad frame: its return address 0x30 is dropped, as the expected
  // lines show.
  chain[4] = 0;
  chain[5] = 0x30;
  CONTEXT context;
  std::memset(&context, 0, sizeof context);
  context.Eip = 0x10;
  // 32-bit pointers: the frame addresses fit a DWORD register field.
  context.Ebp = static_cast<DWORD>(reinterpret_cast<std::size_t>(&chain[0]));
  writer_->WriteCallStack(&context);
  const std::vector<std::string> expected = {kStackTitle, UnknownStackLine("00000010"), UnknownStackLine("00000020")};
  EXPECT_EQ(BodyLines(), expected);
}

TEST_F(ReportSection, WalkStopsAtDescendingOrMisalignedFrames) {
  DWORD chain[8] = {};
  const DWORD base = static_cast<DWORD>(reinterpret_cast<std::size_t>(&chain[4]));
  // base - 16 goes down the stack, base + 2 is not DWORD-aligned, and 0xFFFFFFF0 cannot be
  // written. In each case frame 4's return 0x20 is not printed and only the Eip line is left.
  const DWORD bad_frames[] = {base - 16, base + 2, 0xFFFFFFF0};  // lower, misaligned, not writable
  for (DWORD bad : bad_frames) {
    chain[4] = bad;
    chain[5] = 0x20;
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    context.Eip = 0x10;
    context.Ebp = base;
    const std::vector<std::string> expected = {kStackTitle, UnknownStackLine("00000010")};
    EXPECT_EQ(LinesOf([&](CrashReportWriter& writer) { writer.WriteCallStack(&context); }), expected)
        << std::hex << bad;
  }
}

TEST_F(ReportSection, ADeepWalkListsAThousandFramesAndCountsTheRest) {
  // 1,500 ascending frames, each [next frame, return address]; the last leads to frame 0.
  constexpr DWORD kFrames = 1500;
  std::vector<DWORD> chain(2 * kFrames, 0);
  for (DWORD i = 0; i < kFrames; ++i) {
    // Each frame points to the next pair, two DWORDs higher; the last points to 0, so its return
    // address is dropped.
    chain[2 * i] = i + 1 < kFrames ? static_cast<DWORD>(reinterpret_cast<std::size_t>(&chain[2 * i + 2])) : 0;
    chain[2 * i + 1] = 0x1000 + i;
  }
  CONTEXT context;
  std::memset(&context, 0, sizeof context);
  context.Eip = 0x10;
  context.Ebp = static_cast<DWORD>(reinterpret_cast<std::size_t>(chain.data()));
  const std::vector<std::string> lines =
      LinesOf([&](CrashReportWriter& writer) { writer.WriteCallStack(&context); });
  // The candidates are the Eip line plus 1,499 return addresses, 1,500 lines. 1,000 are listed,
  // plus one line for the other 500 and the title line.
  ASSERT_EQ(lines.size(), 1u + 1000u + 1u);
  EXPECT_EQ(lines[1], UnknownStackLine("00000010"));
  EXPECT_EQ(lines[1000], UnknownStackLine("000013E6"));  // the 1,000th frame
  EXPECT_EQ(lines[1001], "500 more frames left out");
}

TEST_F(ReportSection, AFirstFramePointerThatPointsNowhereGivesOneLine) {
  // A null, a low unmapped and an unwritable frame pointer each stop the walk before any return
  // address is read.
  const DWORD nowhere[] = {0, 0x10, 0xFFFFFFF0};
  for (DWORD frame : nowhere) {
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    context.Eip = 0x10;
    context.Ebp = frame;
    const std::vector<std::string> expected = {kStackTitle, UnknownStackLine("00000010")};
    EXPECT_EQ(LinesOf([&](CrashReportWriter& writer) { writer.WriteCallStack(&context); }), expected)
        << std::hex << frame;
  }
}

// Outer -> Inner -> CaptureThreadContext, walked while Inner still runs: the walk starts inside
// the capture and goes on in Outer, the caller of the capture's caller.
DWORD g_return_into_outer = 0;
__attribute__((noinline)) void CaptureAndWalkFromInner(CrashReportWriter* writer, CONTEXT* context) {
  // The return address of this call lies in Outer; the stack line after the capture's must start
  // with it.
  g_return_into_outer = static_cast<DWORD>(reinterpret_cast<std::size_t>(__builtin_return_address(0)));
  writer->CaptureThreadContext(0, context);
  writer->WriteCallStack(context);
  // Keeps code after the call, so the call cannot become a tail jump that leaves this frame out of
  // the walk.
  __asm__ volatile("" ::: "memory");
}
// The call's own line: the return address after it belongs to the lines below.
constexpr int kCallIntoInnerLine = __LINE__ + 2;
__attribute__((noinline)) void CaptureAndWalkFromOuter(CrashReportWriter* writer, CONTEXT* context) {
  // Runs on the line kCallIntoInnerLine names; the walk's second frame line must point here.
  CaptureAndWalkFromInner(writer, context);
  __asm__ volatile("" ::: "memory");
}

TEST_F(ReportSection, WalkNamesOurFunctionsWithFileAndLine) {
  CONTEXT context;
  std::memset(&context, 0, sizeof context);
  // Capturing and walking happen inside the helpers while their frames are still live; the lines
  // are read back afterwards.
  CaptureAndWalkFromOuter(writer_, &context);
  const std::vector<std::string> lines = BodyLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], kStackTitle);
  EXPECT_NE(lines[1].find("crashlog_tests.exe"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("CaptureThreadContext | "), std::string::npos) << lines[1];
  // The first frame is the capture itself, named with its own source file.
  EXPECT_NE(lines[1].find("crashreportwriter_enumeration.cpp("), std::string::npos) << lines[1];
  char return_address[16];
  std::snprintf(return_address, sizeof return_address, "%08lX", g_return_into_outer);
  // No line for Inner: the line after the capture's is Outer's, the one Inner returns into.
  EXPECT_EQ(lines[2].substr(0, 8), return_address);
  EXPECT_NE(lines[2].find("CaptureAndWalkFromOuter | "), std::string::npos) << lines[2];
  // A caller is named at its call, not at the line its call returns to.
  const std::string call_line = "report_sections_test.cpp(" + std::to_string(kCallIntoInnerLine) + ")";
  // The line number is the one of the call into Inner, not of the code after it.
  EXPECT_EQ(lines[2].substr(lines[2].size() - call_line.size()), call_line) << lines[2];
  // The address column is the line's own address, eight hex digits.
  char address[16];
  std::snprintf(address, sizeof address, "%08lX", context.Eip);
  // The first line's address is the Eip the capture stored.
  EXPECT_EQ(lines[1].substr(0, 8), address);
}

// Debug-help answers an address with the nearest symbol before it, which without the module's
// own symbols is an export or a public symbol of no size: the function column names it only
// when it covers the address, else it stays empty and the line ends in "| Unknown(0)".
TEST(StackLineFunction, NamesOnlyASymbolThatCoversTheAddress) {
  struct Case {
    const char* answer;  // size and displacement, in hexadecimal
    bool named;
  };
  // Named when the displacement is below the size: size 0x40 covers 0x10 and 0x3F but not 0x40. A
  // size of 0 is named only at displacement 0.
  const Case cases[] = {
      {"40 10", true},     // inside a function's own record
      {"40 3F", true},     // its last byte
      {"40 40", false},    // just past its end
      {"0 1234", false},   // an export or public symbol, far before the address
      {"0 0", true},       // the address the symbol stands at
  };
  TempFolder folder;
  const std::string path = folder / "r.log";
  const std::string debug_help = WindowsPath(SYMBOL_DBGHELP_PATH);
  // A writer of its own, loaded with the debug-help library from SYMBOL_DBGHELP_PATH.
  CrashReportWriter writer({"kernel32.dll", "psapi.dll", debug_help.c_str()});
  writer.PrepareInspection();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Set before each Open and walk, so each case's answer is in place for that case's walk.
    ASSERT_TRUE(SetEnvironmentVariableA("WF_SYMBOL_ANSWER", c.answer));
    // Deleted first so each case reads only its own report.
    DeleteFileA(path.c_str());
    ASSERT_TRUE(writer.Open(path.c_str()));
    CONTEXT context;
    std::memset(&context, 0, sizeof context);
    context.Eip = 0x10;
    writer.WriteCallStack(&context);
    writer.CloseReportFile();
    const std::vector<std::string> lines = SplitCrLf(ReadBytes(path));
    ASSERT_GE(lines.size(), 6u);
    const std::string& line = lines[5];  // after the header's four lines and the stack's title
    const std::string unnamed = UnknownStackLine("00000010");
    // The 13 bytes cut off are " | Unknown(0)"; the name goes after the empty, 20-wide module
    // column, and file and line stay Unknown(0).
    EXPECT_EQ(line, c.named ? unnamed.substr(0, unnamed.size() - 13) + "Nearest | Unknown(0)" : unnamed);
  }
  // A null value deletes the variable again.
  SetEnvironmentVariableA("WF_SYMBOL_ANSWER", nullptr);
}

TEST_F(ReportSection, RegistersAreDumpedByteForByte) {
  CONTEXT context;
  std::memset(&context, 0, sizeof context);
  context.Eax = 0x1;
  context.Ebx = 0x22;
  context.Ecx = 0x333;
  context.Edx = 0x4444;
  context.Esi = 0x55555;
  context.Edi = 0x666666;
  context.Eip = 0x7777777;
  context.Esp = 0x88888888;
  context.Ebp = 0xABCDEF01;
  context.SegCs = 0x23;
  context.SegSs = 0x2B;
  context.SegDs = 0x2B;
  context.SegEs = 0x2B;
  context.SegFs = 0x53;
  context.SegGs = 0x2B;
  context.EFlags = 0x246;
  writer_->WriteRegisters(&context);
  // Writes nothing: Body must hold exactly one register block.
  writer_->WriteRegisters(nullptr);
  // Every value is "%08lX"; the EAX line keeps a trailing space before its line end.
  EXPECT_EQ(Body(),
            "Registers:\r\n"
            "EAX=00000001 EBX=00000022 ECX=00000333 EDX=00004444 ESI=00055555 EDI=00666666 \r\n"
            "EIP=07777777 ESP=88888888 EBP=ABCDEF01\r\n"
            "CS=00000023 SS=0000002B DS=0000002B ES=0000002B FS=00000053 GS=0000002B\r\n"
            "EFL=00000246\r\n");
}

// ---- module look-up -------------------------------------------------------------------

// A code address of this program. Taken through a call: Wine's debug-help library reads a
// local variable whose value is a constant address as a symbol at that address, which then
// hides the function's own name from the stack tests.
__attribute__((noinline)) DWORD CodeAddress() {
  // The return address lies in the caller, so it is an address inside this program's own code.
  return static_cast<DWORD>(reinterpret_cast<std::size_t>(__builtin_return_address(0)));
}

TEST(FindModuleSection, GivesTheSectionAndOffsetOfACodeAddress) {
  const DWORD address = CodeAddress();
  char name[1024] = {};
  DWORD section = 0;
  DWORD offset = 0;
  // Static: the module and section are found from the address alone, with no report file.
  ASSERT_TRUE(CrashReportWriter::FindModuleSection(address, name, sizeof name, &section, &offset));
  char expected_name[1024] = {};
  GetModuleFileNameA(nullptr, expected_name, sizeof expected_name);
  EXPECT_STREQ(name, expected_name);

  const BYTE* base = reinterpret_cast<const BYTE*>(GetModuleHandleA(nullptr));
  const IMAGE_NT_HEADERS* headers =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  ASSERT_GE(section, 1u);
  // The section number is 1-based, from 1 to the header's section count.
  ASSERT_LE(section, headers->FileHeader.NumberOfSections);
  // The section table follows the optional header (IMAGE_FIRST_SECTION, without its casts).
  const IMAGE_SECTION_HEADER* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
      reinterpret_cast<const BYTE*>(&headers->OptionalHeader) + headers->FileHeader.SizeOfOptionalHeader);
  // Number 1 is the first entry of the table, so index section - 1.
  const IMAGE_SECTION_HEADER& found = sections[section - 1];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.Name), 5), ".text");
  // Section start plus offset gives the address's offset from the module base, its RVA.
  EXPECT_EQ(found.VirtualAddress + offset, address - static_cast<DWORD>(reinterpret_cast<std::size_t>(base)));
}

TEST(FindModuleSection, FindsNothingOutsideModulesAndLeavesTheOutputs) {
  std::vector<char> heap(4096);
  // 0, a low unmapped address and a heap block are in no loaded module.
  const DWORD addresses[] = {0, 0x10, static_cast<DWORD>(reinterpret_cast<std::size_t>(heap.data()))};
  for (DWORD address : addresses) {
    char name[64] = {};
    DWORD section = 99;
    DWORD offset = 98;
    EXPECT_FALSE(CrashReportWriter::FindModuleSection(address, name, sizeof name, &section, &offset)) << address;
    // On failure neither output is touched, so the caller's 99 and 98 remain.
    EXPECT_EQ(section, 99u);
    EXPECT_EQ(offset, 98u);
  }
}

TEST(FindModuleSection, CutsTheModuleNameToItsBuffer) {
  const DWORD address = CodeAddress();
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  DWORD section = 0;
  DWORD offset = 0;
  // Size 8 leaves room for 7 characters and a terminator.
  CrashReportWriter::FindModuleSection(address, buffer, 8, &section, &offset);
  EXPECT_EQ(std::strlen(buffer), 7u);
  // Nothing is written past the size given: byte 8 keeps its fill.
  EXPECT_EQ(buffer[8], '#');
}

// ---- the mini-dump ------------------------------------------------------------------------

TEST_F(ReportSection, MiniDumpReplacesTheFile) {
  const std::string path = folder_ / "log1.dmp";
  // 200,000 bytes already on disk, larger than the dump will be.
  WriteBytes(path, std::string(200000, 'x'));
  FakeException crash(0xC0000005, 2, 1, 0);
  writer_->CaptureThreadContext(0, &crash.context);
  // Dump type 0 is MiniDumpNormal.
  EXPECT_TRUE(writer_->WriteMiniDump(path.c_str(), 0, &crash.pointers, GetCurrentThreadId()));
  const std::string dump = ReadBytes(path);
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
  // Smaller than the old file: the file is replaced, not written over from its start.
  EXPECT_LT(dump.size(), 200000u);
}

// ---- live sections ------------------------------------------------------------------------

TEST_F(ReportSection, ProcessSectionNamesThisProcess) {
  writer_->WriteProcessInfo();
  const std::vector<std::string> lines = BodyLines();
  char path[1024] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  // Seven lines: heading, id, name, version, two memory lines and the closing blank line.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "[Process Info]");
  EXPECT_EQ(lines[1], "ProcessId: " + std::to_string(GetCurrentProcessId()));
  EXPECT_EQ(lines[2], std::string("Name: ") + path);
  EXPECT_EQ(lines[3], "Version: ");  // the test program has no version resource
  EXPECT_TRUE(StartsWith(lines[4], "WorkingSetSize: ") && EndsWith(lines[4], " Bytes")) << lines[4];
  EXPECT_TRUE(StartsWith(lines[5], "PagefileUsage: ") && EndsWith(lines[5], " Bytes")) << lines[5];
  EXPECT_EQ(lines[6], "");
}

TEST_F(ReportSection, SystemSectionListsTheMachineAndTheTasks) {
  writer_->WriteSystemInfo();
  const std::vector<std::string> lines = BodyLines();
  ASSERT_GE(lines.size(), 11u);
  EXPECT_EQ(lines[0], "[System Info]");
  EXPECT_TRUE(StartsWith(lines[1], "Operating System: ")) << lines[1];
  EXPECT_TRUE(StartsWith(lines[2], "Version: ")) << lines[2];
  EXPECT_TRUE(StartsWith(lines[3], "Primary Monitor Resolution: ") && EndsWith(lines[3], "-Bit Color")) << lines[3];
  const char* memory[] = {"Total Physical RAM: ", "Free Physical RAM: ", "Pagefile Commit Limit: ",
                          "Pagefile Commit Available: "};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(StartsWith(lines[4 + i], memory[i]) && EndsWith(lines[4 + i], " Bytes")) << lines[4 + i];
  }
  EXPECT_EQ(lines[8], "Task List:");
  EXPECT_GE(FindLine(lines, "crashlog_tests.exe", 9), 9);
  EXPECT_EQ(lines.back(), "");
}

TEST_F(ReportSection, ModuleSectionListsEveryModuleWithItsVersion) {
  writer_->WriteModules();
  const std::vector<std::string> lines = BodyLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[Modules]");
  EXPECT_EQ(lines[1], "GlobalRefCount      ProcessRefCount     ModuleSize          BaseAddress         ModulePath          ");
  EXPECT_EQ(lines.back(), "");
  char path[1024] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  char base[16];
  std::snprintf(base, sizeof base, "%08lX", static_cast<unsigned long>(reinterpret_cast<std::size_t>(GetModuleHandleA(nullptr))));
  bool found_self = false;
  bool found_kernel = false;
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_GT(line.size(), 80u) << line;
    // Three numbers in 20 columns each, the base address, 12 spaces, the path and the version.
    EXPECT_EQ(line.substr(68, 12), std::string(12, ' ')) << line;
    EXPECT_TRUE(EndsWith(line, ")")) << line;
    // This program is found by its base address in the column at 60.
    if (line.substr(60, 8) == base) {
      found_self = true;
      EXPECT_EQ(line.substr(80), std::string(path) + " ()");  // no version resource: empty parentheses
    }
    if (line.find("\\kernel32.dll (") != std::string::npos) {
      found_kernel = true;
      // kernel32.dll is expected to carry a version resource, so its parentheses are not empty.
      EXPECT_FALSE(EndsWith(line, "()")) << line;
    }
  }
  EXPECT_TRUE(found_self);
  EXPECT_TRUE(found_kernel);
}

TEST_F(ReportSection, ThreadSectionListsThisThread) {
  writer_->WriteThreads();
  const std::vector<std::string> lines = BodyLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[Threads]");
  EXPECT_EQ(lines[1], "ThreadId            Priority            BasePriority        RefCount            ");
  EXPECT_EQ(lines.back(), "");
  char id[32];
  // Thread ids are left-justified in 20 columns, so this prefix starts this thread's line.
  std::snprintf(id, sizeof id, "%-20lu", GetCurrentThreadId());
  bool found = false;
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    // Four columns of 20 each: every thread line is 80 bytes.
    EXPECT_EQ(lines[i].size(), 80u) << lines[i];
    if (StartsWith(lines[i], id)) found = true;
  }
  EXPECT_TRUE(found);
}

DWORD WINAPI WaitForEvent(void* event) {
  // Keeps the thread alive, blocked, until the test sets the event after the report.
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 0;
}

// A writer of its own: the shared one took its snapshot before this thread existed. Without
// debug-help, which this test does not need and which costs seconds.
TEST(AllThreadStacks, EveryThreadGetsAStackAndRegisterBlock) {
  // Manual reset and unsignalled, so the thread keeps waiting until SetEvent.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD other = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitForEvent, event, 0, &other);
  ASSERT_NE(thread, nullptr);
  // Gives the new thread time to start and reach its wait before the writer looks at threads.
  Sleep(50);
  TempFolder folder;
  const std::string path = folder / "r.log";
  {
    // The writer's lifetime ends at the closing brace, before the event is set and before the file
    // is read.
    CrashReportWriter writer({"kernel32.dll", "psapi.dll", "nosuch-dbghelp.dll"});
    ASSERT_TRUE(writer.Open(path.c_str()));
    writer.WriteAllThreadStacks();
  }
  SetEvent(event);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(event);

  const std::vector<std::string> lines = SplitCrLf(ReadBytes(path));
  for (DWORD id : {GetCurrentThreadId(), other}) {
    // Each thread's block starts with a heading that ends in a space; both this thread and the
    // waiting one must have one.
    const int start = FindLine(lines, "[ThreadId: " + std::to_string(id) + "] ");
    ASSERT_GE(start, 0) << id;
    EXPECT_EQ(lines[start + 1], kStackTitle);
    // The register block follows the stack lines after a blank line: four register lines and a
    // blank one.
    const int registers = FindLine(lines, "Registers:", start);
    ASSERT_GT(registers, start + 2);
    EXPECT_EQ(lines[registers - 1], "");
    ASSERT_LT(registers + 5, static_cast<int>(lines.size()));
    EXPECT_TRUE(StartsWith(lines[registers + 1], "EAX="));
    EXPECT_TRUE(StartsWith(lines[registers + 2], "EIP="));
    EXPECT_TRUE(StartsWith(lines[registers + 3], "CS="));
    EXPECT_TRUE(StartsWith(lines[registers + 4], "EFL="));
    EXPECT_EQ(lines[registers + 5], "");
  }
}

}  // namespace
