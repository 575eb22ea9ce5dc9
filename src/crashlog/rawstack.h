// Report text without the C runtime or the heap, and the raw call stack: what the emergency
// report is made of, and what the full report adds for a guard failure, whose overrunning
// function may have broken the frame chain the full report walks.
//
// The raw call stack of a thread is its instruction pointer, then each value between its stack
// pointer and its stack's base that is a return address into a module of the module table
// (moduletable.h): one that follows a call instruction. Each is written as "address" or, inside
// a listed module, "address module+offset".
//
// Cost: one pass over the thread's stack (it is read only after IsBadReadPtr says it can be).
// No heap, no lock, no loader: safe on the crash path from any thread.
#pragma once

#include <windows.h>

#include <cstddef>

// Text built into a fixed buffer; what does not fit is left out.
class FixedText {
 public:
  FixedText(char* data, std::size_t size) noexcept : data_(data), size_(size) {}

  void Clear() noexcept { length_ = 0; }
  void Append(const char* text) noexcept;
  // Eight upper-case hexadecimal digits.
  void AppendHex(DWORD value) noexcept;
  // Decimal, padded on the left to width with pad.
  void AppendDecimal(unsigned long value, int width = 0, char pad = ' ') noexcept;
  // "address module+offset\r\n", or the address alone where no listed module holds it.
  void AppendLocated(DWORD address) noexcept;
  // The raw call stack under its heading, at most kRawStackLines return addresses, then one
  // line "<n> more frames left out".
  void AppendRawStack(const CONTEXT& context, DWORD stack_base) noexcept;

  const char* Data() const noexcept { return data_; }
  std::size_t Length() const noexcept { return length_; }

 private:
  char* data_;
  std::size_t size_;
  std::size_t length_ = 0;
};

constexpr std::size_t kRawStackLines = 256;

// The raw call stack as report lines into text. Returns the bytes written.
std::size_t FormatRawStack(const CONTEXT& context, DWORD stack_base, char* text, std::size_t size) noexcept;
// The base (highest address) of the calling thread's stack.
DWORD CurrentThreadStackBase() noexcept;
