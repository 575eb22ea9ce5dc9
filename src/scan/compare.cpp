#include "scan/compare.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/handles.h"
#include "platform/randomkey.h"
#include "platform/streams.h"
#include "scan/asciifold.h"
#include "scan/entryname.h"
#include "scan/linefingerprints.h"
#include "scan/logreader.h"
#include "scan/scanparts.h"

namespace {

// A process killed while appending may have left half a line at the end of the change list. The
// next entry must not be glued to it, or the host would read one name made of two: the torn line
// is ended first (it stays unreadable, but alone).
void EndTornLine(const char* change_list) {
  StdioFile check;
  if (!check.Open(change_list, "rb")) return;
  if (std::fseek(check.Get(), -1, SEEK_END) != 0) return;  // empty
  const int last = std::fgetc(check.Get());
  check.Close();
  if (last == '\n' || last == EOF) return;
  StdioFile end;
  if (!end.Open(change_list, "ab")) return;
  std::fputs(last == '\r' ? "\n" : "\r\n", end.Get());
}

// Where the entries go. The change list is the host's: it is only ever appended to, so a torn
// last line is ended just before the first entry, and not at all when nothing is reported.
// With a folder's line start, only lines the walk could have written for that folder go out (see
// LineQualifies): a log written before the rules on names, or torn, holds lines that name no
// file, or another one.
struct ChangeListOut {
  std::FILE* file;
  const char* tornLineCheck;  // the change list's name until its last line has been looked at
  const char* lineStart = nullptr;
  std::size_t startLength = 0;
  bool additions = true;  // false: only removals go out
};

// An entry is always one whole line of its own. A piece without its line end (the last line of a
// log cut short, or the first 519 bytes of a longer line) gets one, so the next entry is never
// glued to it; a piece that holds no name (an empty line, or a NUL where a name should start)
// is no file and is left out.
void WriteEntry(ChangeListOut& out, const char* marker, const char* line, std::size_t length) {
  if (length == 0 || (length == 1 && line[0] == '\n')) return;
  if (!out.additions && marker[0] == '\0') return;
  if (out.lineStart && !LineQualifies(line, length, out.lineStart, out.startLength)) return;
  if (out.tornLineCheck) {
    EndTornLine(out.tornLineCheck);
    out.tornLineCheck = nullptr;
  }
  std::fputs(marker, out.file);
  std::fwrite(line, 1, length, out.file);
  if (line[length - 1] != '\n') std::fputc('\n', out.file);
}

bool EqualLines(const char* a, std::size_t a_length, const char* b, std::size_t b_length) {
  if (a_length != b_length || a_length >= kLogLineSize) return false;
  char folded_a[kLogLineSize];
  char folded_b[kLogLineSize];
  FoldAsciiCase(a, a_length, folded_a);
  FoldAsciiCase(b, b_length, folded_b);
  return std::memcmp(folded_a, folded_b, a_length) == 0;
}

// Reads the reference from its start for the one line.
bool ReferenceHolds(std::FILE* reference, const char* line, std::size_t length) {
  std::fseek(reference, 0, SEEK_SET);
  char candidate[kLogLineSize];
  while (std::fgets(candidate, sizeof candidate, reference)) {
    if (EqualLines(candidate, std::strlen(candidate), line, length)) return true;
  }
  return false;
}

// Without memory for an index: every line of source against the whole of reference, read again
// each time through the runtime's own text mode. Slow (the product of the line counts) but it
// needs no memory at all. False when either log could not be read to its end: a line of source
// is written only once the whole of reference has been read for it.
bool AppendMissingByRereading(std::FILE* source, std::FILE* reference, ChangeListOut& out, const char* marker) {
  std::fseek(source, 0, SEEK_SET);
  char line[kLogLineSize];
  while (std::fgets(line, sizeof line, source)) {
    const std::size_t length = std::strlen(line);
    const bool held = ReferenceHolds(reference, line, length);
    if (std::ferror(reference)) return false;
    if (!held) WriteEntry(out, marker, line, length);
  }
  return !std::ferror(source);
}

// Both passes of the comparison without an index, in the runtime's own text mode.
bool AppendChangesByRereading(std::FILE* previous, std::FILE* current, ChangeListOut& out, bool removals) {
  for (std::FILE* file : {previous, current}) {
    std::fseek(file, 0, SEEK_SET);
    UseRuntimeTextMode(file);
  }
  if (!AppendMissingByRereading(current, previous, out, "")) return false;
  return !removals || AppendMissingByRereading(previous, current, out, "-");
}

}  // namespace

