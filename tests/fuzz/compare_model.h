// The scan-log comparison as its definition gives it, for the comparison's harnesses: logs read as
// the runtime's text mode reads them (CR LF is LF, Ctrl-Z ends the file), cut in pieces of a line
// or 519 bytes, each up to a NUL; lines equal when they differ only in the case of one-byte ASCII
// letters; additions in the new log's order, then "-" and the removals in the previous log's
// order; every entry one whole line, none without a name. Quadratic, and plain on purpose.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace comparemodel {

using fuzzmodel::CharStarts;
using fuzzmodel::IsSingleByteChar;

constexpr std::size_t kPieceLength = 519;

// The runtime's text-mode reading, cut in pieces as fgets into 520 bytes cuts it.
FUZZ_MODEL inline std::vector<std::string> Pieces(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1a') break;
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lineEnd = text.find('\n', at);
    std::size_t length = lineEnd == std::string::npos ? text.size() - at : lineEnd - at + 1;
    if (length > kPieceLength) length = kPieceLength;
    pieces.push_back(std::string(text.substr(at, length).c_str()));
    at += length;
  }
  return pieces;
}

FUZZ_MODEL inline std::string Folded(const std::string& piece, bool doubleByte) {
  const std::vector<char> starts = CharStarts(piece, doubleByte);
  std::string out = piece;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (IsSingleByteChar(starts, i) && out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

FUZZ_MODEL inline void AddEntry(std::string& out, const char* marker, const std::string& piece) {
  if (piece.empty() || piece == "\n") return;
  out += marker;
  out += piece;
  if (piece.back() != '\n') out += '\n';
}

// The entries, each ended by LF, for the two logs (previous null: an empty previous scan).
FUZZ_MODEL inline std::string Entries(const std::string* previous, const std::string& current, bool removals,
                                      bool doubleByte) {
  std::string out;
  const std::vector<std::string> now = Pieces(current);
  const std::vector<std::string> then = previous ? Pieces(*previous) : std::vector<std::string>();
  std::set<std::string> folded_now, folded_then;
  for (const std::string& piece : now) folded_now.insert(Folded(piece, doubleByte));
  for (const std::string& piece : then) folded_then.insert(Folded(piece, doubleByte));
  for (const std::string& piece : now) {
    if (!folded_then.count(Folded(piece, doubleByte))) AddEntry(out, "", piece);
  }
  if (removals) {
    for (const std::string& piece : then) {
      if (!folded_now.count(Folded(piece, doubleByte))) AddEntry(out, "-", piece);
    }
  }
  return out;
}

}  // namespace comparemodel
