// Nothing lost across the host's life: a picture deleted while no host ran, folders whose entries
// are reordered or removed, an init that could not list the pictures, a purge of a folder never
// scanned, and a host that takes its change list away while another thread sends events.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugindll.h"
#include "testfiles.h"
#include "testregistry.h"

namespace {

class HostLifeTest : public PluginHostTest {
 protected:
  void SetUp() override {
    PluginHostTest::SetUp();
    logs_ = Temp("logs\\");
    MakeFolder(logs_);
    SetRegString(kWatchFolders, "LogPath", logs_);
  }

  // The host starting again: the plug-in unloaded and loaded.
  void Restart() {
    dll_.reset();
    dll_ = std::make_unique<PluginDll>();
    ASSERT_TRUE(dll_->Loaded());
  }

  // The lines of a change list added since the last call for that list.
  std::vector<std::string> NewLines(const std::string& name) {
    const std::vector<std::string> all = ReadCrLfLines(logs_ + name);
    std::size_t& seen = seen_[name];
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
    seen = all.size();
    return fresh;
  }

  std::string Picture(const std::string& name) const { return pictures_ + "\\" + name; }

  std::string logs_;
  std::map<std::string, std::size_t> seen_;
};

// Init lists every picture there and, since hosts read "-" lines of every refresh, removes the
// pictures of the last scan that are gone: deleted while the host was closed, before a second
// init of one load, or with "Dirty" left at 1 by the last run.
TEST_F(HostLifeTest, PicturesDeletedWhileNoRefreshRanAreReportedRemovedByTheInit) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) ASSERT_TRUE(WriteBytes(Picture(name), name));
  Send("WatchFolders_InitLogs");
  EXPECT_EQ((std::vector<std::string>{Picture("a.jpg"), Picture("b.jpg"), Picture("c.jpg"), Picture("d.jpg")}),
            NewLines("fldrscan2.out"));

  Restart();
  ASSERT_TRUE(DeleteFileA(Picture("b.jpg").c_str()));
  Send("WatchFolders_InitLogs");
  EXPECT_EQ((std::vector<std::string>{Picture("a.jpg"), Picture("c.jpg"), Picture("d.jpg"), "-" + Picture("b.jpg")}),
            NewLines("fldrscan2.out"));

  ASSERT_TRUE(DeleteFileA(Picture("c.jpg").c_str()));
  Send("WatchFolders_InitLogs");
  EXPECT_EQ((std::vector<std::string>{Picture("a.jpg"), Picture("d.jpg"), "-" + Picture("c.jpg")}),
            NewLines("fldrscan2.out"));

  SetRegDword(kPicturesSubkey, "Dirty", 1);
  Restart();
  ASSERT_TRUE(DeleteFileA(Picture("d.jpg").c_str()));
  Send("WatchFolders_InitLogs");
  EXPECT_EQ((std::vector<std::string>{Picture("a.jpg"), "-" + Picture("d.jpg")}), NewLines("fldrscan2.out"));
  EXPECT_EQ(0, GetRegDword(kPicturesSubkey, "Dirty"));
  Send("WatchFolders_Timer");
  EXPECT_EQ(std::vector<std::string>(), NewLines("fldrscan2.out"));
}

// Two folders with one stem ("a_b" and "a\b"): whatever the entries' order, each keeps its own
// logs, so reordering, removing or adding an entry reports only what changed.
TEST_F(HostLifeTest, AFoldersLogsFollowTheFolderWhateverItsEntry) {
  const std::string underscore = Temp("data\\a_b");
  const std::string nested = Temp("data\\a\\b");
  ASSERT_TRUE(WriteBytes(underscore + "\\one.mp3", "1"));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(WriteBytes(nested + "\\" + std::to_string(i) + ".mp3", "n"));
  const auto set_entries = [](const std::vector<std::string>& folders) {
    SetRegDword(kWatchFolders, "NumFolders", static_cast<DWORD>(folders.size()));
    for (std::size_t i = 0; i < folders.size(); ++i) {
      SetRegString(kWatchFolders + "\\WatchFolder" + std::to_string(i), "Folder", folders[i]);
    }
  };
  const auto timer_all = [this](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Send("WatchFolder" + std::to_string(i));
    Send("WatchFolders_Timer");
  };
  set_entries({underscore, nested});
  Send("WatchFolders_InitLogs");

  set_entries({nested, underscore});
  ASSERT_TRUE(WriteBytes(underscore + "\\three.mp3", "3"));
  ASSERT_TRUE(WriteBytes(nested + "\\four.mp3", "4"));
  timer_all(2);
  EXPECT_EQ((std::vector<std::string>{nested + "\\four.mp3", underscore + "\\three.mp3"}), NewLines("fldrscan.out"));

  // One entry removed, then the other folder added back after it.
  set_entries({nested});
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CURRENT_USER, (kWatchFolders + "\\WatchFolder1").c_str()));
  ASSERT_TRUE(WriteBytes(nested + "\\five.mp3", "5"));
  ASSERT_TRUE(WriteBytes(underscore + "\\gone-by.mp3", "x"));
  timer_all(1);
  EXPECT_EQ((std::vector<std::string>{nested + "\\five.mp3"}), NewLines("fldrscan.out"));
  set_entries({nested, underscore});
  ASSERT_TRUE(WriteBytes(underscore + "\\six.mp3", "6"));
  timer_all(2);
  EXPECT_EQ((std::vector<std::string>{underscore + "\\gone-by.mp3", underscore + "\\six.mp3"}),
            NewLines("fldrscan.out"));

  // A purge of either reports its own files, whatever entry names it.
  Send("Purge:" + underscore);
  EXPECT_EQ(4u, NewLines("fldrscan2.out").size()) << "one, three, gone-by and six";
}