bool AppendScanLogChangesByRereading(std::FILE* previous, std::FILE* current, std::FILE* out,
                                     bool removals, const char* torn_line_check) {
  if (!previous || !current || !out) return false;
  ChangeListOut changes{out, torn_line_check};
  return AppendChangesByRereading(previous, current, changes, removals);
}

namespace {

// A log the comparison reads from its start, once or twice: a file open in binary mode, or bytes.
struct LogInput {
  std::FILE* file = nullptr;
  const char* bytes = nullptr;
  std::size_t size = 0;

  bool Rewind() const { return !file || std::fseek(file, 0, SEEK_SET) == 0; }
  bool Failed() const { return file && std::ferror(file); }
};

LogReader ReaderOf(const LogInput& input) {
  if (input.file) return LogReader(input.file);
  return LogReader(input.bytes, input.size);
}

enum class Compared { kDone, kNoMemory, kReadFailed };

// The comparison by fingerprints: the previous log's are loaded, the current log is streamed past
// them (its lines the previous one lacks are additions), and, for removals, the previous log is
// read once more for the lines whose group nothing matched. entry(marker, line, length) gets each
// change. kNoMemory, with nothing given, when the fingerprints find no memory; kReadFailed when a
// log could not be read to its end: additions found up to then are given, removals only after the
// current log has been read whole.
template <typename Entry>
Compared CompareByFingerprints(const LogInput& previous, const LogInput& current, bool removals, std::uint64_t key,
                               Entry entry) {
  LineFingerprints fingerprints(key);
  if (!previous.Rewind()) return Compared::kReadFailed;
  {
    LogReader reader = ReaderOf(previous);
    const bool loaded = fingerprints.Load(reader);
    if (previous.Failed()) return Compared::kReadFailed;
    if (!loaded) return Compared::kNoMemory;
  }
  const char* line;
  std::size_t length;
  if (!current.Rewind()) return Compared::kReadFailed;
  {
    LogReader reader = ReaderOf(current);
    while (reader.Next(&line, &length)) {
      if (!fingerprints.MatchAndMark(fingerprints.Of(line, length))) entry("", line, length);
    }
    if (current.Failed()) return Compared::kReadFailed;
  }
  if (!removals) return Compared::kDone;
  if (!previous.Rewind()) return Compared::kReadFailed;
  LogReader reader = ReaderOf(previous);
  while (reader.Next(&line, &length)) {
    if (!fingerprints.Matched(fingerprints.Of(line, length))) entry("-", line, length);
  }
  return previous.Failed() ? Compared::kReadFailed : Compared::kDone;
}

// Appends the differences; false when a log could not be read to its end. A log read short
// would pass for one without its last lines: what is written before the failure shows is true
// (additions found in the new log), and no removal is written until the new log has been read
// whole.
bool AppendChanges(std::FILE* previous, std::FILE* current, ChangeListOut& out, bool removals) {
  if (!previous) {
    // An empty previous scan: every line is new and nothing can be gone.
    LogReader reader(current);
    const char* line;
    std::size_t length;
    while (reader.Next(&line, &length)) WriteEntry(out, "", line, length);
    return !std::ferror(current);
  }
  LogInput old_log;
  old_log.file = previous;
  LogInput new_log;
  new_log.file = current;
  const Compared compared = CompareByFingerprints(
      old_log, new_log, removals, RandomKey(),
      [&out](const char* marker, const char* line, std::size_t length) { WriteEntry(out, marker, line, length); });
  if (compared == Compared::kNoMemory) return AppendChangesByRereading(previous, current, out, removals);
  return compared == Compared::kDone;
}

}  // namespace

