// MemoryPeak: how much memory a stretch of this process's work took at its most.
//
// The figure is the process's committed private memory (what Windows calls private bytes), added
// up from the address space's regions: Wine keeps that map itself, so it is exact there, whereas
// the working-set figures it reads from the kernel are those of the emulator where the 32-bit
// programs run emulated. A thread of its own adds it up every millisecond or so between Start and
// Stop; Stop answers the most seen less the figure at Start. Memory the heap kept from earlier
// work and hands out again counts as none: each refresh is measured against the process as it
// found it, as a host would see it.
#pragma once

#include <windows.h>

#include <cstdint>

class MemoryPeak {
 public:
  MemoryPeak();
  ~MemoryPeak();
  MemoryPeak(const MemoryPeak&) = delete;
  MemoryPeak& operator=(const MemoryPeak&) = delete;

  void Start();
  // The largest growth over the figure at Start, in bytes (0 when it never grew).
  std::uint64_t Stop();

  // The process's committed private memory now, in bytes.
  static std::uint64_t PrivateBytes();

 private:
  static DWORD WINAPI Run(void* self);
  HANDLE thread_ = nullptr;
  HANDLE wake_ = nullptr;
  volatile LONG running_ = 0;
  volatile LONG quit_ = 0;
  std::uint64_t base_ = 0;
  std::uint64_t peak_ = 0;
  CRITICAL_SECTION lock_;
};
