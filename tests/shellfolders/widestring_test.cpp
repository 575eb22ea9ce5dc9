/*
 * Tests WideString's ownership of process-heap blocks, its length limits, its buffer protocol, the
 * ANSI conversions, and how StringHeapManager registers itself for the module. LiveStringBlocks
 * counts live blocks, so tests take a baseline first and compare once inner scopes end, which
 * shows each block is freed exactly once. The conversion tests expect code page 1252 and skip on
 * any other.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "shellfolders/stringheapmanager.h"
#include "shellfolders/widestring.h"

namespace {

// Asks the process heap for the size of the block behind CStr(). It is used only on a non-empty
// string, since an empty one holds no block.
std::size_t BlockBytes(const WideString& s) {
  return HeapSize(GetProcessHeap(), 0, const_cast<wchar_t*>(s.CStr()));
}

TEST(WideString, EmptyStringHoldsNoBlockAndReadsAsEmptyText) {
  const long before = LiveStringBlocks();
  WideString empty;
  WideString fromNull(nullptr);
  WideString fromEmpty(L"");
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_STREQ(empty.CStr(), L"");
  EXPECT_STREQ(fromNull.CStr(), L"");
  EXPECT_EQ(fromEmpty.Length(), 0);
  // None of the three empty strings allocated a block.
  EXPECT_EQ(LiveStringBlocks(), before);
}

TEST(WideString, EachTextOwnsAnExactBlockOfTheProcessHeap) {
  const long before = LiveStringBlocks();
  {
    const WideString text(L"C:\\Pictures");
    EXPECT_EQ(text.Length(), 11);
    // 11 characters plus the terminator make 12 units, so the block is exact, with no spare room.
    EXPECT_EQ(BlockBytes(text), 12 * sizeof(wchar_t));
    const WideString copy(text);
    // A copy gets a block of its own: the pointers differ and the count rises by two.
    EXPECT_NE(copy.CStr(), text.CStr());
    EXPECT_STREQ(copy.CStr(), L"C:\\Pictures");
    EXPECT_EQ(LiveStringBlocks(), before + 2);
  }
  EXPECT_EQ(LiveStringBlocks(), before);
}

TEST(WideString, MoveSwapAndAssignKeepOneOwnerPerBlock) {
  const long before = LiveStringBlocks();
  {
    WideString a(L"first");
    const wchar_t* block = a.CStr();
    // Moving hands over the very same block and leaves the source empty.
    WideString b(std::move(a));
    EXPECT_EQ(b.CStr(), block);
    EXPECT_TRUE(a.IsEmpty());
    WideString c(L"second");
    c = std::move(b);
    EXPECT_STREQ(c.CStr(), L"first");
    // Swapping with the emptied a gives a the text and leaves c empty.
    c.Swap(a);
    EXPECT_STREQ(a.CStr(), L"first");
    EXPECT_TRUE(c.IsEmpty());
    WideString& same = a;
    a = same;  // self-assignment keeps the text
    EXPECT_STREQ(a.CStr(), L"first");
    // After the moves, swap and self-assignment, only one block is alive.
    EXPECT_EQ(LiveStringBlocks(), before + 1);
  }
  EXPECT_EQ(LiveStringBlocks(), before);
}

TEST(WideString, AssignFromItsOwnTextCopiesBeforeReleasing) {
  WideString s(L"C:\\Users\\Pictures");
  // The argument points into s's own block: +3 skips the drive prefix and leaves "Users\Pictures".
  // The text must be copied before the old block is released.
  ASSERT_TRUE(s.Assign(s.CStr() + 3));
  EXPECT_STREQ(s.CStr(), L"Users\\Pictures");
  // A length of 5 takes just the first five characters of the current text.
  ASSERT_TRUE(s.Assign(s.CStr(), 5));
  EXPECT_STREQ(s.CStr(), L"Users");
}

TEST(WideString, OutOfRangeLengthsAreRefusedAndLeaveTheText) {
  WideString s(L"kept");
  // A negative length, one past kMaxLength, or a null source with a nonzero length is refused.
  // GetBuffer refuses the same bounds, and the text stays as it was.
  EXPECT_FALSE(s.Assign(L"x", -1));
  EXPECT_FALSE(s.Assign(L"x", WideString::kMaxLength + 1));
  EXPECT_FALSE(s.Assign(nullptr, 3));
  EXPECT_EQ(s.GetBuffer(-1), nullptr);
  EXPECT_EQ(s.GetBuffer(WideString::kMaxLength + 1), nullptr);
  EXPECT_STREQ(s.CStr(), L"kept");
}

TEST(WideString, BufferIsZeroFilledAndReleasedAtTheGivenOrMeasuredLength) {
  WideString s(L"old");
  // GetBuffer(8) gives 8 units plus a terminator, all zero, which is why the loop checks 9 units.
  wchar_t* buffer = s.GetBuffer(8);
  ASSERT_NE(buffer, nullptr);
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(buffer[i], L'\0');
  buffer[0] = L'a';
  buffer[1] = L'b';
  // With no length given, ReleaseBuffer measures to the first NUL, here after "ab".
  s.ReleaseBuffer();
  EXPECT_EQ(s.Length(), 2);
  buffer = s.GetBuffer(4);
  for (int i = 0; i < 4; ++i) buffer[i] = L'z';
  s.ReleaseBuffer(40);  // clamped to the room asked for
  EXPECT_STREQ(s.CStr(), L"zzzz");
  s.GetBuffer(4)[0] = L'q';
  // An explicit zero length empties the string, even though 'q' was written.
  s.ReleaseBuffer(0);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(WideStringConversion, AsciiRoundTripsAndEmptyOrNullGivesEmpty) {
  WideString wide(L"stale");
  ASSERT_TRUE(AnsiToWide("C:\\My Pictures", wide));
  EXPECT_STREQ(wide.CStr(), L"C:\\My Pictures");
  ByteString ansi("stale");
  ASSERT_TRUE(WideToAnsi(wide.CStr(), ansi));
  EXPECT_STREQ(ansi.CStr(), "C:\\My Pictures");

  // A null source converts to empty text and counts as success.
  ASSERT_TRUE(AnsiToWide(nullptr, wide));
  EXPECT_TRUE(wide.IsEmpty());
  ASSERT_TRUE(WideToAnsi(L"", ansi));
  EXPECT_TRUE(ansi.IsEmpty());
}

TEST(WideStringConversion, GoesThroughTheAnsiCodePageExactlyOrNotAtAll) {
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP();
  WideString wide;
  // The single byte 0xE9 maps to U+00E9 in this code page, and back again.
  ASSERT_TRUE(AnsiToWide("Caf\xE9", wide));
  EXPECT_STREQ(wide.CStr(), L"Caf\u00E9");
  ByteString ansi("kept");
  ASSERT_TRUE(WideToAnsi(L"Caf\u00E9", ansi));
  EXPECT_STREQ(ansi.CStr(), "Caf\xE9");
  // No default character, no look-alike: "\u0141ukasz" is not "Lukasz", another folder.
  ansi.Assign("kept");
  // Each conversion fails as a whole when a character is missing, and the output keeps "kept".
  EXPECT_FALSE(WideToAnsi(L"\u4E2D\u00E9", ansi));
  EXPECT_FALSE(WideToAnsi(L"C:\\Users\\\u0141ukasz\\Pictures", ansi));
  EXPECT_STREQ(ansi.CStr(), "kept");
}

TEST(StringHeapManager, FirstInstanceAliveIsTheModulesAndBlocksOutliveIt) {
  // The test program defines no manager of its own, so none is registered at the start.
  ASSERT_EQ(GetModuleStringHeapManager(), nullptr) << "test programs define no module instance";
  WideString before(L"allocated without a manager");
  {
    const StringHeapManager first;
    const StringHeapManager second;
    // Only the first manager alive registers; the second does not replace it.
    EXPECT_EQ(GetModuleStringHeapManager(), &first);
    // The manager allocates from the process heap, so blocks made through it can outlive it.
    EXPECT_EQ(first.Heap(), GetProcessHeap());
    before.Clear();  // released through the manager
    before.Assign(L"allocated through the manager");
  }
  EXPECT_EQ(GetModuleStringHeapManager(), nullptr);
  // The block allocated while the manager was alive is still valid after the manager is destroyed.
  EXPECT_STREQ(before.CStr(), L"allocated through the manager");
  before.Clear();  // released after the manager is gone
  // Once the others are gone, a new manager becomes the module's again.
  const StringHeapManager later;
  EXPECT_EQ(GetModuleStringHeapManager(), &later);
}

}  // namespace
