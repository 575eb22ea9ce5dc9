#include "scan/entryname.h"

#include <type_traits>

#include "text/mbtext.h"

namespace {

constexpr std::size_t kMaxPath = 260;

bool IsControl(unsigned int c) { return c < 0x20 || c == 0x7F; }

bool IsReserved(unsigned int c) {
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

unsigned int AsciiUpper(unsigned int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// base: the units of a name up to its first dot, trailing spaces dropped, as Win32 path parsing
// takes a device name ("aux .mp3" is AUX). Units are UTF-16 code units or ANSI bytes; characters
// counts characters (one per unit, but for a double-byte character of two bytes).
template <typename Unit>
bool IsDeviceBase(const Unit* base, std::size_t units, std::size_t characters) {
  auto upper = [&](std::size_t i) { return AsciiUpper(static_cast<unsigned int>(base[i])); };
  auto is = [&](const char* word, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
      if (upper(i) != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
  };
  if (units == 3) return is("CON", 3) || is("PRN", 3) || is("AUX", 3) || is("NUL", 3);
  if (units == 6 && is("CONIN$", 6)) return true;
  if (units == 7 && is("CONOUT$", 7)) return true;
  // COM and LPT with one character more: a digit (COM0 included, to be safe), or a superscript
  // one, two or three, which Windows takes too; every character outside ASCII counts here, since
  // an ANSI line does not say which one it is in every code page.
  if (units >= 4 && characters == 4 && (is("COM", 3) || is("LPT", 3))) {
    const unsigned int last = static_cast<unsigned int>(static_cast<typename std::make_unsigned<Unit>::type>(base[3]));
    return (last >= '0' && last <= '9') || last >= 0x80;
  }
  return false;
}

}  // namespace

NameFault CheckEntryName(const wchar_t* name, std::size_t chars) {
  if (!name || chars == 0) return NameFault::kEmpty;
  std::size_t base = chars;
  for (std::size_t i = 0; i < chars; ++i) {
    const unsigned int c = static_cast<unsigned int>(name[i]) & 0xFFFFu;
    if (IsControl(c)) return NameFault::kControlCharacter;
    if (IsReserved(c)) return NameFault::kReservedCharacter;
    if (c == '.' && base == chars) base = i;
  }
  if (name[chars - 1] == L'.' || name[chars - 1] == L' ') return NameFault::kTrailingDotOrSpace;
  while (base > 0 && name[base - 1] == L' ') --base;
  if (IsDeviceBase(name, base, base)) return NameFault::kDeviceName;
  return NameFault::kNone;
}

const char* NameFaultText(NameFault fault) {
  switch (fault) {
    case NameFault::kNone: return "none";
    case NameFault::kControlCharacter: return "a control character in the name";
    case NameFault::kReservedCharacter: return "one of \\ / : * ? \" < > | in the name";
    case NameFault::kDeviceName: return "a DOS device name";
    case NameFault::kTrailingDotOrSpace: return "a trailing dot or space";
    case NameFault::kUnspellable: return "characters the ANSI code page cannot spell";
    case NameFault::kPathTooLong: return "a path of MAX_PATH characters or more";
    case NameFault::kEmpty: return "an empty name";
  }
  return "unknown";
}

namespace {

// One name of a line, [begin, end) in ANSI bytes, stepped a character at a time.
bool NameQualifies(const char* begin, const char* end) {
  if (begin == end) return false;
  bool in_base = true;         // before the first one-byte dot
  const char* base_end = begin;  // after the base's last character that is no one-byte space
  std::size_t characters = 0;    // of the base up to base_end
  std::size_t counted = 0;       // of the base so far
  char last = 0;                 // the last character when it is one byte, else 0
  for (const char* p = begin; p < end;) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool pair = MbIsLeadByte(c);
    // A lead byte without its trail byte is no name the walk wrote.
    if (pair && (p + 1 >= end || p[1] == '\0')) return false;
    if (!pair && (c == 0 || IsControl(c) || IsReserved(c))) return false;
    const char* next = p + (pair ? 2 : 1);
    last = pair ? 0 : static_cast<char>(c);
    if (in_base && last == '.') in_base = false;
    if (in_base) {
      ++counted;
      if (last != ' ') {
        base_end = next;
        characters = counted;
      }
    }
    p = next;
  }
  if (last == '.' || last == ' ') return false;
  return !IsDeviceBase(begin, static_cast<std::size_t>(base_end - begin), characters);
}

bool StartsWithFolded(const char* line, const char* start, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (AsciiUpper(static_cast<unsigned char>(line[i])) != AsciiUpper(static_cast<unsigned char>(start[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool LineQualifies(const char* line, std::size_t length, const char* line_start, std::size_t start_length) {
  if (!line || !line_start || length < 2 || line[length - 1] != '\n') return false;
  const std::size_t text_length = length - 1;
  if (text_length >= kMaxPath || text_length <= start_length) return false;
  if (!StartsWithFolded(line, line_start, start_length)) return false;
  // The names after the folder's own start, separated by one-byte backslashes (a trail byte 0x5C
  // separates nothing).
  const char* const end = line + text_length;
  const char* name = line + start_length;
  const char* p = name;
  while (p < end) {
    if (*p == '\\') {
      if (!NameQualifies(name, p)) return false;
      name = ++p;
    } else {
      p += MbIsLeadByte(static_cast<unsigned char>(*p)) && p + 1 < end ? 2 : 1;
    }
  }
  return NameQualifies(name, end);
}
