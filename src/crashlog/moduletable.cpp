/*
 * Keeps a fixed table of loaded modules in static memory, each with its base, size and short name,
 * so a crash report can look them up without the heap or the loader lock. StartModuleTable fills
 * the table from the process-status library's module list. It then registers OnLoaderNotice with
 * ntdll, so later loads call ListModule and unloads call UnlistModule; StopModuleTable removes
 * that registration. Each slot has its own sequence counter, so FindListedModule reads without
 * locks and retries or passes by a slot caught mid-change. Freed slots are reused, and
 * g_slots_used only grows.
 */
#include "crashlog/moduletable.h"

#include <psapi.h>

#include <atomic>
#include <cstring>

#include "platform/handles.h"
#include "text/mbtext.h"

namespace {

// A slot is free while its base is 0. A writer makes the sequence odd, changes the slot and
// makes the sequence even again; a reader takes a slot only as read between two equal, even
// sequence numbers. The fields are atomics (relaxed) so that reading them while a writer
// changes them is no data race; the sequence orders them.
struct ListedModule {
  std::atomic<DWORD> sequence;
  std::atomic<DWORD> base;
  std::atomic<DWORD> size;
  std::atomic<char> name[kListedNameSize];
};
ListedModule g_modules[kListedModules];
// Slots at and past this one were never used: a look-up stops there.
std::atomic<std::size_t> g_slots_used{0};

// The loader's notice (ntdll's LDR_DLL_NOTIFICATION_DATA; loaded and unloaded share the layout).
struct LoaderUnicodeString {
  USHORT length;
  USHORT maximum_length;
  const wchar_t* buffer;
};
struct LoaderNotice {
  ULONG flags;
  const LoaderUnicodeString* full_name;
  const LoaderUnicodeString* base_name;
  void* base;
  ULONG size;
};
constexpr ULONG kModuleLoaded = 1;
constexpr ULONG kModuleUnloaded = 2;
using NoticeCallback = void CALLBACK(ULONG reason, const LoaderNotice* notice, void* context);
using RegisterNotices = LONG NTAPI(ULONG flags, NoticeCallback* callback, void* context, void** cookie);
using UnregisterNotices = LONG NTAPI(void* cookie);

void* g_notice_cookie = nullptr;

void CALLBACK OnLoaderNotice(ULONG reason, const LoaderNotice* notice, void*) {
  if (notice == nullptr) return;
  const DWORD base = static_cast<DWORD>(reinterpret_cast<std::size_t>(notice->base));
  if (reason == kModuleUnloaded) {
    UnlistModule(base);
    return;
  }
  if (reason != kModuleLoaded) return;
  char name[kListedNameSize] = {};
  const LoaderUnicodeString* text = notice->base_name;
  if (text != nullptr && text->buffer != nullptr && text->length > 0) {
    // The length is given in characters (bytes divided by two), and the output is capped one short
    // of the buffer so the zero-initialised last byte stays a terminator.
    WideCharToMultiByte(CP_ACP, 0, text->buffer, static_cast<int>(text->length / sizeof(wchar_t)), name,
                        static_cast<int>(sizeof name - 1), nullptr, nullptr);
  }
  ListModule(base, notice->size, name);
}

void BeginChange(ListedModule& module) {
  module.sequence.fetch_add(1, std::memory_order_relaxed);
  // The release fence keeps the field stores that follow from becoming visible before the odd
  // sequence, so a reader that sees a changed field also sees a changed sequence.
  std::atomic_thread_fence(std::memory_order_release);
}

// Release ordering publishes the finished fields together with the even sequence a reader
// acquires.
void EndChange(ListedModule& module) { module.sequence.fetch_add(1, std::memory_order_release); }

}  // namespace

void ListModule(DWORD base, DWORD size, const char* name) noexcept {
  if (base == 0) return;
  for (ListedModule& module : g_modules) {
    // A base already listed is ignored, so StartModuleTable's list and a loader notice for the
    // same module give one slot.
    if (module.base.load(std::memory_order_acquire) == base) return;
  }
  const char* text = name != nullptr ? name : "";
  // When every slot is taken, the module is silently left unlisted.
  for (std::size_t slot = 0; slot < kListedModules; ++slot) {
    ListedModule& module = g_modules[slot];
    if (module.base.load(std::memory_order_acquire) != 0) continue;
    BeginChange(module);
    module.size.store(size, std::memory_order_relaxed);
    bool ended = false;
    for (std::size_t i = 0; i < kListedNameSize; ++i) {
      // Cut to the slot, always terminated.
      const char c = (ended || i + 1 == kListedNameSize) ? '\0' : text[i];
      ended = ended || c == '\0';
      module.name[i].store(c, std::memory_order_relaxed);
    }
    // The base is stored last, since a nonzero base is what marks the slot as taken.
    module.base.store(base, std::memory_order_relaxed);
    EndChange(module);
    // Raising the high-water mark makes FindListedModule's scan reach this slot.
    if (slot >= g_slots_used.load(std::memory_order_acquire)) g_slots_used.store(slot + 1, std::memory_order_release);
    return;
  }
}

