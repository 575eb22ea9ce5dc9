// The scan-log comparison on logs held in memory, at the speed of the comparison itself. The
// input holds a first byte of flags (the double-byte stand-in, removals, an absent previous log),
// eight bytes of the fingerprints' key, then a previous and a new scan log split at the first 0xFF
// byte. The entries must be those the plain model gives (see compare_model.h), whatever the key.
#include <cstdint>
#include <cstring>
#include <string>

#include "compare_model.h"
#include "fuzz_support.h"
#include "scan/compare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 1 + sizeof(std::uint64_t);
  if (size < kHead || size > 8192) return 0;
  const unsigned flags = data[0];
  const bool doubleByte = flags & 1;
  const bool removals = flags & 2;
  const bool noPrevious = flags & 4;
  std::uint64_t key;
  std::memcpy(&key, data + 1, sizeof key);
  const std::string rest(reinterpret_cast<const char*>(data + kHead), size - kHead);
  const std::size_t split = rest.find('\xFF');
  const std::string previous = rest.substr(0, split);
  const std::string current = split == std::string::npos ? std::string() : rest.substr(split + 1);

  UseCodePageStandIn932(doubleByte);
  std::string entries = "kept\n";
  FUZZ_CHECK(CompareScanLogBytes(noPrevious ? nullptr : previous.data(), previous.size(), current.data(),
                                 current.size(), removals, key, &entries));
  FUZZ_CHECK(entries == "kept\n" + comparemodel::Entries(noPrevious ? nullptr : &previous, current, removals,
                                                          doubleByte));
  UseCodePageStandIn932(false);
  return 0;
}
