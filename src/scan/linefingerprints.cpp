/*
 * Turns scan-log lines into keyed 64-bit fingerprints and keeps one log's fingerprints as a sorted
 * array, so another log's lines can be looked up and marked without holding either log's text.
 * LineFingerprint folds ASCII case into a stack buffer, then hashes it with HalfSipHash-1-3. Load
 * gathers the fingerprints in growing blocks, copies them into one array and sorts it. It then
 * builds a bucket table indexed by each fingerprint's top bits and a zeroed bit set of matches.
 * Find, MatchAndMark and Matched all use that table and bit set, so Load must come first; before
 * it, or after it fails, every lookup reports not found.
 */
#include "scan/linefingerprints.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "scan/asciifold.h"
#include "scan/logreader.h"

namespace {

std::uint32_t Rotl(std::uint32_t x, unsigned b) { return (x << b) | (x >> (32 - b)); }

struct SipState {
  std::uint32_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 5);
    v1 ^= v0;
    v0 = Rotl(v0, 16);
    v2 += v3;
    v3 = Rotl(v3, 8);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 7);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v2;
    v2 = Rotl(v2, 16);
  }
};

// HalfSipHash with one compression and three finalization rounds and a 64-bit output: a keyed
// hash built from 32-bit operations, which the plug-in's 32-bit code runs at full speed.
std::uint64_t HalfSipHash13(const unsigned char* bytes, std::size_t length, std::uint64_t key) {
  const std::uint32_t k0 = static_cast<std::uint32_t>(key);
  const std::uint32_t k1 = static_cast<std::uint32_t>(key >> 32);
  SipState s{k0, k1 ^ 0xEEu, 0x6C796765u ^ k0, 0x74656462u ^ k1};
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    std::uint32_t m;
    std::memcpy(&m, bytes + i, 4);
    s.v3 ^= m;
    s.Round();
    s.v0 ^= m;
  }
  // The last word has the length's low byte in its top byte and the 0 to 3 leftover bytes below
  // it, little-endian. For a length of 6 it is 6<<24 | b4 | b5<<8.
  std::uint32_t last = static_cast<std::uint32_t>(length) << 24;
  for (unsigned shift = 0; i < length; ++i, shift += 8) last |= std::uint32_t{bytes[i]} << shift;
  s.v3 ^= last;
  s.Round();
  s.v0 ^= last;
  s.v2 ^= 0xEEu;
  for (int r = 0; r < 3; ++r) s.Round();
  const std::uint32_t low = s.v1 ^ s.v3;
  // A second finalization with a different constant gives the high 32 bits, independent of the low
  // ones.
  s.v1 ^= 0xDDu;
  for (int r = 0; r < 3; ++r) s.Round();
  const std::uint32_t high = s.v1 ^ s.v3;
  return (std::uint64_t{high} << 32) | low;
}

// Fingerprints are gathered in blocks while the count is unknown, so that no block is ever
// copied into a larger one: small ones first, for the many small logs, up to 512 KB.
constexpr std::size_t kFirstBlockEntries = std::size_t{1} << 9;
// Blocks double from 512 entries (4 KB) up to this cap of 65536 entries, which is 512 KB.
constexpr std::size_t kBlockEntries = std::size_t{1} << 16;

}  // namespace

std::uint64_t LineFingerprint(const char* line, std::size_t length, std::uint64_t key) {
  // LogReader's pieces fit a line buffer; anything longer is taken as it is.
  if (length >= kLogLineSize) return HalfSipHash13(reinterpret_cast<const unsigned char*>(line), length, key);
  unsigned char folded[kLogLineSize];
  FoldAsciiCase(line, length, reinterpret_cast<char*>(folded));
  return HalfSipHash13(folded, length, key);
}

