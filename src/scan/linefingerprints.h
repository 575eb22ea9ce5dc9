// LineFingerprints: the lines of one scan log as 64-bit fingerprints, sorted, so that the lines
// of another log can be looked up among them in one pass without holding either log's text.
//
// A line's fingerprint is a keyed hash (HalfSipHash-1-3, 64-bit output) of the line with its
// ASCII letters folded (see asciifold.h), line end included. Two lines that fold alike always
// share it; two that do not share it with a chance of about one in 2^64, and the key, drawn anew
// for every comparison, keeps any set of names from sharing it at every refresh. Equal
// fingerprints form one group, matched as a whole, as equal lines are.
//
// Memory: 8 bytes and a bit a line, and a bucket table of about half a byte a line, in one block
// each (the loading itself takes 512 KB blocks, moved into the sorted one as it is filled). Cost:
// one hash a line to load, a sort, and one hash and a short probe a look-up. Failure: Load
// answers false when memory runs out, and the set is then empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class LogReader;

// The fingerprint of one piece of a log as LogReader cuts it.
std::uint64_t LineFingerprint(const char* line, std::size_t length, std::uint64_t key);

class LineFingerprints {
 public:
  explicit LineFingerprints(std::uint64_t key) : key_(key) {}

  // Takes the fingerprint of every piece the reader gives, to its end. False when memory runs out.
  bool Load(LogReader& reader);
  std::uint64_t Of(const char* line, std::size_t length) const { return LineFingerprint(line, length, key_); }
  // True when a line with this fingerprint was loaded; its group is then marked as matched.
  bool MatchAndMark(std::uint64_t fingerprint);
  // True when this fingerprint's group was loaded and marked, or was never loaded at all.
  bool Matched(std::uint64_t fingerprint) const;
  std::size_t Size() const { return count_; }

 private:
  // The first position of the fingerprint's group in sorted_, or count_ when it has none.
  std::size_t Find(std::uint64_t fingerprint) const;

  std::uint64_t key_;
  std::size_t count_ = 0;
  std::unique_ptr<std::uint64_t[]> sorted_;
  std::unique_ptr<std::uint32_t[]> matched_;  // one bit for each position of sorted_
  // Where each bucket of the fingerprints' top bits starts in sorted_; one more at the end.
  std::unique_ptr<std::uint32_t[]> buckets_;
  unsigned bucket_shift_ = 64;
};
