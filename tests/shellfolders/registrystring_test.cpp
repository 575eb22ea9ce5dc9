/*
 * Tests the registry string readers against values the fixture writes under a test key in
 * HKEY_CURRENT_USER: which value types they accept, how the stored bytes become text, which error
 * codes they return, and that a failed read leaves the output as it was. Each case writes a value
 * with SetDefaultValue and reads it back through ReadRegistryStringW or the ANSI
 * ReadRegistryString. It then compares the status, and the text against a sentinel that a failed
 * read must not touch. The same rules are checked for ReadPlayerPreference and the media-folder
 * helpers, which report failure as HRESULTs.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shellfolders/picturesfolder.h"
#include "shellfolders/registrystring.h"
#include "shellfolders_test_support.h"

namespace {

// The key is relative to HKEY_CURRENT_USER. The ANSI tests spell the same path as a narrow
// literal, so a change here must be made there too.
const wchar_t kTestKey[] = L"Software\\Norvane\\ShellFolderTests";

using RegistryString = NorvaneRegistryTest;

// One row of the value table: the type and raw bytes to store, the status the read must return,
// and the expected text. A null text means the output must still read "sentinel".
struct ValueCase {
  const char* what;
  DWORD type;
  const void* data;
  DWORD bytes;
  LSTATUS status;
  const wchar_t* text;  // expected on success
};

TEST_F(RegistryString, ReadsRegSzByItsDataAndRefusesEveryOtherType) {
  static const wchar_t kPath[] = L"C:\\Pics";
  static const wchar_t kTwoTexts[] = L"ab\0cd";
  static const DWORD kNumber = 7;
  static const wchar_t kMulti[] = L"a\0b\0";
  // Worked cases: "without terminator" stores 7 wide units, 14 bytes, with no NUL, so the reader
  // must terminate the text itself. "odd byte count" stores 5 bytes, two whole units plus one
  // stray byte, and reads as "C:", so the partial unit is dropped. kTwoTexts holds "ab", a NUL,
  // then "cd", and the text stops at "ab".
  const ValueCase cases[] = {
      {"with terminator", REG_SZ, kPath, sizeof kPath, ERROR_SUCCESS, L"C:\\Pics"},
      {"without terminator", REG_SZ, kPath, 7 * sizeof(wchar_t), ERROR_SUCCESS, L"C:\\Pics"},
      {"ends at the first NUL", REG_SZ, kTwoTexts, sizeof kTwoTexts, ERROR_SUCCESS, L"ab"},
      {"odd byte count", REG_SZ, kPath, 5, ERROR_SUCCESS, L"C:"},
      {"zero bytes", REG_SZ, kPath, 0, ERROR_SUCCESS, L""},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, kPath, sizeof kPath, ERROR_DATATYPE_MISMATCH, nullptr},
      {"REG_DWORD", REG_DWORD, &kNumber, sizeof kNumber, ERROR_DATATYPE_MISMATCH, nullptr},
      {"REG_MULTI_SZ", REG_MULTI_SZ, kMulti, sizeof kMulti, ERROR_DATATYPE_MISMATCH, nullptr},
  };
  for (const ValueCase& c : cases) {
    SetDefaultValue(kTestKey, c.type, c.data, c.bytes);
    // The sentinel is set again for each case, so a failing row shows whether the reader wrote
    // anything.
    WideString out(L"sentinel");
    EXPECT_EQ(ReadRegistryStringW(HKEY_CURRENT_USER, kTestKey, L"", out), c.status) << c.what;
    EXPECT_STREQ(out.CStr(), c.text ? c.text : L"sentinel") << c.what;
    // Removing the key after each row means the next SetDefaultValue starts from nothing, and no
    // value is left for the following tests.
    RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
  }
}

TEST_F(RegistryString, MissingKeyOrValueReportsTheRegistryErrorAndLeavesTheOutput) {
  WideString out(L"sentinel");
  // The key does not exist yet, so the failure comes from opening the key.
  EXPECT_EQ(ReadRegistryStringW(HKEY_CURRENT_USER, kTestKey, L"", out), ERROR_FILE_NOT_FOUND);
  SetDefaultValue(kTestKey, REG_SZ, L"x", 4);
  // Now the key exists but has no value by this name: the same code comes back for a missing
  // value.
  EXPECT_EQ(ReadRegistryStringW(HKEY_CURRENT_USER, kTestKey, L"Named", out), ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(out.CStr(), L"sentinel");
  ByteString ansi("sentinel");
  // The ANSI reader is checked against a key path that is never created.
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, "Software\\Norvane\\Nowhere", "", ansi),
            ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(ansi.CStr(), "sentinel");
}

TEST_F(RegistryString, NullOrEmptyValueNameSelectsTheDefaultValue) {
  SetDefaultValue(kTestKey, REG_SZ, L"default", sizeof L"default");
  WideString out;
  // A null value name reads the value stored under the empty name.
  EXPECT_EQ(ReadRegistryStringW(HKEY_CURRENT_USER, kTestKey, nullptr, out), ERROR_SUCCESS);
  EXPECT_STREQ(out.CStr(), L"default");
  ByteString ansi;
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, "Software\\Norvane\\ShellFolderTests", nullptr,
                               ansi),
            ERROR_SUCCESS);
  EXPECT_STREQ(ansi.CStr(), "default");
}

TEST_F(RegistryString, AnsiReadPassesTheTextThroughTheCodePageExactlyOrNotAtAll) {
  // The expected bytes below are this code page's encoding of the text, so on any other code page
  // the test cannot hold.
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP();
  static const wchar_t kSpelt[] = L"C:\\Caf\u00E9";
  SetDefaultValue(kTestKey, REG_SZ, kSpelt, sizeof kSpelt);
  ByteString ansi;
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, "Software\\Norvane\\ShellFolderTests", "", ansi),
            ERROR_SUCCESS);
  EXPECT_STREQ(ansi.CStr(), "C:\\Caf\xE9");
  // No '?' or look-alike for a character the code page lacks: that would be another folder.
  static const wchar_t kUnspelt[] = L"C:\\Caf\u00E9\\\u4E2D";
  SetDefaultValue(kTestKey, REG_SZ, kUnspelt, sizeof kUnspelt);
  // The second value has a character the code page lacks, so the whole read fails rather than
  // converting part of it.
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, "Software\\Norvane\\ShellFolderTests", "", ansi),
            ERROR_NO_UNICODE_TRANSLATION);
  // The failed read keeps the text from the previous successful read.
  EXPECT_STREQ(ansi.CStr(), "C:\\Caf\xE9");
}

using PlayerPreference = NorvaneRegistryTest;

TEST_F(PlayerPreference, ReadsTheDefaultValueOfThePreferencesOwnKey) {
  SetPicturesPreference("D:\\Photos");
  WideString text;
  EXPECT_EQ(ReadPlayerPreference("PicturesPath", text), S_OK);
  EXPECT_STREQ(text.CStr(), L"D:\\Photos");

  // An empty stored string is a success with empty text, not a missing preference.
  SetPicturesPreference("");
  EXPECT_EQ(ReadPlayerPreference("PicturesPath", text), S_OK);
  EXPECT_TRUE(text.IsEmpty());
}

TEST_F(PlayerPreference, MissingNameOrUnreadableValueLeavesTheOutput) {
  // The preferences key's own default value is no preference.
  SetDefaultValue(L"Software\\Norvane\\Brisola\\12.0\\Preferences", REG_SZ, L"C:\\", 8);
  WideString text(L"sentinel");
  // A null or empty preference name is refused before any registry access.
  EXPECT_EQ(ReadPlayerPreference(nullptr, text), E_INVALIDARG);
  EXPECT_EQ(ReadPlayerPreference("", text), E_INVALIDARG);
  // Nothing is stored under this name, and the Preferences key's own default value does not stand
  // in for it.
  EXPECT_EQ(ReadPlayerPreference("VideosPath", text), E_FAIL);
  const DWORD number = 1;
  // A REG_DWORD where a string is expected is reported only as E_FAIL.
  SetDefaultValue(kPicturesPreferenceKeyW, REG_DWORD, &number, sizeof number);
  EXPECT_EQ(ReadPlayerPreference("PicturesPath", text), E_FAIL);
  EXPECT_STREQ(text.CStr(), L"sentinel");

  EXPECT_EQ(GetMediaFolderPreference(nullptr, MediaFolderKind::Pictures, text), E_INVALIDARG);
  EXPECT_EQ(GetDefaultMediaFolder(static_cast<MediaFolderKind>(3), text), E_FAIL);
  // None of the failed calls above changed the output.
  EXPECT_STREQ(text.CStr(), L"sentinel");
}

}  // namespace
