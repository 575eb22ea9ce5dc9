// Every file-system call, and every allocation, of a refresh, an init and a purge made to fail in
// turn, through the DLL.
//
// Each scenario runs once counting the plug-in's file-system calls (or its allocations), then
// once for every N with the N-th call failing as the system fails it at that point (a share that
// drops, a full disk, a file held by someone else; memory refused), then once more cleanly, as a
// host's next timer would. File-system calls are caught in the import tables of the plug-in and of
// the C runtime it writes its files through; allocations (the C runtime's malloc, calloc, realloc
// and _strdup, which C++'s new goes through too, and the process heap's) in the plug-in's. Only
// calls on the thread that sends the event, and only while EventCallback runs, are counted. Every directory stamp reads as an hour old,
// so the timer's rescan is a quick one: it copies the untouched folders' lines from the scan log,
// compares only what it listed, and keeps the old scan log as the previous one by a second name.
// After every round:
// - no file still on disk was ever reported removed, and no file that was never added is
//   reported added;
// - every added media file has been reported at least once (every removed picture too);
// - each scan log is whole: only complete lines, each naming a file of the old or the new scan,
//   and every file of both still listed; after the clean run, exactly the new scan.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "importpatch.h"
#include "plugindll.h"
#include "stampmodel.h"
#include "testfiles.h"
#include "testregistry.h"

