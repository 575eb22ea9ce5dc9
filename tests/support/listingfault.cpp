#include "listingfault.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "testfiles.h"

namespace {

// What the one ListingFault asks for. The stand-ins forward through the originals the patches
// saved: a test program that patches its own imports would otherwise call itself.
struct Faults {
  std::string failing;
  DWORD failing_error = 0;
  std::string stopping;
  DWORD stopping_error = 0;
  std::function<void(const std::string&)> before;
  // The directories the module opened, by handle, as their listings' search texts; a handle
  // value the system hands out again replaces its entry.
  std::map<HANDLE, std::string> opened;
  // Handles of stopping whose first part was given: the next part fails.
  std::set<HANDLE> stopped;
  decltype(&CreateFileW) create = nullptr;
  decltype(&GetFileInformationByHandleEx) query = nullptr;
};
Faults* g_faults = nullptr;

bool IsSearchOf(const std::string& search, const std::string& directory) {
  return !directory.empty() && _stricmp(search.c_str(), (directory + "\\*").c_str()) == 0;
}

// "C:\Music\" or "C:\Music" as "C:\Music\*", the search text its listing stands for.
std::string SearchOf(LPCWSTR path) {
  std::string search = Narrow(path);
  while (!search.empty() && search.back() == '\\') search.pop_back();
  return search + "\\*";
}

HANDLE WINAPI FaultyCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE template_file) {
  const HANDLE handle = g_faults->create(path, access, share, security, disposition, flags, template_file);
  if (handle != INVALID_HANDLE_VALUE) {
    g_faults->stopped.erase(handle);
    if ((flags & FILE_FLAG_BACKUP_SEMANTICS) && (access & FILE_LIST_DIRECTORY) && path) {
      g_faults->opened[handle] = SearchOf(path);
    } else {
      g_faults->opened.erase(handle);
    }
  }
  return handle;
}

bool IsListing(FILE_INFO_BY_HANDLE_CLASS kind) {
  return kind == FileIdBothDirectoryInfo || kind == FileIdBothDirectoryRestartInfo ||
         kind == FileFullDirectoryInfo || kind == FileFullDirectoryRestartInfo;
}

BOOL WINAPI FaultyGetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer,
                                                DWORD size) {
  const auto opened = g_faults->opened.find(handle);
  if (!IsListing(kind) || opened == g_faults->opened.end()) return g_faults->query(handle, kind, buffer, size);
  const std::string search = opened->second;
  const bool start = kind == FileIdBothDirectoryRestartInfo || kind == FileFullDirectoryRestartInfo;
  if (start) {
    g_faults->stopped.erase(handle);
    if (g_faults->before) g_faults->before(search);
    if (IsSearchOf(search, g_faults->failing)) {
      SetLastError(g_faults->failing_error);
      return FALSE;
    }
  }
  if (!IsSearchOf(search, g_faults->stopping)) return g_faults->query(handle, kind, buffer, size);
  if (g_faults->stopped.count(handle)) {
    SetLastError(g_faults->stopping_error);
    return FALSE;
  }
  // The first part of the listing holds its first entry alone; the next part fails.
  if (!g_faults->query(handle, kind, buffer, size)) return FALSE;
  static_cast<FILE_ID_BOTH_DIR_INFO*>(buffer)->NextEntryOffset = 0;  // the first field of every class
  g_faults->stopped.insert(handle);
  return TRUE;
}

template <typename Function>
void Keep(const std::unique_ptr<ImportPatch>& patch, Function& original) {
  original = reinterpret_cast<Function>(patch->Original());
}

}  // namespace

ListingFault::ListingFault(HMODULE module) {
  EXPECT_EQ(g_faults, nullptr) << "one ListingFault at a time";
  g_faults = new Faults;
  create_ = std::make_unique<ImportPatch>(module, "kernel32.dll", "CreateFileW",
                                          reinterpret_cast<void*>(&FaultyCreateFileW));
  query_ = std::make_unique<ImportPatch>(module, "kernel32.dll", "GetFileInformationByHandleEx",
                                         reinterpret_cast<void*>(&FaultyGetFileInformationByHandleEx));
  Keep(create_, g_faults->create);
  Keep(query_, g_faults->query);
  EXPECT_TRUE(Applied()) << "the module's listings are not caught";
}

ListingFault::~ListingFault() {
  create_.reset();
  query_.reset();
  delete g_faults;
  g_faults = nullptr;
}

bool ListingFault::Applied() const { return create_->Applied() && query_->Applied(); }

void ListingFault::FailListing(const std::string& directory, DWORD error) {
  g_faults->failing = directory;
  g_faults->failing_error = error;
}

void ListingFault::StopListingAfterFirstEntry(const std::string& directory, DWORD error) {
  g_faults->stopping = directory;
  g_faults->stopping_error = error;
  g_faults->stopped.clear();
}

void ListingFault::BeforeEachListing(std::function<void(const std::string& search)> hook) {
  g_faults->before = std::move(hook);
}