void UnlistModule(DWORD base) noexcept {
  if (base == 0) return;
  for (ListedModule& module : g_modules) {
    if (module.base.load(std::memory_order_acquire) != base) continue;
    BeginChange(module);
    // Only the base is cleared; the stale size and name stay until ListModule reuses the slot.
    module.base.store(0, std::memory_order_relaxed);
    EndChange(module);
  }
}

bool FindListedModule(DWORD address, char* name, std::size_t name_size, DWORD* offset) noexcept {
  if (name == nullptr || name_size == 0 || offset == nullptr) return false;
  const std::size_t used = g_slots_used.load(std::memory_order_acquire);
  for (std::size_t slot = 0; slot < used && slot < kListedModules; ++slot) {
    const ListedModule& module = g_modules[slot];
    // A slot that keeps changing under the look-up (a writer that died inside it) is passed by.
    for (int attempt = 0; attempt < 16; ++attempt) {
      const DWORD before = module.sequence.load(std::memory_order_acquire);
      // An odd sequence means a writer is inside the slot; this uses up one of the 16 attempts.
      if ((before & 1) != 0) continue;
      const DWORD base = module.base.load(std::memory_order_relaxed);
      const DWORD size = module.size.load(std::memory_order_relaxed);
      // Example: base 0x10000000 and size 0x5000 match 0x10001234 with offset 0x1234, but not
      // 0x10005000, since the difference 0x5000 is not below the size.
      if (base == 0 || address < base || address - base >= size) {
        std::atomic_thread_fence(std::memory_order_acquire);
        // An unchanged sequence shows that the base and size read were consistent, so the miss is
        // real.
        if (module.sequence.load(std::memory_order_relaxed) == before) break;  // truly not this slot
        continue;
      }
      char copy[kListedNameSize];
      for (std::size_t i = 0; i < kListedNameSize; ++i) copy[i] = module.name[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      // If a writer touched the slot while the name was copied, the copy may mix two modules and
      // is read again.
      if (module.sequence.load(std::memory_order_relaxed) != before) continue;
      copy[kListedNameSize - 1] = '\0';
      std::memset(name, 0, name_size);
      BoundedCopy(name, copy, name_size);
      *offset = address - base;
      return true;
    }
  }
  return false;
}

void StartModuleTable(HMODULE process_status) noexcept {
  auto enumerate = FindFunction<decltype(::EnumProcessModules)>(process_status, "EnumProcessModules");
  auto information = FindFunction<decltype(::GetModuleInformation)>(process_status, "GetModuleInformation");
  auto base_name = FindFunction<decltype(::GetModuleBaseNameA)>(process_status, "GetModuleBaseNameA");
  HMODULE modules[kListedModules] = {};
  DWORD bytes = 0;
  if (enumerate != nullptr && information != nullptr &&
      enumerate(GetCurrentProcess(), modules, sizeof modules, &bytes)) {
    DWORD count = bytes / sizeof(HMODULE);
    // The byte count covers every module in the process and can exceed what the array holds, so
    // only the first kListedModules are taken.
    if (count > kListedModules) count = kListedModules;
    for (DWORD i = 0; i < count; ++i) {
      MODULEINFO info;
      std::memset(&info, 0, sizeof info);
      if (!information(GetCurrentProcess(), modules[i], &info, sizeof info)) continue;
      char name[kListedNameSize] = {};
      if (base_name != nullptr) base_name(GetCurrentProcess(), modules[i], name, sizeof name - 1);
      ListModule(static_cast<DWORD>(reinterpret_cast<std::size_t>(info.lpBaseOfDll)), info.SizeOfImage, name);
    }
  }
  // A second call only re-lists the modules, which ListModule skips as duplicates, and does not
  // register twice.
  if (g_notice_cookie != nullptr) return;
  auto register_notices = FindFunction<RegisterNotices>(GetModuleHandleA("ntdll.dll"), "LdrRegisterDllNotification");
  if (register_notices != nullptr) register_notices(0, OnLoaderNotice, nullptr, &g_notice_cookie);
}

void StopModuleTable() noexcept {
  if (g_notice_cookie == nullptr) return;
  auto unregister = FindFunction<UnregisterNotices>(GetModuleHandleA("ntdll.dll"), "LdrUnregisterDllNotification");
  if (unregister != nullptr) unregister(g_notice_cookie);
  // Clearing the cookie lets a later StartModuleTable register again.
  g_notice_cookie = nullptr;
}