namespace {

// ---- the injector ------------------------------------------------------------------------------

enum class Fault { kFileSystem, kAllocation };

struct Injector {
  bool armed = false;
  Fault fault = Fault::kFileSystem;
  DWORD thread = 0;
  int calls = 0;
  int fail_at = 0;  // 0: count only
  int listings = 0;  // directory listings begun
  std::string failed;
};
Injector g_injector;

// True when this call is the one to fail; the error is then the call's last error.
bool FailNow(const char* function, DWORD error, Fault fault = Fault::kFileSystem) {
  if (!g_injector.armed || g_injector.fault != fault || GetCurrentThreadId() != g_injector.thread ||
      ++g_injector.calls != g_injector.fail_at) {
    return false;
  }
  g_injector.failed = function;
  SetLastError(error);
  return true;
}

// The stand-ins forward to the system's functions through this program's own imports, which are
// never patched.
HANDLE WINAPI InjectCreateFileA(LPCSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g) {
  if (FailNow("CreateFileA", ERROR_SHARING_VIOLATION)) return INVALID_HANDLE_VALUE;
  return CreateFileA(a, b, c, d, e, f, g);
}
HANDLE WINAPI InjectCreateFileW(LPCWSTR a, DWORD b, DWORD c, LPSECURITY_ATTRIBUTES d, DWORD e, DWORD f, HANDLE g) {
  if (FailNow("CreateFileW", ERROR_SHARING_VIOLATION)) return INVALID_HANDLE_VALUE;
  return CreateFileW(a, b, c, d, e, f, g);
}
BOOL WINAPI InjectReadFile(HANDLE a, LPVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e) {
  if (FailNow("ReadFile", ERROR_NETNAME_DELETED)) return FALSE;
  return ReadFile(a, b, c, d, e);
}
BOOL WINAPI InjectWriteFile(HANDLE a, LPCVOID b, DWORD c, LPDWORD d, LPOVERLAPPED e) {
  if (FailNow("WriteFile", ERROR_DISK_FULL)) {
    if (d) *d = 0;
    return FALSE;
  }
  return WriteFile(a, b, c, d, e);
}
BOOL WINAPI InjectFlushFileBuffers(HANDLE a) {
  if (FailNow("FlushFileBuffers", ERROR_IO_DEVICE)) return FALSE;
  return FlushFileBuffers(a);
}
// Not ListingFault: this fails whichever listing (or stamp read through a handle) is the N-th
// file-system call, not a named directory's.
BOOL WINAPI InjectGetFileInformationByHandleEx(HANDLE a, FILE_INFO_BY_HANDLE_CLASS b, LPVOID c, DWORD d) {
  if (g_injector.armed && b == FileIdBothDirectoryRestartInfo) ++g_injector.listings;
  if (FailNow("GetFileInformationByHandleEx", ERROR_NETNAME_DELETED)) return FALSE;
  return GetFileInformationByHandleEx(a, b, c, d);
}
DWORD WINAPI InjectGetFileAttributesA(LPCSTR a) {
  if (FailNow("GetFileAttributesA", ERROR_NETNAME_DELETED)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesA(a);
}
DWORD WINAPI InjectGetFileAttributesW(LPCWSTR a) {
  if (FailNow("GetFileAttributesW", ERROR_NETNAME_DELETED)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(a);
}
BOOL WINAPI InjectMoveFileA(LPCSTR a, LPCSTR b) {
  if (FailNow("MoveFileA", ERROR_ACCESS_DENIED)) return FALSE;
  return MoveFileA(a, b);
}
BOOL WINAPI InjectMoveFileExA(LPCSTR a, LPCSTR b, DWORD c) {
  if (FailNow("MoveFileExA", ERROR_ACCESS_DENIED)) return FALSE;
  return MoveFileExA(a, b, c);
}
BOOL WINAPI InjectMoveFileExW(LPCWSTR a, LPCWSTR b, DWORD c) {
  if (FailNow("MoveFileExW", ERROR_ACCESS_DENIED)) return FALSE;
  return MoveFileExW(a, b, c);
}
BOOL WINAPI InjectCopyFileA(LPCSTR a, LPCSTR b, BOOL c) {
  if (FailNow("CopyFileA", ERROR_DISK_FULL)) return FALSE;
  return CopyFileA(a, b, c);
}
BOOL WINAPI InjectCopyFileW(LPCWSTR a, LPCWSTR b, BOOL c) {
  if (FailNow("CopyFileW", ERROR_DISK_FULL)) return FALSE;
  return CopyFileW(a, b, c);
}
BOOL WINAPI InjectDeleteFileA(LPCSTR a) {
  if (FailNow("DeleteFileA", ERROR_ACCESS_DENIED)) return FALSE;
  return DeleteFileA(a);
}
BOOL WINAPI InjectDeleteFileW(LPCWSTR a) {
  if (FailNow("DeleteFileW", ERROR_ACCESS_DENIED)) return FALSE;
  return DeleteFileW(a);
}
BOOL WINAPI InjectCreateDirectoryA(LPCSTR a, LPSECURITY_ATTRIBUTES b) {
  if (FailNow("CreateDirectoryA", ERROR_ACCESS_DENIED)) return FALSE;
  return CreateDirectoryA(a, b);
}
BOOL WINAPI InjectCreateDirectoryW(LPCWSTR a, LPSECURITY_ATTRIBUTES b) {
  if (FailNow("CreateDirectoryW", ERROR_ACCESS_DENIED)) return FALSE;
  return CreateDirectoryW(a, b);
}
BOOL WINAPI InjectCreateHardLinkA(LPCSTR a, LPCSTR b, LPSECURITY_ATTRIBUTES c) {
  if (FailNow("CreateHardLinkA", ERROR_NOT_SAME_DEVICE)) return FALSE;
  return CreateHardLinkA(a, b, c);
}
BOOL WINAPI InjectCreateHardLinkW(LPCWSTR a, LPCWSTR b, LPSECURITY_ATTRIBUTES c) {
  if (FailNow("CreateHardLinkW", ERROR_NOT_SAME_DEVICE)) return FALSE;
  return CreateHardLinkW(a, b, c);
}

void* __cdecl InjectMalloc(std::size_t size) {
  if (FailNow("malloc", ERROR_NOT_ENOUGH_MEMORY, Fault::kAllocation)) return nullptr;
  return std::malloc(size);
}
void* __cdecl InjectCalloc(std::size_t count, std::size_t size) {
  if (FailNow("calloc", ERROR_NOT_ENOUGH_MEMORY, Fault::kAllocation)) return nullptr;
  return std::calloc(count, size);
}
void* __cdecl InjectRealloc(void* block, std::size_t size) {
  if (FailNow("realloc", ERROR_NOT_ENOUGH_MEMORY, Fault::kAllocation)) return nullptr;
  return std::realloc(block, size);
}
char* __cdecl InjectStrdup(const char* text) {
  if (FailNow("_strdup", ERROR_NOT_ENOUGH_MEMORY, Fault::kAllocation)) return nullptr;
  return _strdup(text);
}
LPVOID WINAPI InjectHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  if (FailNow("HeapAlloc", ERROR_NOT_ENOUGH_MEMORY, Fault::kAllocation)) return nullptr;
  return HeapAlloc(heap, flags, size);
}
LPVOID WINAPI InjectHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
  if (FailNow("HeapReAlloc", ERROR_NOT_ENOUGH_MEMORY, Fault::kAllocation)) return nullptr;
  return HeapReAlloc(heap, flags, block, size);
}

struct StandIn {
  const char* function;
  void* stand_in;
};
struct ImportedStandIn {
  const char* library;
  const char* function;
  void* stand_in;
};
const ImportedStandIn kAllocationStandIns[] = {
    {"msvcrt.dll", "malloc", reinterpret_cast<void*>(&InjectMalloc)},
    {"msvcrt.dll", "calloc", reinterpret_cast<void*>(&InjectCalloc)},
    {"msvcrt.dll", "realloc", reinterpret_cast<void*>(&InjectRealloc)},
    {"msvcrt.dll", "_strdup", reinterpret_cast<void*>(&InjectStrdup)},
    {"kernel32.dll", "HeapAlloc", reinterpret_cast<void*>(&InjectHeapAlloc)},
    {"kernel32.dll", "HeapReAlloc", reinterpret_cast<void*>(&InjectHeapReAlloc)},
};
const StandIn kStandIns[] = {
    {"CreateFileA", reinterpret_cast<void*>(&InjectCreateFileA)},
    {"CreateFileW", reinterpret_cast<void*>(&InjectCreateFileW)},
    {"ReadFile", reinterpret_cast<void*>(&InjectReadFile)},
    {"WriteFile", reinterpret_cast<void*>(&InjectWriteFile)},
    {"FlushFileBuffers", reinterpret_cast<void*>(&InjectFlushFileBuffers)},
    {"GetFileInformationByHandleEx", reinterpret_cast<void*>(&InjectGetFileInformationByHandleEx)},
    {"GetFileAttributesA", reinterpret_cast<void*>(&InjectGetFileAttributesA)},
    {"GetFileAttributesW", reinterpret_cast<void*>(&InjectGetFileAttributesW)},
    {"MoveFileA", reinterpret_cast<void*>(&InjectMoveFileA)},
    {"MoveFileExA", reinterpret_cast<void*>(&InjectMoveFileExA)},
    {"MoveFileExW", reinterpret_cast<void*>(&InjectMoveFileExW)},
    {"CopyFileA", reinterpret_cast<void*>(&InjectCopyFileA)},
    {"CopyFileW", reinterpret_cast<void*>(&InjectCopyFileW)},
    {"DeleteFileA", reinterpret_cast<void*>(&InjectDeleteFileA)},
    {"DeleteFileW", reinterpret_cast<void*>(&InjectDeleteFileW)},
    {"CreateDirectoryA", reinterpret_cast<void*>(&InjectCreateDirectoryA)},
    {"CreateDirectoryW", reinterpret_cast<void*>(&InjectCreateDirectoryW)},
    {"CreateHardLinkA", reinterpret_cast<void*>(&InjectCreateHardLinkA)},
    {"CreateHardLinkW", reinterpret_cast<void*>(&InjectCreateHardLinkW)},
};

// ---- lines and sets ----------------------------------------------------------------------------

using Names = std::set<std::string>;

using Lines = std::vector<std::string>;

std::string Show(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += "\n    " + name;
  return text.empty() ? " (none)" : text;
}

// ---- the scenarios -----------------------------------------------------------------------------

// kTimer's rescan is a quick one; kTimerFull's lists every directory (quick rescans off).
enum class Scenario { kTimer, kTimerFull, kInit, kPurge };

const char* ScenarioName(Scenario scenario) {
  switch (scenario) {
    case Scenario::kTimer:
      return "timer";
    case Scenario::kTimerFull:
      return "full timer";
    case Scenario::kInit:
      return "init";
    case Scenario::kPurge:
      return "purge";
  }
  return "?";
}

class FaultInjectionTest : public PluginHostTest {
 protected:
  void SetUp() override {
    PluginHostTest::SetUp();
    // Every stamp reads as an hour old, as if the library had been left alone that long before
    // each round: the timer's rescan is then a quick one that takes the untouched folders from
    // the scan log, and its faults fall on that too.
    ResetStampRules();
    g_stamp_rules.clock_offset = -36000000000LL;
    std::set<std::string> caught;  // "plug-in CreateFileW", "runtime WriteFile", ...
    const std::pair<const char*, HMODULE> modules[] = {{"plug-in", dll_->Module()},
                                                       {"runtime", GetModuleHandleA("msvcrt.dll")}};
    for (const auto& [name, module] : modules) {
      for (const StandIn& stand_in : kStandIns) {
        auto patch = std::make_unique<ImportPatch>(module, "kernel32.dll", stand_in.function, stand_in.stand_in);
        if (!patch->Applied()) continue;
        caught.insert(std::string(name) + " " + stand_in.function);
        patches_.push_back(std::move(patch));
      }
    }
    // At the least the plug-in's listings and the runtime's reads and writes are caught: without
    // them no listing would fail and no log would be cut short, and every round would pass.
    ASSERT_TRUE(caught.count("plug-in CreateFileW") && caught.count("plug-in GetFileInformationByHandleEx"));
    ASSERT_TRUE(caught.count("runtime ReadFile") && caught.count("runtime WriteFile"));
    for (const ImportedStandIn& stand_in : kAllocationStandIns) {
      auto patch = std::make_unique<ImportPatch>(dll_->Module(), stand_in.library, stand_in.function,
                                                 stand_in.stand_in);
      if (!patch->Applied()) continue;
      caught.insert(std::string("plug-in ") + stand_in.function);
      patches_.push_back(std::move(patch));
    }
    // Without malloc caught, no allocation of C++'s new would fail.
    ASSERT_TRUE(caught.count("plug-in malloc") && caught.count("plug-in realloc"));
    // The stamp model goes in front of the injector's stand-ins: a stamp the injector lets through
    // is then modelled, and one it fails is not answered at all.
    stamps_ = std::make_unique<StampModel>(dll_->Module());
    ASSERT_TRUE(stamps_->Applied());
  }
  void TearDown() override {
    g_injector = Injector();
    // In the reverse order of patching, so each import slot gets its system function back.
    stamps_.reset();
    patches_.clear();
    ResetStampRules();
    PluginHostTest::TearDown();
  }
  std::string FormatsContents() const override {
    return "[searchpatterns]\r\next1=*.mp3\r\n[image]\r\nimageext=*.jpg;*.png\r\n";
  }

