// The rules on names, once on a listed name (UTF-16) and once on a line read back (ANSI bytes),
// single-byte or under the double-byte stand-in. The walk writes a line only for names the first
// form accepts, and the comparison reports a line only when the second does: the two must agree
// on every such line, or a change would be reported by one and never by the other. The UTF-16
// name is made from the bytes by a model: a one-byte character below 0x80 is itself, and every
// other character is one character outside ASCII, as the code page's conversion gives it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "scan/entryname.h"

namespace {

using fuzzmodel::CharStarts;
using fuzzmodel::IsSingleByteChar;

constexpr char kStart[] = "C:\\Music\\";

// The names of a line's rest, split at one-byte backslashes, each as the UTF-16 a listing gives.
FUZZ_MODEL std::vector<std::wstring> WideNames(const std::string& rest, bool doubleByte) {
  const std::vector<char> starts = CharStarts(rest, doubleByte);
  std::vector<std::wstring> names(1);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (!starts[i]) continue;
    const unsigned char byte = static_cast<unsigned char>(rest[i]);
    if (IsSingleByteChar(starts, i) && byte == '\\') {
      names.emplace_back();
    } else if (IsSingleByteChar(starts, i) && byte < 0x80) {
      names.back() += static_cast<wchar_t>(byte);
    } else {
      names.back() += static_cast<wchar_t>(0x100 + byte);
    }
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 600) return 0;
  FuzzedDataProvider in(data, size);
  const bool doubleByte = in.ConsumeBool();
  UseCodePageStandIn932(doubleByte);
  const std::string rest(in.ConsumeRemainingBytesAsString().c_str());
  const std::string line = kStart + rest + "\n";
  const bool qualifies = LineQualifies(line.data(), line.size(), kStart, sizeof kStart - 1);

  bool expected = line.size() - 1 < 260;
  // A lead byte that ends the text is a character cut in two: no listing gives one.
  const std::vector<char> starts = CharStarts(rest, doubleByte);
  if (doubleByte && !rest.empty() && starts[rest.size() - 1] &&
      fuzzmodel::IsLead932(static_cast<unsigned char>(rest.back()))) {
    expected = false;
  }
  for (const std::wstring& name : WideNames(rest, doubleByte)) {
    if (CheckEntryName(name.data(), name.size()) != NameFault::kNone) expected = false;
  }
  FUZZ_CHECK(qualifies == expected);
  // Another folder's line, or one without its end, never qualifies.
  if (rest.empty() || rest.back() != '\n') {
    FUZZ_CHECK(!LineQualifies(line.data(), line.size() - 1, kStart, sizeof kStart - 1));
  }
  const std::string other = "D:\\Music\\" + rest + "\n";
  FUZZ_CHECK(!LineQualifies(other.data(), other.size(), kStart, sizeof kStart - 1));
  UseCodePageStandIn932(false);
  return 0;
}
