// Which names may stand in a scan-log or change-list line.
//
// The host opens every line it reads with the ANSI file functions and takes it for one file. A
// name qualifies only when such a path reaches that very file: no control character (a line end
// or a Ctrl-Z inside a name would end, split or add a line), none of \ / : * ? " < > | (Win32
// path parsing refuses them or takes them for separators), no DOS device name in any spelling
// Windows gives that meaning ("nul.mp3" and "aux .flac" open a device, "CON.mp3" fails), and no
// trailing dot or space (Win32 strips them, so the path names a sibling or nothing). Whether the
// code page spells a name and whether the path fits MAX_PATH are the walk's to decide; it falls
// back to the entry's short name where the long one fails, and leaves the entry out where both do.
//
// The same rules read lines back: a line of a scan log written before these rules (or torn, or
// made of pieces) is recognised and never reported, so an upgrade invents nothing. Both forms
// agree on every line the walk writes: each rule is decided on characters that are one byte in
// every ANSI code page, and a device name's last character counts when it is a digit or any
// character outside ASCII (COM¹ is a device; COMé is refused with it, costing only its long name).
//
// Cost: one pass over the name. Nothing here allocates or fails.
#pragma once

#include <cstddef>

// Why a name cannot stand in a line as it is.
enum class NameFault : unsigned char {
  kNone,
  kControlCharacter,   // a character below 0x20, or DEL
  kReservedCharacter,  // one of \ / : * ? " < > |
  kDeviceName,         // CON, PRN, AUX, NUL, COM0-9, LPT0-9 and the like, with any extension
  kTrailingDotOrSpace,
  kUnspellable,        // the ANSI code page has no exact spelling for it
  kPathTooLong,        // the whole path would reach MAX_PATH
  kEmpty,
};

// The rules on a name as the file system lists it (UTF-16 under Windows); chars need not be
// terminated. kNone when the name qualifies (spelling and length are not looked at here).
NameFault CheckEntryName(const wchar_t* name, std::size_t chars);

// A short text for the fault, as `watchhost status` shows it ("a control character", ...).
const char* NameFaultText(NameFault fault);

// True when the line (length bytes, its LF included) is one the walk could have written for the
// folder whose lines start with line_start ("C:\Music\", start_length bytes): it ends in LF, it
// begins with line_start (ASCII letters in any case), what follows is one or more names separated
// by single backslashes, each qualifying as above in the ANSI code page, and the line without its
// end is shorter than MAX_PATH.
bool LineQualifies(const char* line, std::size_t length, const char* line_start, std::size_t start_length);