  // One round: a library and a pictures folder of their own, scanned cleanly at the host's start
  // and consumed; then the scenario with the fail_at-th call failing (0: none, counting them);
  // then a clean run; then the checks. Returns the number of calls the faulted run made.
  int Round(Scenario scenario, int fail_at, std::vector<std::string>* failures) {
    const bool timer = scenario == Scenario::kTimer || scenario == Scenario::kTimerFull;
    const std::string run = *temp_ / ("run" + std::to_string(round_++));
    const std::string logs = run + "\\logs\\";
    const std::string music = run + "\\music";
    const std::string pictures = run + "\\pictures";
    MakeFolder(logs);
    for (const char* name : {"a.mp3", "sub\\b.mp3", "kept\\c.mp3", "gone.mp3", "notes.txt"}) {
      WriteBytes(music + "\\" + name, "x");
    }
    for (const char* name : {"p1.jpg", "sub\\p2.png", "kept\\p3.jpg", "gone.jpg"}) {
      WriteBytes(pictures + "\\" + name, "x");
    }
    SetRegString(kWatchFolders, "LogPath", logs);
    SetRegDword(kWatchFolders, "NumFolders", 1);
    SetRegString(kFolder0, "Folder", music);
    SetRegDword(kFolder0, "Dirty", 0);
    SetRegDword(kPicturesSubkey, "Dirty", 0);
    SetRegString(kPicturesPreference, "", pictures);
    Send("WatchFolders_InitLogs");
    DeleteFileA((logs + "fldrscan.out").c_str());
    DeleteFileA((logs + "fldrscan2.out").c_str());

    const std::string music_log = logs + ScanLogStem(music) + "scan.log";
    const std::string pictures_log = logs + ScanLogStem(pictures) + "scan.log";
    const Names old_music = {music + "\\a.mp3", music + "\\sub\\b.mp3", music + "\\kept\\c.mp3", music + "\\gone.mp3"};
    const Names old_pictures = {pictures + "\\p1.jpg", pictures + "\\sub\\p2.png", pictures + "\\kept\\p3.jpg",
                                pictures + "\\gone.jpg"};
    const Lines music_log_lines = ReadCrLfLines(music_log);
    if (Names(music_log_lines.begin(), music_log_lines.end()) != old_music) {
      failures->push_back("the clean start did not scan the library");
      return 0;
    }

    Names new_music = old_music;
    Names new_pictures = old_pictures;
    Names added_music;
    Names added_pictures;
    Names removed_pictures;
    if (scenario != Scenario::kPurge) {
      for (const char* name : {"new.mp3", "sub\\new2.mp3"}) {
        WriteBytes(music + "\\" + name, "x");
        new_music.insert(music + "\\" + name);
        added_music.insert(music + "\\" + name);
      }
      DeleteFileA((music + "\\gone.mp3").c_str());
      new_music.erase(music + "\\gone.mp3");
      for (const char* name : {"new.jpg", "sub\\new2.png"}) {
        WriteBytes(pictures + "\\" + name, "x");
        new_pictures.insert(pictures + "\\" + name);
        added_pictures.insert(pictures + "\\" + name);
      }
      DeleteFileA((pictures + "\\gone.jpg").c_str());
      new_pictures.erase(pictures + "\\gone.jpg");
      removed_pictures.insert(pictures + "\\gone.jpg");
    }
    if (timer) {
      Send("WatchFolder0");
      Send("WatchFolderPicture");
    }
    const std::string purge = "Purge:" + music;
    if (scenario == Scenario::kTimerFull) SetRegDword(kWatchFolders, "QuickRescan", 0);

    // The faulted run.
    g_injector = Injector();
    g_injector.fault = fault_;
    g_injector.thread = GetCurrentThreadId();
    g_injector.fail_at = fail_at;
    g_injector.armed = true;
    Send(timer ? "WatchFolders_Timer" : scenario == Scenario::kInit ? "WatchFolders_InitLogs" : purge.c_str());
    g_injector.armed = false;
    if (scenario == Scenario::kTimerFull) SetRegDword(kWatchFolders, "QuickRescan", 1);
    const int calls = g_injector.calls;
    if (scenario == Scenario::kTimer && fail_at == 0 && fault_ == Fault::kFileSystem && g_injector.listings >= 6) {
      failures->push_back("the timer's rescan listed all 6 folders: it was no quick one");
    }
    const std::string context = std::string(ScenarioName(scenario)) + ", call " + std::to_string(fail_at) +
                                (g_injector.failed.empty() ? "" : " (" + g_injector.failed + ")") + ": ";

    const Names purged;  // what a purge leaves in the scan log
    CheckWhole(context + "music scan log after the fault", music_log, old_music,
               scenario == Scenario::kPurge ? purged : new_music, failures);
    if (scenario != Scenario::kPurge) {
      CheckWhole(context + "pictures scan log after the fault", pictures_log, old_pictures, new_pictures, failures);
    }

    // The host's next turn: the folders marked again, a clean timer (or the purge once more).
    if (scenario == Scenario::kPurge) {
      Send(purge);
    } else {
      Send("WatchFolder0");
      Send("WatchFolderPicture");
      Send("WatchFolders_Timer");
    }

    // What the host read, over both runs.
    Names music_added;
    for (const std::string& line : ReadCrLfLines(logs + "fldrscan.out")) music_added.insert(line);
    Names pictures_added;
    Names pictures_removed;
    for (const std::string& line : ReadCrLfLines(logs + "fldrscan2.out")) {
      if (!line.empty() && line[0] == '-') {
        pictures_removed.insert(line.substr(1));
      } else {
        pictures_added.insert(line);
      }
    }
    if (scenario == Scenario::kPurge) {
      // Every file of the last scan reported removed, nothing else reported.
      Expect(context + "purge removals", pictures_removed, old_music, old_music, failures);
      Expect(context + "purge additions", pictures_added, Names(), Names(), failures);
      CheckWhole(context + "music scan log after the clean purge", music_log, purged, purged, failures);
      return calls;
    }
    Expect(context + "music additions", music_added, added_music, added_music, failures);
    if (scenario == Scenario::kInit) {
      // Init lists every picture present; a removal may follow from the clean timer.
      Expect(context + "picture additions", pictures_added, added_pictures, new_pictures, failures);
      Expect(context + "picture removals", pictures_removed, Names(), removed_pictures, failures);
    } else {
      Expect(context + "picture additions", pictures_added, added_pictures, added_pictures, failures);
      Expect(context + "picture removals", pictures_removed, removed_pictures, removed_pictures, failures);
    }
    CheckWhole(context + "music scan log after the clean run", music_log, new_music, new_music, failures);
    CheckWhole(context + "pictures scan log after the clean run", pictures_log, new_pictures, new_pictures, failures);
    DeleteTree(run);
    return calls;
  }

