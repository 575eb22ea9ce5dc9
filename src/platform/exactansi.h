// UTF-16 text in the ANSI code page, only where every character has a spelling of its own there.
//
// The system's default conversion puts '?' or a look-alike in place of a character the code page
// lacks ("Łukasz" becomes "Lukasz" under code page 1252, "Dvořák" becomes "Dvorak"): a path
// spelt so opens no file, or another one, and a folder made from it is a look-alike folder. Here
// such text is refused instead. Under a UTF-8 code page every character is spelt, and only text
// that is no valid UTF-16 (a lone surrogate) is refused. A NUL among the characters is refused too.
//
// Cost: one WideCharToMultiByte call (none for ASCII text); nothing is allocated.
#pragma once

#include <windows.h>

// Converts chars characters of wide (not necessarily terminated) into destination, size bytes,
// terminated. The byte count written, without the terminator; -1 when a character has no exact
// spelling, the text does not fit with its terminator, or an argument is unusable (then
// destination may hold anything). With destination null and size 0, only measures.
int WideToAnsiExactly(const wchar_t* wide, int chars, char* destination, int size);
