/*
 * Builds report text in a caller's fixed buffer and writes a thread's raw call stack: the
 * instruction pointer, then each stack word that the module table places at least seven bytes into
 * a listed module and that follows a call instruction, each as address and module+offset.
 * FixedText silently drops what does not fit, FormatRawStack wraps a caller's buffer, and
 * CurrentThreadStackBase supplies the base the scan stops at.
 */
#include "crashlog/rawstack.h"

#include <winternl.h>

#include <initializer_list>

#include "crashlog/moduletable.h"

namespace {

// Whether the bytes before an address in a listed module end in a call instruction: E8 rel32,
// or FF /2 through a register or memory operand of 2, 3, 6 or 7 bytes.
bool FollowsACall(DWORD address) {
  char name[kListedNameSize];
  DWORD offset = 0;
  // An offset of seven or more keeps all seven bytes checked below the address inside the same
  // module.
  if (!FindListedModule(address, name, sizeof name, &offset) || offset < 7) return false;
  const auto* code = reinterpret_cast<const unsigned char*>(static_cast<std::size_t>(address));
  if (IsBadReadPtr(code - 7, 7)) return false;
  // E8 rel32 is five bytes long, so its opcode sits five bytes back.
  if (code[-5] == 0xE8) return true;
  for (int length : {2, 3, 6, 7}) {
    // The ModRM reg field (bits 3 to 5) equal to 2 marks FF /2; e.g. FF D0 (call eax): D0 & 0x38
    // is 0x10.
    if (code[-length] == 0xFF && (code[1 - length] & 0x38) == 0x10) return true;
  }
  return false;
}

}  // namespace

void FixedText::Append(const char* text) noexcept {
  while (text != nullptr && *text != '\0' && length_ < size_) data_[length_++] = *text++;
}

void FixedText::AppendHex(DWORD value) noexcept {
  // The ninth char stays the terminator, and leading zeros are kept: 0x1A gives "0000001A".
  char digits[9] = {};
  for (int i = 7; i >= 0; --i) {
    digits[i] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  }
  Append(digits);
}

void FixedText::AppendDecimal(unsigned long value, int width, char pad) noexcept {
  char digits[12] = {};
  // Digits fill leftwards from index 10 and index 11 stays the terminator; e.g. 42 with width 5
  // gives "   42".
  int at = 11;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && at > 0);
  while (11 - at < width && at > 0) digits[--at] = pad;
  Append(digits + at);
}

void FixedText::AppendLocated(DWORD address) noexcept {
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

void FixedText::AppendRawStack(const CONTEXT& context, DWORD stack_base) noexcept {
  Append("Thread Callstack (raw, return addresses found on the stack): \r\n");
  AppendLocated(context.Eip);
  // Rounded down so each read is one aligned stack word.
  DWORD at = context.Esp & ~3u;
  // A stack pointer beside its stack (a damaged context) gives no scan.
  constexpr DWORD kLargestStack = 64u * 1024 * 1024;
  if (at == 0 || at >= stack_base || stack_base - at > kLargestStack) return;
  // The whole range is checked once here, so the loop reads without further checks.
  if (IsBadReadPtr(reinterpret_cast<const void*>(static_cast<std::size_t>(at)), stack_base - at)) return;
  std::size_t lines = 0;
  unsigned long left_out = 0;
  for (; at + 4 <= stack_base; at += 4) {
    const DWORD value = *reinterpret_cast<const DWORD*>(static_cast<std::size_t>(at));
    if (!FollowsACall(value)) continue;
    if (lines < kRawStackLines) {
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

std::size_t FormatRawStack(const CONTEXT& context, DWORD stack_base, char* text, std::size_t size) noexcept {
  if (text == nullptr || size == 0) return 0;
  FixedText raw(text, size);
  raw.AppendRawStack(context, stack_base);
  return raw.Length();
}

DWORD CurrentThreadStackBase() noexcept {
  const NT_TIB* tib = nullptr;
  __asm__("movl %%fs:0x18, %0" : "=r"(tib));  // NT_TIB.Self of the current thread
  return static_cast<DWORD>(reinterpret_cast<std::size_t>(tib->StackBase));
}
