// Depth-first walk of one folder tree writing a scan-log line per media file.
//
// Each directory is listed once, through one handle (its media files are written in listing
// order, then its subdirectories are walked one after another). The exempt folder is the caller's, and the
// pattern list (the general list of formats.ini when none is passed) is taken once per call, not
// per directory or file; nothing here reads the registry. Memory: the names of
// the subdirectories still waiting along the current branch, and the lines of the directory being
// listed, which are written only once its listing has reached its end.
//
// Failures: a directory that cannot be listed (access denied, held open without read sharing,
// vanished, a listing that stops with an error before its end, or a path that does not fit the
// 260-byte path limit) has nothing of its listing written (the caller may give its own old lines,
// which then stand in its place); its subdirectories that the caller's old lines or the
// directory's record name are walked and listed where they can be, its siblings and ancestors
// too, and the answer is false. A directory
// below the watched folder that vanished while its parent stayed is gone rather than failed (see
// ScanFolder). The empty top of a drive, which lists nothing at all, is an empty directory. A link or
// junction that leads back to a directory above it is left out, as if it were not there (it is
// no directory that failed: nothing found through it before is kept), so a loop ends the walk's
// way down instead of repeating it (each link met costs one open per level of its path). Names
// are listed in UTF-16: one that does not qualify for a line (see entryname.h: spelt exactly by
// the code page, no control or reserved character, no device name, no trailing dot or space, the
// whole path under MAX_PATH) is written by its short name where that one qualifies, and left out
// otherwise, a directory with all below it, counted in SkippedEntries. A directory holding such
// an entry is listed at every walk. Write errors on the output file are ignored.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

class IndexWriter;
class PreviousWalk;
class ScanParts;

// A walk with a directory index (see walkindex.h). previous: the index of the scan log the walk
// replaces (null: none valid); next: where the new scan's index is written (null: none). A quick
// walk takes a directory whose stamp is as its record keeps it from that record instead of
// listing it, when the record carries the file ID the parent's listing or record gives (never
// below a directory that was not the recorded one), but never a directory that is a link,
// junction or mount point, or lies below one, and it checks the record's links again. A directory
// holding a link or reparse point of any kind (a file's too: its target can change behind the
// directory's stamp) is recorded as untrusted, and so listed at every walk. Any other walk lists
// every directory and, with a previous index, checks each one whose stamp is unchanged against its
// record: one that lists otherwise sets links_lied when a link in its listing or its record
// explains it, stamps_lied when nothing does; records_agreed counts the ones that list as recorded.
struct IndexedWalk {
  PreviousWalk* previous = nullptr;
  IndexWriter* next = nullptr;
  bool quick = false;
  bool stamps_lied = false;
  bool links_lied = false;
  unsigned long records_agreed = 0;
  // Where a quick walk records which of its lines it copied from the old scan (null: nowhere).
  ScanParts* parts = nullptr;
};

// Entries a walk left out because no path to them qualifies (see entryname.h): neither their own
// name nor their short name can stand in a line. Only directories and files whose extension is
// media are counted; the first few are kept by their full path in UTF-8, a character that could
// end a line shown as <0xHH>, each after its reason and a tab.
struct SkippedEntries {
  static constexpr std::size_t kKept = 5;
  unsigned long count = 0;
  std::vector<std::string> first;
};

// Where the lines of a directory that could not be listed come from: the walk asks as it meets
// the directory, so they stand where a listing would have put them.
class UnlistedLines {
 public:
  // Writes what the new scan keeps of the directory below line_start ("C:\Music\Live\") to out,
  // and to parts when given as the walk's own bytes. With subdirectories, only the directory's own
  // lines, and the names of the subdirectories the kept lines lie in go there, in the order the
  // lines give them (so that the walk can list those that can be). False when that cannot be
  // known: then the walk answers as one cut short, with the list of failures empty.
  virtual bool Carry(const std::string& line_start, FILE* out, ScanParts* parts,
                     std::vector<std::string>* subdirectories) = 0;

 protected:
  ~UnlistedLines() = default;
};

// out: open for writing in binary mode; each line ends in CR LF, as scan logs hold them on the
// disk. drive: "C:" or empty; directory: without trailing backslash ("\Music"); patterns: the list to
// match (see ChoosePatternList); exempt_folder: the folder skipped with its whole subtree, with or
// without its trailing backslash, ASCII case ignored (null, empty, or 260 characters or more: no
// folder is exempt). True when the walk completed (or the directory is exempt); false when some
// directory could not be listed. When unlisted is given, every directory that could not be listed
// is appended to it, in walk order, as its lines would start ("C:\Music\Live\"); the watched
// folder itself comes first when it is the one. A walk cut short by want of memory answers false
// with the list empty: then nobody knows which directories were missed. indexed: see IndexedWalk
// (null: a plain walk); the lines it writes are a plain walk's. carry: asked for the lines of every
// directory below the watched folder that could not be listed, as the walk meets it (null: none
// are written). A directory that is no longer there while its parent is (a link whose target went,
// a directory removed while the walk ran) is gone, not unlisted: nothing of it is kept or noted.
// skipped: where the entries left out for their names are counted (null: nowhere).
bool ScanFolder(const char* drive, const char* directory, FILE* out, const char* patterns,
                const char* exempt_folder, std::vector<std::string>* unlisted, IndexedWalk* indexed = nullptr,
                UnlistedLines* carry = nullptr, SkippedEntries* skipped = nullptr);
