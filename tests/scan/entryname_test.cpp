// Which names may stand in a line: the rules on a listed name, and the same rules on a line read
// back, which must agree on every line the walk writes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "scan/entryname.h"
#include "testfiles.h"

namespace {

struct NameCase {
  const wchar_t* name;
  NameFault fault;
};

const NameCase kNames[] = {
    {L"song.mp3", NameFault::kNone},
    {L".mp3", NameFault::kNone},
    {L"a b.mp3", NameFault::kNone},
    {L"inj\n-C:\\x.jpg", NameFault::kControlCharacter},
    {L"m\x1Az.mp3", NameFault::kControlCharacter},
    {L"tab\there.mp3", NameFault::kControlCharacter},
    {L"del\x7F.mp3", NameFault::kControlCharacter},
    {L"a?b.mp3", NameFault::kReservedCharacter},
    {L"a*b.mp3", NameFault::kReservedCharacter},
    {L"a\"b.mp3", NameFault::kReservedCharacter},
    {L"a<b.mp3", NameFault::kReservedCharacter},
    {L"a>b.mp3", NameFault::kReservedCharacter},
    {L"a|b.mp3", NameFault::kReservedCharacter},
    {L"a:b.mp3", NameFault::kReservedCharacter},
    {L"a\\b.mp3", NameFault::kReservedCharacter},
    {L"a/b.mp3", NameFault::kReservedCharacter},
    {L"nul.mp3", NameFault::kDeviceName},
    {L"NUL", NameFault::kDeviceName},
    {L"nul.tar.gz", NameFault::kDeviceName},
    {L"COM1.flac", NameFault::kDeviceName},
    {L"com0.mp3", NameFault::kDeviceName},
    {L"LPT9.mp3", NameFault::kDeviceName},
    {L"COM\x00B9.mp3", NameFault::kDeviceName},
    {L"aux .mp3", NameFault::kDeviceName},
    {L"aux  .mp3", NameFault::kDeviceName},
    {L"CON.mp3", NameFault::kDeviceName},
    {L"CONIN$.mp3", NameFault::kDeviceName},
    {L"conout$", NameFault::kDeviceName},
    {L"PRN.mp3", NameFault::kDeviceName},
    {L"nullify.mp3", NameFault::kNone},
    {L"COM10.mp3", NameFault::kNone},
    {L"COMA.mp3", NameFault::kNone},
    {L"con-live.mp3", NameFault::kNone},
    {L" nul.mp3", NameFault::kNone},
    {L"dotdir.", NameFault::kTrailingDotOrSpace},
    {L"spacedir ", NameFault::kTrailingDotOrSpace},
    {L"song.mp3 ", NameFault::kTrailingDotOrSpace},
    {L"..", NameFault::kTrailingDotOrSpace},
    {L"", NameFault::kEmpty},
};

TEST(EntryName, EachKindOfNameGetsItsFault) {
  for (const NameCase& item : kNames) {
    EXPECT_EQ(item.fault, CheckEntryName(item.name, std::wcslen(item.name))) << Narrow(item.name);
  }
}

// The same rules on a line of the folder C:\Music\, in the ANSI code page.
bool Qualifies(const std::string& line) {
  static const char kStart[] = "C:\\Music\\";
  return LineQualifies(line.data(), line.size(), kStart, sizeof kStart - 1);
}

TEST(EntryName, ALineQualifiesAsTheNamesItHoldsDo) {
  EXPECT_TRUE(Qualifies("C:\\Music\\song.mp3\n"));
  EXPECT_TRUE(Qualifies("c:\\music\\Live\\song.mp3\n")) << "the folder in other letters";
  // Every name of the table, alone and as a folder above a plain file, as the walk would write it.
  for (const NameCase& item : kNames) {
    const std::string name = Narrow(item.name);
    // A backslash in a line separates names: that line is another one.
    if (name.empty() || name.find('\\') != std::string::npos) continue;
    const bool qualifies = item.fault == NameFault::kNone;
    EXPECT_EQ(qualifies, Qualifies("C:\\Music\\" + name + "\n")) << name;
    if (item.fault != NameFault::kReservedCharacter) {
      EXPECT_EQ(qualifies, Qualifies("C:\\Music\\" + name + "\\in.mp3\n")) << name << " as a folder";
    }
  }
  // What no walk writes: no line end, another folder, an empty name, a torn or long line.
  EXPECT_FALSE(Qualifies("C:\\Music\\song.mp3"));
  EXPECT_FALSE(Qualifies("-C:\\Music\\song.mp3\n"));
  EXPECT_FALSE(Qualifies("D:\\elsewhere.mp3\n"));
  EXPECT_FALSE(Qualifies("C:\\Music\\\n"));
  EXPECT_FALSE(Qualifies("C:\\Music\\\\x.mp3\n"));
  EXPECT_FALSE(Qualifies("C:\\Music\\Live\\\n"));
  EXPECT_FALSE(Qualifies(std::string("C:\\Music\\a\0b.mp3\n", 18)));
  EXPECT_TRUE(Qualifies("C:\\Music\\" + std::string(246, 'x') + ".mp3\n")) << "259 characters";
  EXPECT_FALSE(Qualifies("C:\\Music\\" + std::string(247, 'x') + ".mp3\n")) << "260 characters";
}

TEST(EntryNameDoubleByte, TrailBytesAreNoSeparatorsOrReservedCharacters) {
  if (GetACP() != 932) GTEST_SKIP() << "runs under code page 932 (WF_CODEPAGE=932)";
  // "\x83\x5C" and "\x83\x7C" are characters whose trail bytes are '\' and '|'.
  EXPECT_TRUE(Qualifies("C:\\Music\\\x83\x5C.mp3\n"));
  EXPECT_TRUE(Qualifies("C:\\Music\\\x83\x5C\\in.mp3\n"));
  EXPECT_TRUE(Qualifies("C:\\Music\\a\x83\x7C.mp3\n"));
  // A device name whose last character is a double-byte one counts as the wide form counts it.
  EXPECT_FALSE(Qualifies("C:\\Music\\COM\x82\x50.mp3\n"));
  EXPECT_EQ(NameFault::kDeviceName, CheckEntryName(L"COM\xFF11.mp3", 8));
  // A lead byte without its trail byte is no name.
  EXPECT_FALSE(Qualifies("C:\\Music\\a\x83\n"));
}

}  // namespace
