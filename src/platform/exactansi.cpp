#include "platform/exactansi.h"

int WideToAnsiExactly(const wchar_t* wide, int chars, char* destination, int size) {
  if (!wide || chars < 0 || size < 0 || (!destination && size != 0)) return -1;
  if (chars == 0) {
    if (destination) {
      if (size < 1) return -1;
      destination[0] = '\0';
    }
    return 0;
  }
  // Most names are ASCII, which every ANSI code page (and UTF-8) spells byte for byte.
  int ascii = 0;
  while (ascii < chars && wide[ascii] > 0 && wide[ascii] < 0x80) ++ascii;
  if (ascii == chars) {
    if (!destination) return chars;
    if (chars >= size) return -1;
    for (int i = 0; i < chars; ++i) destination[i] = static_cast<char>(wide[i]);
    destination[chars] = '\0';
    return chars;
  }
  for (int i = 0; i < chars; ++i) {
    if (wide[i] == L'\0') return -1;
  }
  // A UTF-8 code page refuses the default-character question; invalid UTF-16 is its only failure.
  const bool utf8 = GetACP() == CP_UTF8;
  BOOL used_default = FALSE;
  const int written = WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, chars,
                                          destination, destination ? size - 1 : 0, nullptr,
                                          utf8 ? nullptr : &used_default);
  if (written <= 0 || used_default) return -1;
  if (destination) destination[written] = '\0';
  return written;
}
