/*
 * Measures the most committed private memory seen over a span of work. The constructor starts a
 * thread that waits on an auto-reset event until Start records the baseline in base_ and peak_ and
 * sets running_. While running_ is set, the thread adds up PrivateBytes about every millisecond
 * and raises peak_ under lock_. Stop clears running_, takes one last reading and returns peak_
 * less base_. The destructor sets quit_ and wakes the thread before waiting for it to end.
 */
#include "memorypeak.h"

MemoryPeak::MemoryPeak() {
  InitializeCriticalSection(&lock_);
  wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &MemoryPeak::Run, this, 0, nullptr);
}

MemoryPeak::~MemoryPeak() {
  InterlockedExchange(&quit_, 1);
  if (wake_) SetEvent(wake_);
  if (thread_) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  if (wake_) CloseHandle(wake_);
  DeleteCriticalSection(&lock_);
}

std::uint64_t MemoryPeak::PrivateBytes() {
  std::uint64_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* address = nullptr;
  while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    // A region that ends at or below the current address has wrapped past the top of the address
    // space, so the walk ends there.
    if (next <= address) break;
    address = next;
  }
  return total;
}

void MemoryPeak::Start() {
  const std::uint64_t now = PrivateBytes();
  EnterCriticalSection(&lock_);
  base_ = now;
  peak_ = now;
  LeaveCriticalSection(&lock_);
  InterlockedExchange(&running_, 1);
  SetEvent(wake_);
}

std::uint64_t MemoryPeak::Stop() {
  InterlockedExchange(&running_, 0);
  const std::uint64_t now = PrivateBytes();
  EnterCriticalSection(&lock_);
  if (now > peak_) peak_ = now;
  const std::uint64_t grown = peak_ - base_;
  LeaveCriticalSection(&lock_);
  return grown;
}

DWORD WINAPI MemoryPeak::Run(void* self) {
  MemoryPeak& watch = *static_cast<MemoryPeak*>(self);
  while (!watch.quit_) {
    if (!watch.running_) {
      // Once Stop has cleared running_, the thread parks here until Start or the destructor sets
      // the event.
      WaitForSingleObject(watch.wake_, INFINITE);
      continue;
    }
    const std::uint64_t now = PrivateBytes();
    EnterCriticalSection(&watch.lock_);
    // running_ is checked again under the lock, so a reading the thread finishes after Stop is not
    // stored.
    if (watch.running_ && now > watch.peak_) watch.peak_ = now;
    LeaveCriticalSection(&watch.lock_);
    Sleep(1);
  }
  return 0;
}
