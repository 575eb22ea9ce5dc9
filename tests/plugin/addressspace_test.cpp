// A host whose address space is nearly full: everything but a hole of a few megabytes reserved
// (as a 32-bit player with its decoders, caches and fragmented heap can leave it), then a timer
// refresh of a library that changed. The refresh completes within the hole or fails cleanly: the
// event returns 0, the scan log is the old scan or the new one, whole, nothing is reported that
// did not change; and once the memory is back, the next refresh has reported every change.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "plugindll.h"
#include "testfiles.h"
#include "testregistry.h"

namespace {

using Names = std::set<std::string>;

// Reserves the whole address space but one hole of the given size, for the object's life.
class AddressSpaceHog {
 public:
  explicit AddressSpaceHog(SIZE_T hole) {
    void* kept = VirtualAlloc(nullptr, hole, MEM_RESERVE, PAGE_NOACCESS);
    for (SIZE_T size = SIZE_T{1} << 30; size >= 0x10000; size /= 2) {
      while (void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) blocks_.push_back(block);
    }
    if (kept) VirtualFree(kept, 0, MEM_RELEASE);
    hole_made_ = kept != nullptr;
  }
  ~AddressSpaceHog() {
    for (void* block : blocks_) VirtualFree(block, 0, MEM_RELEASE);
  }
  AddressSpaceHog(const AddressSpaceHog&) = delete;
  AddressSpaceHog& operator=(const AddressSpaceHog&) = delete;
  bool Made() const { return hole_made_ && !blocks_.empty(); }

 private:
  std::vector<void*> blocks_;
  bool hole_made_ = false;
};

class AddressSpaceTest : public PluginHostTest {
 protected:
  std::string FormatsContents() const override { return "[searchpatterns]\r\next1=*.mp3\r\n"; }

  // An album's folder and a track's path: long names, as a tagged library has them.
  std::string Album(int folder) const {
    char name[64];
    std::snprintf(name, sizeof name, "\\Artist %03d - Album Of Many Long Titled Songs", folder);
    return library_ + name;
  }
  std::string Track(int folder, int track) const {
    char name[64];
    std::snprintf(name, sizeof name, "\\%02d - A Rather Long Track Title.mp3", track);
    return Album(folder) + name;
  }

  std::string library_;
};

TEST_F(AddressSpaceTest, ARefreshWithAFewMegabytesLeftCompletesOrLosesNothing) {
  constexpr int kFolders = 100;
  constexpr int kTracks = 30;
  library_ = Temp("music");
  const std::string logs = Temp("logs") + "\\";
  MakeFolder(logs);
  Names present;
  for (int folder = 0; folder < kFolders; ++folder) {
    MakeFolder(Album(folder));
    for (int track = 1; track <= kTracks; ++track) {
      ASSERT_TRUE(WriteBytes(Track(folder, track), "x"));
      present.insert(Track(folder, track));
    }
  }
  SetRegString(kWatchFolders, "LogPath", logs);
  SetRegDword(kWatchFolders, "NumFolders", 1);
  SetRegString(kFolder0, "Folder", library_);
  SetRegDword(kFolder0, "Dirty", 0);
  Send("WatchFolders_InitLogs");
  const std::string scan_log = logs + ScanLogStem(library_) + "scan.log";
  const std::string changes = logs + "fldrscan.out";

  // Holes from plenty down to less than the refresh's own buffers take.
  int round = 0;
  for (const SIZE_T hole : {SIZE_T{16} << 20, SIZE_T{4} << 20, SIZE_T{1} << 20, SIZE_T{256} << 10}) {
    SCOPED_TRACE("a hole of " + std::to_string(hole >> 10) + " KB");
    ++round;
    const Names before = present;
    Names added;
    for (int folder = round; folder < kFolders; folder += 3) {
      const std::string path = Track(folder, 40 + round);
      ASSERT_TRUE(WriteBytes(path, "x"));
      added.insert(path);
      present.insert(path);
      const std::string gone = Track(folder, round);
      ASSERT_TRUE(DeleteFileA(gone.c_str()));
      present.erase(gone);
    }
    DeleteFileA(changes.c_str());
    Send("WatchFolder0");
    HRESULT result = E_FAIL;
    {
      AddressSpaceHog hog(hole);
      ASSERT_TRUE(hog.Made());
      // Nothing larger than the hole is left to reserve.
      void* more = VirtualAlloc(nullptr, hole + 0x10000, MEM_RESERVE, PAGE_NOACCESS);
      if (more) VirtualFree(more, 0, MEM_RELEASE);
      ASSERT_EQ(nullptr, more);
      result = dll_->Send("WatchFolders_Timer");
    }
    EXPECT_EQ(0, result);
    const std::vector<std::string> log = ReadCrLfLines(scan_log);
    const Names logged(log.begin(), log.end());
    EXPECT_EQ(log.size(), logged.size()) << "a line written twice";
    EXPECT_TRUE(logged == before || logged == present) << "the scan log is neither the old scan nor the new one";
    const std::vector<std::string> reported_then = ReadCrLfLines(changes);
    for (const std::string& line : reported_then) EXPECT_TRUE(added.count(line)) << "reported, never added: " << line;
    const bool completed = logged == present;
    std::printf("hole of %lu KB: the refresh %s\n", static_cast<unsigned long>(hole >> 10),
                completed ? "completed" : "failed cleanly");

    // Memory back: the host's next timer.
    Send("WatchFolder0");
    Send("WatchFolders_Timer");
    const std::vector<std::string> reported = ReadCrLfLines(changes);
    const Names reported_names(reported.begin(), reported.end());
    EXPECT_EQ(added, reported_names) << "every addition reported, and nothing else";
    const std::vector<std::string> after = ReadCrLfLines(scan_log);
    EXPECT_EQ(present, Names(after.begin(), after.end()));
  }
}

}  // namespace