bool CompareScanLogBytes(const char* previous, std::size_t previous_size, const char* current,
                         std::size_t current_size, bool removals, std::uint64_t key, std::string* entries) {
  if (!current || !entries) return false;
  const auto entry = [entries](const char* marker, const char* line, std::size_t length) {
    if (length == 0 || (length == 1 && line[0] == '\n')) return;
    entries->append(marker).append(line, length);
    if (line[length - 1] != '\n') entries->push_back('\n');
  };
  LogInput new_log;
  new_log.bytes = current;
  new_log.size = current_size;
  if (!previous) {
    LogReader reader = ReaderOf(new_log);
    const char* line;
    std::size_t length;
    while (reader.Next(&line, &length)) entry("", line, length);
    return true;
  }
  LogInput old_log;
  old_log.bytes = previous;
  old_log.size = previous_size;
  const std::size_t before = entries->size();
  try {
    if (CompareByFingerprints(old_log, new_log, removals, key, entry) == Compared::kDone) return true;
  } catch (...) {
  }
  entries->resize(before);
  return false;
}

namespace {

bool AppendLogChanges(const char* previous_log, const char* current_log, const char* change_list, bool additions,
                      bool removals, const char* line_start) {
  if (!current_log || !change_list) return false;
  StdioFile previous;
  if (previous_log && !previous.Open(previous_log, "rb")) return false;
  StdioFile current;
  if (!current.Open(current_log, "rb")) return false;
  StdioFile changes;
  if (!changes.Open(change_list, "a")) return false;

  ChangeListOut out{changes.Get(), change_list, line_start, line_start ? std::strlen(line_start) : 0, additions};
  if (!AppendChanges(previous.Get(), current.Get(), out, removals)) return false;
  // The caller replaces the scan log once this answers true, and the next comparison starts from
  // that: the entries must be on the disk by then, not in a buffer a killed process takes along.
  return FlushToDisk(changes.Get());
}

}  // namespace

bool AppendScanLogChanges(const char* previous_log, const char* current_log, const char* change_list,
                          bool removals, const char* line_start) {
  return AppendLogChanges(previous_log, current_log, change_list, true, removals, line_start);
}

bool AppendScanLogRemovals(const char* previous_log, const char* current_log, const char* change_list,
                           const char* line_start) {
  return previous_log && AppendLogChanges(previous_log, current_log, change_list, false, true, line_start);
}