bool LineFingerprints::Load(LogReader& reader) {
  // Everything is cleared first, so a throw or a false answer leaves the set empty and Find
  // reports nothing found.
  count_ = 0;
  sorted_.reset();
  matched_.reset();
  buckets_.reset();
  bucket_shift_ = 64;
  try {
    struct Block {
      std::unique_ptr<std::uint64_t[]> entries;
      std::size_t size;
    };
    std::vector<Block> blocks;
    std::size_t count = 0;
    std::size_t room = 0;  // left in the last block
    const char* line;
    std::size_t length;
    while (reader.Next(&line, &length)) {
      if (room == 0) {
        const std::size_t size = blocks.empty() ? kFirstBlockEntries : std::min(blocks.back().size * 2, kBlockEntries);
        blocks.push_back(Block{std::unique_ptr<std::uint64_t[]>(new std::uint64_t[size]), 0});
        room = size;
      }
      Block& block = blocks.back();
      block.entries[block.size++] = Of(line, length);
      --room;
      ++count;
    }
    // Positions are stored as 32-bit values in the bucket table, and count itself must fit there
    // as the sentinel.
    if (count > 0xFFFFFFFEu) return false;
    std::unique_ptr<std::uint64_t[]> sorted(new std::uint64_t[count ? count : 1]);
    std::size_t at = 0;
    for (Block& block : blocks) {
      std::memcpy(sorted.get() + at, block.entries.get(), block.size * sizeof(std::uint64_t));
      at += block.size;
      block.entries.reset();
    }
    std::sort(sorted.get(), sorted.get() + count);
    // About eight fingerprints a bucket.
    unsigned bits = 1;
    while (bits < 28 && (std::size_t{1} << (bits + 3)) < count) ++bits;
    // The table has the smallest power of two of buckets, at least 2 and at most 2^28, for which 8
    // per bucket covers count. For 100 lines that is bits 4: 16 buckets of about 6 each.
    const std::size_t bucket_count = std::size_t{1} << bits;
    std::unique_ptr<std::uint32_t[]> buckets(new std::uint32_t[bucket_count + 1]);
    const unsigned shift = 64 - bits;
    at = 0;
    for (std::size_t bucket = 0; bucket < bucket_count; ++bucket) {
      while (at < count && (sorted[at] >> shift) < bucket) ++at;
      // Because sorted is ordered, bucket b spans [buckets[b], buckets[b+1]).
      buckets[bucket] = static_cast<std::uint32_t>(at);
    }
    buckets[bucket_count] = static_cast<std::uint32_t>(count);
    std::unique_ptr<std::uint32_t[]> matched(new std::uint32_t[count / 32 + 1]());
    // The members are only replaced once every allocation has succeeded.
    sorted_ = std::move(sorted);
    buckets_ = std::move(buckets);
    matched_ = std::move(matched);
    bucket_shift_ = shift;
    count_ = count;
    return true;
  } catch (...) {
    return false;
  }
}

std::size_t LineFingerprints::Find(std::uint64_t fingerprint) const {
  if (count_ == 0) return count_;
  // The top bits are always below bucket_count, so both bucket and bucket + 1 index the table.
  const std::size_t bucket = static_cast<std::size_t>(fingerprint >> bucket_shift_);
  const std::size_t end = buckets_[bucket + 1];
  for (std::size_t i = buckets_[bucket]; i < end; ++i) {
    if (sorted_[i] == fingerprint) return i;
    // The run is sorted, so the first equal entry is the group's first position, and anything
    // larger ends the search.
    if (sorted_[i] > fingerprint) break;
  }
  return count_;
}

bool LineFingerprints::MatchAndMark(std::uint64_t fingerprint) {
  const std::size_t at = Find(fingerprint);
  if (at == count_) return false;
  // Find returns the first position for every member of a group, so this one bit stands for all
  // equal fingerprints.
  matched_[at / 32] |= std::uint32_t{1} << (at % 32);
  return true;
}

bool LineFingerprints::Matched(std::uint64_t fingerprint) const {
  const std::size_t at = Find(fingerprint);
  return at == count_ || (matched_[at / 32] >> (at % 32) & 1u) != 0;
}