  // The reported names hold every name of at_least and none outside at_most.
  static void Expect(const std::string& what, const Names& reported, const Names& at_least, const Names& at_most,
                     std::vector<std::string>* failures) {
    Names missing;
    std::set_difference(at_least.begin(), at_least.end(), reported.begin(), reported.end(),
                        std::inserter(missing, missing.end()));
    Names extra;
    std::set_difference(reported.begin(), reported.end(), at_most.begin(), at_most.end(),
                        std::inserter(extra, extra.end()));
    if (!missing.empty()) failures->push_back(what + ": never reported" + Show(missing));
    if (!extra.empty()) failures->push_back(what + ": wrongly reported" + Show(extra));
  }

  // A whole scan log: complete lines only, each of the old or the new scan, and every file of
  // both listed.
  static void CheckWhole(const std::string& what, const std::string& log, const Names& old_scan,
                         const Names& new_scan, std::vector<std::string>* failures) {
    const std::string bytes = ReadBytes(log);
    if (bytes == "<missing>") {
      failures->push_back(what + ": missing");
      return;
    }
    const Lines lines = ReadCrLfLines(log);
    const Names listed(lines.begin(), lines.end());
    Names both;
    std::set_intersection(old_scan.begin(), old_scan.end(), new_scan.begin(), new_scan.end(),
                          std::inserter(both, both.end()));
    Names either = old_scan;
    either.insert(new_scan.begin(), new_scan.end());
    Expect(what, listed, both, either, failures);
    if (listed.size() != lines.size()) failures->push_back(what + ": a line listed twice");
  }