namespace {

// The previous scan's bytes outside the copied ranges, in its order, into rest. kUnproven when
// the ranges overlap, run past the end, or start where a line does not end, or when the rest is
// too large; kFailed when it cannot be read.
PartsComparison ReadRest(std::FILE* previous, std::uint64_t previous_size, const ScanParts& parts, std::string* rest) {
  std::vector<ScanParts::Range> ranges = parts.Copied();
  std::sort(ranges.begin(), ranges.end(),
            [](const ScanParts::Range& a, const ScanParts::Range& b) { return a.offset < b.offset; });
  std::uint64_t at = 0;
  std::uint64_t rest_size = 0;
  for (const ScanParts::Range& range : ranges) {
    if (range.offset < at || range.size > previous_size || range.offset > previous_size - range.size) {
      return PartsComparison::kUnproven;
    }
    rest_size += range.offset - at;
    at = range.offset + range.size;
  }
  rest_size += previous_size - at;
  if (rest_size > kMaxRest) return PartsComparison::kUnproven;
  rest->reserve(static_cast<std::size_t>(rest_size));
  at = 0;
  const auto take = [&](std::uint64_t end) {
    if (end == at) return true;
    const std::size_t size = static_cast<std::size_t>(end - at);
    const std::size_t before = rest->size();
    rest->resize(before + size);
    return at <= 0x7FFFFFFF && std::fseek(previous, static_cast<long>(at), SEEK_SET) == 0 &&
           std::fread(&(*rest)[before], 1, size, previous) == size;
  };
  for (const ScanParts::Range& range : ranges) {
    if (!take(range.offset)) return PartsComparison::kFailed;
    // A copied range must start a line, as it does in the new scan.
    if (!rest->empty() && rest->back() != '\n') return PartsComparison::kUnproven;
    at = range.offset + range.size;
  }
  return take(previous_size) ? PartsComparison::kAppended : PartsComparison::kFailed;
}

// Adds the folded directory part (up to its last backslash) of every line of text to parts;
// false when a line is longer than a line buffer takes whole or a NUL or Ctrl-Z byte shows.
bool CollectDirectoryParts(const std::string& text, std::unordered_set<std::string>* parts) {
  if (std::memchr(text.data(), '\0', text.size()) || std::memchr(text.data(), 0x1A, text.size())) return false;
  LogReader reader(text.data(), text.size());
  const char* line;
  std::size_t length;
  char folded[kLogLineSize];
  while (reader.Next(&line, &length)) {
    // A piece that fills the buffer without its line end is the start of a longer line.
    if (length == kLogLineSize - 1 && line[length - 1] != '\n') return false;
    std::size_t directory = length;
    while (directory > 0 && line[directory - 1] != '\\') --directory;
    FoldAsciiCase(line, directory, folded);
    parts->emplace(folded, directory);
  }
  return true;
}

}  // namespace

PartsComparison AppendChangesOfParts(std::FILE* previous, std::uint64_t previous_size, const ScanParts& parts,
                                     const char* change_list, bool removals, bool backslash_separates,
                                     const char* line_start) {
  if (!previous || !change_list || !parts.Usable() || !backslash_separates) return PartsComparison::kUnproven;
  try {
    std::string rest;
    const PartsComparison read = ReadRest(previous, previous_size, parts, &rest);
    if (read != PartsComparison::kAppended) return read;
    // A line outside the copied ranges can equal one inside only when their directory parts are
    // equal: every line inside is its range's line start and a name without a backslash.
    std::unordered_set<std::string> directories;
    if (!CollectDirectoryParts(rest, &directories) || !CollectDirectoryParts(parts.Listed(), &directories)) {
      return PartsComparison::kUnproven;
    }
    char folded[kLogLineSize];
    std::string key;  // one buffer for every range's key
    for (std::size_t i = 0; i < parts.Copied().size(); ++i) {
      std::size_t length = 0;
      const char* start = parts.LineStart(i, &length);
      if (length >= kLogLineSize) return PartsComparison::kUnproven;
      FoldAsciiCase(start, length, folded);
      key.assign(folded, length);
      if (directories.count(key)) return PartsComparison::kUnproven;
    }
    std::unordered_set<std::string>().swap(directories);
    StdioFile changes;
    if (!changes.Open(change_list, "a")) return PartsComparison::kFailed;
    ChangeListOut out{changes.Get(), change_list, line_start, line_start ? std::strlen(line_start) : 0};
    LogInput old_rest;
    old_rest.bytes = rest.data();
    old_rest.size = rest.size();
    LogInput listed;
    listed.bytes = parts.Listed().data();
    listed.size = parts.Listed().size();
    // Entries go out only once the fingerprints are loaded: refused memory leaves the change
    // list as it was, for the whole comparison to append to.
    const Compared compared = CompareByFingerprints(
        old_rest, listed, removals, RandomKey(),
        [&out](const char* marker, const char* line, std::size_t length) { WriteEntry(out, marker, line, length); });
    if (compared == Compared::kNoMemory) return PartsComparison::kUnproven;
    return compared == Compared::kDone && FlushToDisk(changes.Get()) ? PartsComparison::kAppended
                                                                      : PartsComparison::kFailed;
  } catch (...) {
    // Out of memory for the rest or the directories: the whole comparison needs less.
    return PartsComparison::kUnproven;
  }
}
