/*
 * Reads two files kept beside a folder's scan log, the directory index and the ".skip" list, and
 * turns them into lines for the reader. Each file's name is the scan log's path from ScanLogPath
 * with its last three characters replaced; a file that is missing or too short gives nothing.
 */
#include "quickstate.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "changelists.h"
#include "output.h"

namespace {

// The index's header begins with "WFDIRIX" and a form digit, then its flags: 1, quick rescans off
// for good; 2, paused, with the full walks that agreed since in the second byte.
constexpr std::uint32_t kOff = 1;
constexpr std::uint32_t kPaused = 2;
constexpr unsigned kWalksToResume = 3;

}  // namespace

std::string QuickRescanNote(const std::string& log_path, const std::string& folder) {
  std::string index = ScanLogPath(log_path, folder, "");
  index.replace(index.size() - 3, 3, "idx");
  unsigned char header[12] = {};
  std::FILE* file = std::fopen(index.c_str(), "rb");
  if (!file) return "";
  const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
  std::fclose(file);
  // Only the first twelve bytes matter: seven of the signature, the form digit, then four bytes of
  // flags read in the machine's byte order.
  if (!read || std::memcmp(header, "WFDIRIX", 7) != 0) return "";
  std::uint32_t flags = 0;
  std::memcpy(&flags, header + 8, sizeof flags);
  if (flags & kOff) {
    return "quick rescans off for good: a directory listed otherwise than its unchanged stamp said, and no link "
           "explains it (delete " + index + " to try them again)";
  }
  if (flags & kPaused) {
    const unsigned agreed = (flags >> 8) & 0xFF;
    // With one walk agreed, the note asks for 2 more; once the count reaches three while still
    // paused, it asks for 1.
    return Format("quick rescans paused: a link's target changed behind a directory's stamp; they come back after "
                  "%u more full rescan(s) that find every directory as recorded",
                  agreed < kWalksToResume ? kWalksToResume - agreed : 1);
  }
  return "";
}

std::vector<std::string> SkippedEntriesLines(const std::string& log_path, const std::string& folder) {
  std::string name = ScanLogPath(log_path, folder, "");
  name.replace(name.size() - 3, 3, "skip");
  std::vector<std::string> lines;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (!file) return lines;
  char line[2048];
  while (std::fgets(line, sizeof line, file)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (lines.empty()) {
      // The first line holds only the count; each later line is split at its first tab and printed
      // with its two parts swapped around " -- ".
      const unsigned long count = std::strtoul(text.c_str(), nullptr, 10);
      lines.push_back(Format("left out: %lu entr%s no line can name (the name does not qualify and there is no "
                             "8.3 name that does)%s",
                             count, count == 1 ? "y" : "ies", count > 1 ? ", the first:" : ":"));
      continue;
    }
    const std::size_t tab = text.find('\t');
    lines.push_back(tab == std::string::npos ? text : text.substr(tab + 1) + " -- " + text.substr(0, tab));
  }
  std::fclose(file);
  return lines;
}
