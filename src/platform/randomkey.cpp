#include "platform/randomkey.h"

#include <atomic>
#include <chrono>

#ifdef _WIN32
#include <windows.h>
// The system's generator, exported by advapi32 under this name (RtlGenRandom).
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);
#else
#include <cstdio>
#endif

namespace {

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

// Differs at every call of the process, and between processes started at the same moment.
std::uint64_t Fallback() {
  static std::atomic<std::uint32_t> calls{0};
  const std::uint64_t now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  int local = 0;
  return Mix(now ^ Mix(reinterpret_cast<std::uintptr_t>(&local)) ^ Mix(++calls + 0x9E3779B97F4A7C15ull));
}

}  // namespace

std::uint64_t RandomKey() {
  std::uint64_t key = 0;
#ifdef _WIN32
  if (SystemFunction036(&key, sizeof key)) return key ^ Fallback();
#else
  if (std::FILE* random = std::fopen("/dev/urandom", "rb")) {
    const bool read = std::fread(&key, sizeof key, 1, random) == 1;
    std::fclose(random);
    if (read) return key ^ Fallback();
  }
#endif
  return Fallback();
}