  // Runs the scenario once counting, then with each call failing in turn; false after too many
  // failures to go on.
  void Sweep(Scenario scenario, int* injected) {
    SCOPED_TRACE(ScenarioName(scenario));
    std::vector<std::string> failures;
    const int calls = Round(scenario, 0, &failures);
    ASSERT_TRUE(failures.empty()) << "without a fault: " << failures.front();
    ASSERT_GT(calls, 0) << "the plug-in's calls are not caught";
    const int only = getenv("WF_ONLY") ? atoi(getenv("WF_ONLY")) : 0;
    for (int fail_at = only ? only : 1; fail_at <= (only ? only : calls); ++fail_at) {
      Round(scenario, fail_at, &failures);
      ++*injected;
      if (failures.size() > 20) break;
    }
    std::ostringstream report;
    for (const std::string& failure : failures) report << "\n  " << failure;
    EXPECT_TRUE(failures.empty()) << failures.size() << " faults:" << report.str();
    std::printf("%s: %d %s, each failed once\n", ScenarioName(scenario), calls,
                fault_ == Fault::kAllocation ? "allocations" : "file-system calls");
  }

  std::vector<std::unique_ptr<ImportPatch>> patches_;
  std::unique_ptr<StampModel> stamps_;
  Fault fault_ = Fault::kFileSystem;
  int round_ = 0;
};

TEST_F(FaultInjectionTest, EveryFailingCallLosesNoChangeAndInventsNone) {
  int injected = 0;
  for (const Scenario scenario : {Scenario::kTimer, Scenario::kInit, Scenario::kPurge}) Sweep(scenario, &injected);
  std::printf("%d injected faults\n", injected);
}

// Memory refused at any allocation: the event returns, no scan log, index or change list is left
// half-written or trusted, nothing is reported that did not change, and the next refresh reports
// every change made meanwhile. (A std::bad_alloc thrown inside one of the C++ library's own
// std::string members once found no handler and ended the host: see cmake/own_string_instances.h.)
TEST_F(FaultInjectionTest, EveryFailingAllocationLosesNoChangeAndInventsNone) {
  fault_ = Fault::kAllocation;
  int injected = 0;
  for (const Scenario scenario : {Scenario::kTimer, Scenario::kTimerFull, Scenario::kInit, Scenario::kPurge}) {
    Sweep(scenario, &injected);
  }
  std::printf("%d injected allocation failures\n", injected);
}

}  // namespace
