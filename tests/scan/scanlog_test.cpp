/*
 * Tests how a folder becomes log names and how its scan log is rebuilt. FlattenPath and
 * FormSeparatorLogKind turn a folder into a file-name stem and a separator kind. FormScanLogNames
 * joins the prefix, stem and optional kind into the scan, previous and fresh names.
 * UpdateWithoutChangeList and UpdateScanLog walk the folder in a temporary tree and keep or rotate
 * those logs, whose bytes are read back.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scan/scanlog.h"
#include "scan_test_support.h"

namespace {

// The expected texts show the rule: only '\\' and ':' bytes change, one byte for one, so the flat
// text keeps its source's length. A null source or destination returns false and leaves the
// destination as it was.
TEST(FlattenPath, ReplacesEveryBackslashAndColonByteWithAnUnderscore) {
  struct Case {
    const char* source;
    const char* flat;
  };
  const Case cases[] = {
      {"C:\\Music\\", "C__Music_"},
      {"\\\\server\\share\\Music\\", "__server_share_Music_"},
      {"C:/Music/Live:2", "C_/Music/Live_2"},  // a forward slash stays
      {"", ""},
      {"\x83\x5C\\", "\x83_\x5F"},            // byte by byte: a trail byte 0x5C too
  };
  for (const Case& c : cases) {
    char flat[64];
    // Filling with 'x' makes EXPECT_STREQ fail if FlattenPath writes no terminating NUL.
    std::memset(flat, 'x', sizeof flat);
    EXPECT_TRUE(FlattenPath(c.source, flat)) << c.source;
    EXPECT_STREQ(flat, c.flat) << c.source;
  }
  char untouched[4] = "abc";
  EXPECT_FALSE(FlattenPath(nullptr, untouched));
  EXPECT_STREQ(untouched, "abc");
  EXPECT_FALSE(FlattenPath("C:\\", nullptr));
}

// The kind maps each separator byte of the folder, plus its one trailing backslash, to a letter
// and ends with a dot: ':' is c, '\\' is d, '_' is u. Worked: "C:\a_b" gives c, d, u, then d for
// the added backslash, so "cdud.". "C:\a\b" gives "cddd.", though both flatten to one stem.
TEST(ScanLogNames, SeparatorKindTellsApartFoldersWithTheSameStem) {
  struct Case {
    const char* folder;
    const char* kind;  // null: refused
  };
  const Case cases[] = {
      {"C:\\a_b", "cdud."},
      {"C:\\a\\b", "cddd."},
      {"C:\\a\\b\\", "cddd."},  // the backslash the stem adds counts once
      {"c:\\A_B", "cdud."},      // letter case is not the kind's to tell
      {"\\\\server\\share", "dddd."},
      {"Music", "d."},
      {"\x83\x5C\\", "dd."},      // byte by byte, as the stem: a trail byte 0x5C too
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    char kind[16] = "untouched";
    // The return value must say whether a kind is expected; the buffer is checked only then.
    EXPECT_EQ(c.kind != nullptr, FormSeparatorLogKind(c.folder, kind, sizeof kind)) << (c.folder ? c.folder : "null");
    if (c.kind) {
      EXPECT_STREQ(kind, c.kind);
    }
  }
  // "C:\x" gives four bytes of kind: with the NUL they fit five, not four.
  char kind[5];
  // Five bytes hold "cdd." and its NUL exactly, so four must be refused.
  EXPECT_TRUE(FormSeparatorLogKind("C:\\x", kind, 5));
  EXPECT_STREQ(kind, "cdd.");
  EXPECT_FALSE(FormSeparatorLogKind("C:\\x", kind, 4));
}

// A missing trailing backslash is added, so both spellings flatten to "C__Music_" and share one
// pair of log names.
TEST(ScanLogNames, FolderWithOrWithoutItsBackslashGivesTheSameNames) {
  ScanLogNames plain, slashed, unc;
  ASSERT_TRUE(FormScanLogNames("C:\\Music", "D:\\Logs\\", &plain));
  ASSERT_TRUE(FormScanLogNames("C:\\Music\\", "D:\\Logs\\", &slashed));
  EXPECT_STREQ(plain.folder, "C:\\Music\\");
  EXPECT_STREQ(plain.stem, "C__Music_");
  EXPECT_STREQ(plain.log, "D:\\Logs\\C__Music_scan.log");
  EXPECT_STREQ(plain.previous, "D:\\Logs\\C__Music_scan2.log");
  EXPECT_STREQ(slashed.log, plain.log);
  EXPECT_STREQ(slashed.previous, plain.previous);
  ASSERT_TRUE(FormScanLogNames("\\\\server\\share\\Music", "pre-", &unc));
  EXPECT_STREQ(unc.log, "pre-__server_share_Music_scan.log") << "the prefix is used as it is";
  ASSERT_TRUE(FormScanLogNames("C:\\Music", nullptr, &unc));
  EXPECT_STREQ(unc.log, "C__Music_scan.log");
}

TEST(ScanLogNames, KindGoesBetweenTheStemAndTheNameAndCountsTowardsTheLength) {
  ScanLogNames names;
  ASSERT_TRUE(FormScanLogNames("C:\\Music", "D:\\Logs\\", &names, "pictures."));
  EXPECT_STREQ(names.stem, "C__Music_");
  EXPECT_STREQ(names.log, "D:\\Logs\\C__Music_pictures.scan.log");
  EXPECT_STREQ(names.previous, "D:\\Logs\\C__Music_pictures.scan2.log");
  EXPECT_STREQ(names.fresh, "D:\\Logs\\C__Music_pictures.scan.new");
  // 505 bytes of prefix fit without a kind (see below); with one, 496 is the most that does.
  EXPECT_TRUE(FormScanLogNames("C:\\M", std::string(496, 'p').c_str(), &names, "pictures."));
  // Worked: 496 of prefix, 5 of stem, 9 of "pictures." and 9 of "scan2.log" make 519, the longest
  // previous name accepted.
  EXPECT_EQ(std::strlen(names.previous), 519u);
  EXPECT_FALSE(FormScanLogNames("C:\\M", std::string(497, 'p').c_str(), &names, "pictures."));
}

TEST(ScanLogNames, NamesThatDoNotFitAreRefused) {
  ScanLogNames names;
  std::memset(&names, 'u', sizeof names);
  const std::string folder258 = "C:\\" + std::string(255, 'm');
  // "C:\" plus 255 bytes is 258; the added backslash makes 259, the most a folder may have.
  EXPECT_TRUE(FormScanLogNames(folder258.c_str(), "", &names)) << "259 with the backslash fits";
  EXPECT_EQ(std::strlen(names.folder), 259u);
  EXPECT_TRUE(FormScanLogNames((folder258 + "\\").c_str(), "", &names)) << "259 already ending in it";
  EXPECT_EQ(std::strlen(names.folder), 259u);
  std::memset(&names, 'u', sizeof names);
  // One more byte makes 260 with the backslash, so the call is refused and the 'u' fill stays.
  EXPECT_FALSE(FormScanLogNames((folder258 + "m").c_str(), "", &names));
  EXPECT_FALSE(FormScanLogNames("", "", &names));
  EXPECT_FALSE(FormScanLogNames(nullptr, "", &names));
  EXPECT_EQ(names.folder[0], 'u') << "untouched on refusal";

  // "C:\M\" flattens to 5 bytes; with "scan2.log" a 505-byte prefix makes 519.
  EXPECT_TRUE(FormScanLogNames("C:\\M", std::string(505, 'p').c_str(), &names));
  EXPECT_EQ(std::strlen(names.previous), 519u);
  EXPECT_FALSE(FormScanLogNames("C:\\M", std::string(506, 'p').c_str(), &names));
}

TEST(ScanLogNamesDoubleByte, TrailByteBackslashIsNoTrailingBackslash) {
  // Only under code page 932 is 0x83 a lead byte, so only there is the final 0x5C part of a
  // character rather than a trailing backslash.
  if (GetACP() != 932) GTEST_SKIP() << "the ANSI code page is not 932";
  ScanLogNames names;
  ASSERT_TRUE(FormScanLogNames("C:\\\x83\x5C", "", &names));
  EXPECT_STREQ(names.folder, "C:\\\x83\x5C\\");
  // The stem is still flattened byte by byte: the trail byte and the added backslash both become
  // underscores.
  EXPECT_STREQ(names.log, "C__\x83__scan.log");
}

// Builds each expected log path as the code under test does: prefix, the library folder's stem,
// then the suffix.
class RebuildScanLogTest : public NorvaneRegistryTest {
 protected:
  std::string Library() const { return temp_ / "Music"; }
  // A log directory two levels deep that does not exist yet.
  std::string Prefix() const { return temp_ / "Logs\\Deep\\"; }
  std::string Stem() const { return ScanLogStem(Library()); }
  std::string Log() const { return Prefix() + Stem() + "scan.log"; }
  std::string Previous() const { return Prefix() + Stem() + "scan2.log"; }
  void Rebuild(bool init, bool rotateOnly, const char* patterns = "*.mp3;*.wma") const {
    UpdateWithoutChangeList(Library().c_str(), Prefix().c_str(), init, rotateOnly, patterns);
  }
  std::string Line(const std::string& relative) const { return Library() + "\\" + relative + "\r\n"; }

  TempFolder temp_;
};

TEST_F(RebuildScanLogTest, TimerModeRotatesAndWritesAFreshScan) {
  Touch(Library() + "\\b.mp3");
  Touch(Library() + "\\notes.txt");
  Touch(Library() + "\\Live\\a.wma");
  // This first rebuild must create both missing log directories; with no old log, no previous one
  // is written.
  Rebuild(false, false);
  // A directory's files come before its subdirectories, so Live's file follows b.mp3.
  const std::string first = Line("b.mp3") + Line("Live\\a.wma");
  EXPECT_EQ(ReadBytes(Log()), first) << "the log directory chain was created";
  EXPECT_FALSE(PathExists(Previous()));

  Touch(Library() + "\\a.mp3");
  // The old log moves to the previous name before the new scan is written.
  Rebuild(false, false);
  EXPECT_EQ(ReadBytes(Previous()), first);
  EXPECT_EQ(ReadBytes(Log()), Line("a.mp3") + Line("b.mp3") + Line("Live\\a.wma"));

  // The folder named with its backslash is the same folder.
  UpdateWithoutChangeList((Library() + "\\").c_str(), Prefix().c_str(), false, false, "*.wma");
  EXPECT_EQ(ReadBytes(Previous()), Line("a.mp3") + Line("b.mp3") + Line("Live\\a.wma"));
  EXPECT_EQ(ReadBytes(Log()), Line("Live\\a.wma"));
}

TEST_F(RebuildScanLogTest, InitModeKeepsAnExistingLogAndWritesAMissingOne) {
  Touch(Library() + "\\a.mp3");
  WriteBytes(Log(), "kept as it is\r\n");
  // Init mode keeps an existing log as it is, with no walk and no rotation.
  Rebuild(true, false);
  EXPECT_EQ(ReadBytes(Log()), "kept as it is\r\n");
  EXPECT_FALSE(PathExists(Previous()));

  DeleteFileA(Log().c_str());
  WriteBytes(Previous(), "old previous\r\n");
  // With the log gone, init mode writes it, but leaves the previous log alone.
  Rebuild(true, false);
  EXPECT_EQ(ReadBytes(Log()), Line("a.mp3"));
  EXPECT_EQ(ReadBytes(Previous()), "old previous\r\n") << "nothing to rotate: the old previous log stays";
}

TEST_F(RebuildScanLogTest, RotateOnlyLeavesAnEmptyLog) {
  Touch(Library() + "\\a.mp3");
  WriteBytes(Log(), "last scan\r\n");
  WriteBytes(Previous(), "older scan\r\n");
  // A rotate-only run walks nothing: a.mp3 exists, yet the log is empty once the old one becomes
  // the previous.
  Rebuild(false, true);
  EXPECT_EQ(ReadBytes(Previous()), "last scan\r\n");
  EXPECT_EQ(ReadBytes(Log()), "");
  // A second purge right after: the empty log becomes the previous one.
  Rebuild(false, true);
  EXPECT_EQ(ReadBytes(Previous()), "");
  EXPECT_EQ(ReadBytes(Log()), "");
}

TEST_F(RebuildScanLogTest, MissingLogWithAnOldPreviousLogRotatesNothing) {
  Touch(Library() + "\\a.mp3");
  WriteBytes(Previous(), "older scan\r\n");
  // Rotation needs an existing scan log; without one, the old previous log stays.
  Rebuild(false, false);
  EXPECT_EQ(ReadBytes(Previous()), "older scan\r\n");
  EXPECT_EQ(ReadBytes(Log()), Line("a.mp3"));
}

TEST_F(RebuildScanLogTest, NullListUsesTheGeneralListOfFormatsIni) {
  FormatsIni ini;
  Touch(Library() + "\\a.mp3");
  Touch(Library() + "\\b.flac");
  ini.Write("*.flac", "*.jpg");
  // A null list makes the update take the general list written to formats.ini, so a.mp3 is left
  // out.
  Rebuild(false, false, nullptr);
  EXPECT_EQ(ReadBytes(Log()), Line("b.flac"));
}

// A list that tells nothing apart walks nothing: the logs stay as they were (or missing), and a
// purge, which needs no list, still empties them.
TEST_F(RebuildScanLogTest, WithoutAListNothingIsWalkedOrTouched) {
  FormatsIni ini;
  Touch(Library() + "\\a.mp3");
  struct Case {
    const char* label;
    const char* patterns;  // null: formats.ini's general list
    const char* formats;   // null: no formats.ini
  };
  const Case cases[] = {
      {"no formats.ini", nullptr, nullptr},
      {"no general list in it", nullptr, "[image]\r\nimageext=*.jpg\r\n"},
      {"an empty general list", nullptr, "[searchpatterns]\r\next1=\r\n"},
      {"an empty list passed", "", "[searchpatterns]\r\next1=*.mp3\r\n"},
  };
  for (const Case& c : cases) {
    // Each case starts without formats.ini, writes its own text if it has one, and ends with both
    // logs deleted.
    ini.Remove();
    if (c.formats) ini.WriteText(c.formats);
    for (const bool init : {true, false}) {
      ScanLogUpdate update;
      update.init_mode = init;
      update.patterns = c.patterns;
      // Even with this flag, a list that matches nothing must not create an empty first scan.
      update.empty_when_unreachable = true;
      EXPECT_EQ(UpdateScanLog(Library().c_str(), Prefix().c_str(), update), ScanLogOutcome::kNoPatterns) << c.label;
      EXPECT_FALSE(PathExists(Log())) << c.label << ": no empty first scan";
    }
    WriteBytes(Log(), Line("a.mp3") + Line("gone.mp3"));
    WriteBytes(Previous(), "older\r\n");
    ScanLogUpdate update;
    update.patterns = c.patterns;
    EXPECT_EQ(UpdateScanLog(Library().c_str(), Prefix().c_str(), update), ScanLogOutcome::kNoPatterns) << c.label;
    EXPECT_EQ(ReadBytes(Log()), Line("a.mp3") + Line("gone.mp3")) << c.label;
    EXPECT_EQ(ReadBytes(Previous()), "older\r\n") << c.label;
    // A purge needs no list, so it still succeeds and empties the log.
    update.rotate_only = true;
    EXPECT_EQ(UpdateScanLog(Library().c_str(), Prefix().c_str(), update), ScanLogOutcome::kUpdated) << c.label;
    EXPECT_EQ(ReadBytes(Log()), "") << c.label;
    DeleteFileA(Log().c_str());
    DeleteFileA(Previous().c_str());
  }
}

TEST_F(RebuildScanLogTest, UnusableFolderOrPrefixTouchesNothing) {
  Touch(Library() + "\\a.mp3");
  UpdateWithoutChangeList("", Prefix().c_str(), false, false, "*.mp3");
  UpdateWithoutChangeList(nullptr, Prefix().c_str(), false, false, "*.mp3");
  // Worked: the library's length, one backslash and 259 minus that length make 260 bytes. That is
  // over the limit even before a backslash is added.
  const std::string tooLong = Library() + "\\" + std::string(259 - Library().size(), 'x');
  UpdateWithoutChangeList(tooLong.c_str(), Prefix().c_str(), false, false, "*.mp3");
  // A 519-byte prefix alone leaves no room for a stem and suffix.
  const std::string longPrefix = temp_ / std::string(519, 'p');
  UpdateWithoutChangeList(Library().c_str(), longPrefix.c_str(), false, false, "*.mp3");
  EXPECT_FALSE(PathExists(temp_ / "Logs")) << "no log directory was made";
}

}  // namespace

namespace {

class RebuildScanLogDoubleByte : public RebuildScanLogTest {
 protected:
  void SetUp() override {
    RebuildScanLogTest::SetUp();
    if (GetACP() != 932) GTEST_SKIP() << "the ANSI code page is not 932";
  }
};

TEST_F(RebuildScanLogDoubleByte, FolderEndingInATrailByteBackslashIsWalked) {
  // Code page 932's SO ends in the byte 0x5C; the folder still needs its own backslash.
  const std::string folder = Library() + "\\\x83\x5C";
  Touch(folder + "\\a.mp3");
  ASSERT_TRUE(PathExists(folder + "\\a.mp3"));
  UpdateWithoutChangeList(folder.c_str(), Prefix().c_str(), false, false, "*.mp3");
  // The line joins folder and file with a backslash of its own, since the folder's final 0x5C
  // belongs to a character.
  EXPECT_EQ(ReadBytes(Prefix() + ScanLogStem(folder) + "scan.log"), folder + "\\a.mp3\r\n");
}

}  // namespace
