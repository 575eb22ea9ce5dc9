#include "quickstate.h"

#include <cstdint>
#include <cstdio>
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
  if (!read || std::memcmp(header, "WFDIRIX", 7) != 0) return "";
  std::uint32_t flags = 0;
  std::memcpy(&flags, header + 8, sizeof flags);
  if (flags & kOff) {
    return "quick rescans off for good: a directory listed otherwise than its unchanged stamp said, and no link "
           "explains it (delete " + index + " to try them again)";
  }
  if (flags & kPaused) {
    const unsigned agreed = (flags >> 8) & 0xFF;
    return Format("quick rescans paused: a link's target changed behind a directory's stamp; they come back after "
                  "%u more full rescan(s) that find every directory as recorded",
                  agreed < kWalksToResume ? kWalksToResume - agreed : 1);
  }
  return "";
}
