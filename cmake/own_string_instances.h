// Included first in every translation unit built for Windows (see CMakeLists.txt).
//
// GCC's C++ library declares std::string's members as instantiated in the library, so a program
// calls the library's copies of them. lld links those copies without their unwind information:
// GCC gives each of them a frame-description section of its own (".eh_frame$<name>"), which lld
// either drops or places after the table's terminator. An exception thrown through one of them
// (std::bad_alloc from a string that could not grow) then finds no handler and ends the process
// in std::terminate, whatever catch surrounds the call. With the declaration turned off for
// std::string alone, as the library's own assertion mode does, every object instantiates the
// members it uses itself, with the compiler's own unwind information, and the linker keeps
// those copies. Nothing else changes: the assertions stay off.
#pragma once

#include <bits/c++config.h>

#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE -1