// The release before gave the plain names to whichever entry came first: logs it left that way
// are still each folder's own, in any order of the entries.
TEST_F(HostLifeTest, LogsNamedByEntryOrderBeforeAreReadAsTheirFoldersOwn) {
  const std::string underscore = Temp("data\\a_b");
  const std::string nested = Temp("data\\a\\b");
  ASSERT_TRUE(WriteBytes(underscore + "\\one.mp3", "1"));
  ASSERT_TRUE(WriteBytes(nested + "\\two.mp3", "2"));
  // WatchFolder0 was a_b (plain names), WatchFolder1 a\b (its own kind: one letter per '_').
  const std::string stem = ScanLogStem(underscore);
  std::string kind;
  for (char c : nested + "\\") {
    if (c == ':') kind += 'c';
    if (c == '\\') kind += 'd';
    if (c == '_') kind += 'u';
  }
  ASSERT_TRUE(WriteBytes(logs_ + stem + "scan.log", underscore + "\\one.mp3\r\n"));
  ASSERT_TRUE(WriteBytes(logs_ + stem + kind + ".scan.log", nested + "\\two.mp3\r\n"));
  SetRegDword(kWatchFolders, "NumFolders", 2);
  SetRegString(kWatchFolders + "\\WatchFolder0", "Folder", nested);
  SetRegString(kWatchFolders + "\\WatchFolder1", "Folder", underscore);
  Send("WatchFolder0");
  Send("WatchFolder1");
  Send("WatchFolders_Timer");
  EXPECT_EQ(std::vector<std::string>(), NewLines("fldrscan.out"));
  EXPECT_EQ((std::vector<std::string>{nested + "\\two.mp3"}), ReadCrLfLines(logs_ + stem + kind + ".scan.log"));
  EXPECT_EQ((std::vector<std::string>{underscore + "\\one.mp3"}), ReadCrLfLines(logs_ + stem + "scan.log"));
}

// An init that could not list the pictures (no formats.ini yet) owes that listing: the first
// refresh that can list them reports every picture, flag or no flag.
TEST_F(HostLifeTest, AnInitThatCouldNotListThePicturesIsPaidByTheFirstRefreshThatCan) {
  ASSERT_TRUE(WriteBytes(Picture("a.jpg"), "a"));
  ASSERT_TRUE(WriteBytes(Picture("b.jpg"), "b"));
  formats_.reset();
  Send("WatchFolders_InitLogs");
  EXPECT_EQ(std::vector<std::string>(), NewLines("fldrscan2.out"));
  formats_ = std::make_unique<FormatsIni>(FormatsContents());
  SetRegDword(kPicturesSubkey, "Dirty", 0);
  Send("WatchFolders_Timer");
  EXPECT_EQ((std::vector<std::string>{Picture("a.jpg"), Picture("b.jpg")}), NewLines("fldrscan2.out"));
  Send("WatchFolders_Timer");
  EXPECT_EQ(std::vector<std::string>(), NewLines("fldrscan2.out")) << "paid once";
}

// A purge of a folder that was never scanned, or of a drive's top, has nothing to report and
// leaves nothing behind.
TEST_F(HostLifeTest, PurgeOfAFolderWithoutLogsLeavesNothing) {
  for (const std::string& folder : {Temp("nonexistent"), std::string("C:\\")}) {
    Send("Purge:" + folder);
    EXPECT_EQ(std::vector<std::string>(), ListFolder(logs_)) << folder;
  }
}

// The way INTEGRATING.txt prescribes to consume a change list while another thread may send
// events: rename it away (MoveFileEx, retried while the plug-in has it open), then read and
// delete the renamed file. Every line written is read once, none torn.
TEST_F(HostLifeTest, AHostThatRenamesItsChangeListAwayReadsEveryLineOnce) {
  const std::string music = Temp("music");
  MakeFolder(music);
  SetRegDword(kWatchFolders, "NumFolders", 1);
  SetRegString(kFolder0, "Folder", music);
  Send("WatchFolders_InitLogs");
  constexpr int kRounds = 120;
  std::atomic<bool> done{false};
  std::vector<std::string> read;
  int renames = 0;
  std::thread consumer([&] {
    const std::string list = logs_ + "fldrscan.out";
    const std::string taken = logs_ + "fldrscan.out.taken";
    for (bool last = false; !last;) {
      last = done.load();
      if (MoveFileExA(list.c_str(), taken.c_str(), 0)) {
        ++renames;
        for (const std::string& line : ReadCrLfLines(taken)) read.push_back(line);
        DeleteFileA(taken.c_str());
      } else if (last && GetFileAttributesA(list.c_str()) != INVALID_FILE_ATTRIBUTES) {
        last = false;  // held just now: once more
      }
      Sleep(1);
    }
  });
  std::vector<std::string> written;
  for (int round = 0; round < kRounds; ++round) {
    const std::string file = music + "\\r" + std::to_string(round) + ".mp3";
    ASSERT_TRUE(WriteBytes(file, "r"));
    written.push_back(file);
    Send("WatchFolder0");
    Send("WatchFolders_Timer");
  }
  done = true;
  consumer.join();
  std::printf("  %zu lines written, %zu read, in %d renames\n", written.size(), read.size(), renames);
  EXPECT_EQ(written, read);
}

}  // namespace
