// Quick rescans held to full walks, through the DLL.
//
// A quick rescan lists again only the directories whose change stamp moved and takes the lines
// of the others from the last scan log; what the host reads must be exactly what a full walk
// gives.
// - QuickRescanTest: a random sequence of changes to two watched folders and the pictures folder.
//   After each change the same tree is rescanned into two log folders, once with quick rescans
//   allowed ("QuickRescan" missing) and once as a plain full walk ("QuickRescan" 0, no index). Every file the
//   host reads there (scan logs, previous scan logs, both change lists; not the private index)
//   must match byte for byte, and so must the "Dirty" flags. The plug-in's directory listings are
//   counted, so the run also shows that the quick rescans were quick. The changes include folders
//   beside twins of theirs in other letters and scan logs edited in place (a NUL, a Ctrl-Z, a line
//   too long for a line buffer), where comparing only what changed could differ from comparing
//   everything; quick_rescan_tests_cp932 runs it under a double-byte code page. The run is the same every
//   time; WF_QUICKRESCAN_SEED=<n> runs another sequence (the seed is printed).
// - FrozenStampsTest: an index that is damaged, or that no longer belongs to its scan log, is not
//   used, even where every stamp says that nothing changed.
// - LyingVolumeTest: a volume whose directory stamps never move (see stampmodel.h). A quick rescan then misses what
//   changed; the next full walk reports it, sees that a directory with an unchanged stamp lists
//   differently, and quick rescans of that folder stop.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "directorylink.h"
#include "importpatch.h"
#include "plugindll.h"
#include "stampmodel.h"
#include "testfiles.h"
#include "testregistry.h"

namespace {

unsigned long EnvironmentNumber(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoul(text, nullptr, 10) : fallback;
}

void DeleteRegValue(const std::string& subkey, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, name);
  RegCloseKey(key);
}

std::string Formats(const std::string& general_list) {
  return "[searchpatterns]\r\next1=" + general_list + "\r\n[image]\r\nimageext=*.jpg;*.png\r\n";
}

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('\\')); }
std::string Name(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

std::string SwapCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// Where two files first differ: the line number and both lines there.
std::string FirstDifference(const std::string& quick, const std::string& full) {
  std::size_t at = 0;
  while (at < quick.size() && at < full.size() && quick[at] == full[at]) ++at;
  std::size_t from = 0;
  long number = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (quick[i] == '\n') {
      from = i + 1;
      ++number;
    }
  }
  const auto line = [from](const std::string& text) {
    return from >= text.size() ? std::string("<end of file>")
                               : "'" + text.substr(from, text.find('\r', from) - from) + "'";
  };
  return "line " + std::to_string(number) + ": quick " + line(quick) + ", full " + line(full);
}

// ---- the plug-in's listings, counted -----------------------------------------------------------

int g_listings = 0;

// A listing's first part is asked for with the class that starts it from the beginning.
// Forwards through this program's own import, which is never patched.
BOOL WINAPI CountingQueryByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size) {
  if (kind == FileIdBothDirectoryRestartInfo) ++g_listings;
  return GetFileInformationByHandleEx(handle, kind, buffer, size);
}

// ---- the tree ----------------------------------------------------------------------------------

struct Inventory {
  std::vector<std::string> directories;  // the roots first
  std::vector<std::string> files;
};

void TakeInventory(const std::string& directory, Inventory* inventory) {
  inventory->directories.push_back(directory);
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((directory + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> below;
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      below.push_back(directory + "\\" + name);
    } else {
      inventory->files.push_back(directory + "\\" + name);
    }
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  for (const std::string& child : below) TakeInventory(child, inventory);
}

// New names never met before in the run (a counter in each), short so that moved subtrees stay
// well inside the path limit; some extensions are media, some in capitals, some none.
const char* const kFolderWords[] = {"Al", "cd", "Live", "mix"};
const char* const kFileWords[] = {"trk", "Song", "intro", "a.b"};
const char* const kExtensions[] = {".mp3", ".mp3", ".MP3", ".wma", ".wav", ".flac", ".ogg",
                                   ".jpg", ".png", ".JPG", ".txt", ""};
// What the general list of formats.ini is made of when it is edited.
const char* const kPatterns[] = {"*.mp3", "*.wma", "*.wav", "*.flac", "*.ogg", "*.MP3", "*.jpg"};

// Directories new entries go into stay below this length, and moved subtrees below the other.
constexpr std::size_t kParentLength = 150;
constexpr std::size_t kLongestPath = 230;

class QuickRescanTest : public PluginHostTest {
 protected:
  enum Run { kQuick, kFull };
  struct Timer {
    int listings = 0;
    std::vector<long long> dirty;  // WatchFolder0, WatchFolder1, WatchFolderPicture
  };
  struct Rescan {
    Timer quick;
    Timer full;
  };

  void SetUp() override {
    PluginHostTest::SetUp();
    if (HasFatalFailure()) return;
    listings_patch_ = std::make_unique<ImportPatch>(dll_->Module(), "kernel32.dll", "GetFileInformationByHandleEx",
                                                    reinterpret_cast<void*>(&CountingQueryByHandle));
    ASSERT_TRUE(listings_patch_->Applied()) << "the plug-in does not list directories with GetFileInformationByHandleEx";
    // Stamps as the system gives them, but for the ones a step pins (after the listings' count,
    // which it forwards to).
    ResetStampRules();
    stamps_ = std::make_unique<StampModel>(dll_->Module());
    ASSERT_TRUE(stamps_->Applied());
    roots_ = {Temp("Music0"), Temp("Music1"), pictures_};
    MakeFolder(roots_[0]);
    MakeFolder(roots_[1]);
    logs_ = {Temp("quick") + "\\", Temp("full") + "\\"};
    MakeFolder(logs_[kQuick]);
    MakeFolder(logs_[kFull]);
    dirty_keys_ = {kFolder0, kWatchFolders + "\\WatchFolder1", kPicturesSubkey};
    SetRegDword(kWatchFolders, "NumFolders", 2);
    SetRegString(dirty_keys_[0], "Folder", roots_[0]);
    SetRegString(dirty_keys_[1], "Folder", roots_[1]);
  }
  void TearDown() override {
    links_.clear();
    stamps_.reset();
    listings_patch_.reset();
    ResetStampRules();
    PluginHostTest::TearDown();
  }
  std::string FormatsContents() const override { return Formats("*.mp3;*.wma;*.wav"); }

  // ---- the two runs ----

  // The event with every folder dirty, into one run's log folder.
  Timer SendTo(Run run, const char* event) {
    SetRegString(kWatchFolders, "LogPath", logs_[run]);
    if (run == kQuick) {
      DeleteRegValue(kWatchFolders, "QuickRescan");
    } else {
      // A plain full walk, as before there were indexes: none to check, none that could get in
      // the way of the files the host reads.
      SetRegDword(kWatchFolders, "QuickRescan", 0);
      for (const std::string& name : ListFolder(logs_[run])) {
        if (IsIndex(name)) DeleteFileA((logs_[run] + name).c_str());
      }
    }
    for (const std::string& key : dirty_keys_) SetRegDword(key, "Dirty", 1);
    g_listings = 0;
    PluginHostTest::Send(event);
    Timer timer;
    timer.listings = g_listings;
    for (const std::string& key : dirty_keys_) timer.dirty.push_back(GetRegDword(key, "Dirty"));
    return timer;
  }

  // The event in both runs, and what the host reads from them compared.
  Rescan SendBoth(const char* event) {
    Rescan rescan;
    rescan.quick = SendTo(kQuick, event);
    rescan.full = SendTo(kFull, event);
    CompareRuns(rescan);
    return rescan;
  }
  void CompareRuns(const Rescan& rescan) {
    EXPECT_EQ(rescan.full.dirty, rescan.quick.dirty) << "Dirty of WatchFolder0, WatchFolder1, WatchFolderPicture";
    const std::vector<std::string> quick_files = HostFiles(logs_[kQuick]);
    const std::vector<std::string> full_files = HostFiles(logs_[kFull]);
    EXPECT_EQ(full_files, quick_files) << "the files of the two log folders";
    for (const std::string& name : full_files) {
      const std::string quick = ReadBytes(logs_[kQuick] + name);
      const std::string full = ReadBytes(logs_[kFull] + name);
      if (quick != full) ADD_FAILURE() << name << " differs, " << FirstDifference(quick, full);
    }
  }

  // The host unloads the plug-in and loads it again: the first walk after a load is a full one.
  void ReloadPlugin() {
    stamps_.reset();
    listings_patch_.reset();
    dll_.reset();
    dll_ = std::make_unique<PluginDll>();
    ASSERT_TRUE(dll_->Loaded());
    listings_patch_ = std::make_unique<ImportPatch>(dll_->Module(), "kernel32.dll", "GetFileInformationByHandleEx",
                                                    reinterpret_cast<void*>(&CountingQueryByHandle));
    stamps_ = std::make_unique<StampModel>(dll_->Module());
  }
  // The flags of a folder's index in one run: 1, quick walks off; 2, paused, with the count of
  // agreeing full walks in the second byte.
  std::uint32_t IndexFlags(Run run, const std::string& root) const {
    const std::string bytes = ReadBytes(logs_[run] + ScanLogStem(root) + "scan.idx");
    std::uint32_t flags = 0xFFFFFFFFu;
    if (bytes.size() >= 12 && bytes.compare(0, 7, "WFDIRIX") == 0) std::memcpy(&flags, bytes.data() + 8, sizeof flags);
    return flags;
  }

  static bool IsIndex(const std::string& name) {
    return name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".idx") == 0;
  }
  // The log folder's files but the plug-in's private indexes.
  static std::vector<std::string> HostFiles(const std::string& logs) {
    std::vector<std::string> names = ListFolder(logs);
    names.erase(std::remove_if(names.begin(), names.end(), IsIndex), names.end());
    return names;
  }

  // ---- the tree ----

  std::size_t Pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <typename T, std::size_t N>
  const T& PickFrom(const T (&items)[N]) {
    return items[Pick(N)];
  }

  std::string NewFolderName() { return PickFrom(kFolderWords) + std::to_string(++names_); }
  std::string NewFileName() {
    return PickFrom(kFileWords) + std::to_string(++names_) + PickFrom(kExtensions);
  }

  Inventory Tree(const std::vector<std::string>& roots) const {
    Inventory inventory;
    for (const std::string& root : roots) TakeInventory(root, &inventory);
    return inventory;
  }
  Inventory Tree() const { return Tree(roots_); }

  // A directory of the roots shorter than max_length; with below_root, not a root.
  std::string PickDirectory(const std::vector<std::string>& roots, bool below_root,
                            std::size_t max_length = kParentLength) {
    std::vector<std::string> candidates;
    for (const std::string& directory : Tree(roots).directories) {
      const bool root = std::find(roots.begin(), roots.end(), directory) != roots.end();
      if (directory.size() < max_length && !(below_root && root)) candidates.push_back(directory);
    }
    return candidates.empty() ? std::string() : candidates[Pick(candidates.size())];
  }
  std::string PickFile() {
    const std::vector<std::string> files = Tree().files;
    return files.empty() ? std::string() : files[Pick(files.size())];
  }

  // top with directories new folders and files new files, each in a random folder of the new subtree.
  void Grow(const std::string& top, int directories, int files) {
    std::vector<std::string> made = {top};
    MakeFolder(top);
    for (int i = 0; i < directories; ++i) {
      made.push_back(made[Pick(made.size())] + "\\" + NewFolderName());
      MakeFolder(made.back());
    }
    for (int i = 0; i < files; ++i) WriteBytes(made[Pick(made.size())] + "\\" + NewFileName(), "x");
  }

  void Move(const std::string& from, const std::string& to) {
    EXPECT_TRUE(MoveFileA(from.c_str(), to.c_str())) << from << " -> " << to << ": " << GetLastError();
  }
  // A rename in letter case only, by way of another name: a case-only MoveFile changes nothing.
  // Not where a twin in those letters stands beside it (see MakeTwin).
  void Recase(const std::string& path) {
    Move(path, path + "~");
    const std::vector<std::string> beside = ListFolder(Parent(path));
    const bool twin = std::count(beside.begin(), beside.end(), SwapCase(Name(path))) > 0;
    Move(path + "~", twin ? path : Parent(path) + "\\" + SwapCase(Name(path)));
  }
 public:
  // ---- the changes, one per step kind (public: the table of step kinds names them) ----

  std::string AddFiles() {
    const std::string directory = PickDirectory(roots_, false);
    const int count = Between(1, 6);
    for (int i = 0; i < count; ++i) WriteBytes(directory + "\\" + NewFileName(), "x");
    return std::to_string(count) + " files into " + directory;
  }
  std::string RemoveFiles() {
    const int count = Between(1, 6);
    std::string last;
    for (int i = 0; i < count; ++i) {
      last = PickFile();
      if (!last.empty()) DeleteFileA(last.c_str());
    }
    return std::to_string(count) + " files, the last " + last;
  }
  std::string RenameFile() {
    const std::string file = PickFile();
    if (file.empty()) return "no file";
    const std::string to = Parent(file) + "\\" + NewFileName();
    Move(file, to);
    return file + " -> " + Name(to);
  }
  std::string RecaseFile() {
    const std::string file = PickFile();
    if (!file.empty()) Recase(file);
    return file;
  }
  std::string RenameFolder() {
    const std::string directory = PickDirectory(roots_, true);
    if (directory.empty()) return "no folder";
    const std::string to = Parent(directory) + "\\" + NewFolderName();
    Move(directory, to);
    return directory + " -> " + Name(to);
  }
  std::string RecaseFolder() {
    const std::string directory = PickDirectory(roots_, true);
    if (!directory.empty()) Recase(directory);
    return directory;
  }
  std::string AddSubtree() {
    const std::string top = PickDirectory(roots_, false) + "\\" + NewFolderName();
    // Drawn one after the other: the order of a call's arguments is the compiler's.
    const int directories = Between(0, 6);
    const int files = Between(0, 40);
    Grow(top, directories, files);
    return top;
  }
  std::string RemoveSubtree() {
    const std::string directory = PickDirectory(roots_, true);
    if (!directory.empty()) {
      EXPECT_TRUE(DeleteTree(directory)) << directory;
    }
    return directory;
  }
  std::string MoveSubtree() {
    const std::size_t from = Pick(2);
    const std::string directory = PickDirectory({roots_[from]}, true);
    if (directory.empty()) return "no folder";
    // How far the subtree reaches below its parent: moved, it stays inside the path limit.
    std::size_t extent = 0;
    const Inventory subtree = Tree({directory});
    for (const auto* paths : {&subtree.directories, &subtree.files}) {
      for (const std::string& path : *paths) extent = std::max(extent, path.size());
    }
    extent -= std::min(extent, Parent(directory).size());
    const std::string target = PickDirectory({roots_[1 - from]}, false, kLongestPath - std::min(kLongestPath, extent));
    if (target.empty()) return "no room for " + directory;
    Move(directory, target + "\\" + Name(directory));
    return directory + " -> " + target;
  }
  // A folder beside a folder whose name it is in other letters: Linux makes one, and Wine lists
  // both. Their lines are equal to a comparison that ignores letter case, whichever of the two a
  // quick rescan lists and whichever it copies.
  std::string MakeTwin() {
    const std::string directory = PickDirectory(roots_, true);
    if (directory.empty()) return "no folder";
    const std::string twin = Parent(directory) + "\\" + SwapCase(Name(directory));
    // Names are told apart in their own letters here: the system finds either by the other's.
    const std::vector<std::string> beside = ListFolder(Parent(directory));
    if (Name(twin) == Name(directory) || std::count(beside.begin(), beside.end(), Name(twin))) {
      return "no twin for " + directory;
    }
    const std::string linux_path = LinuxPath(Parent(directory)) + "/" + SwapCase(Name(directory));
    if (!RunLinuxCommand("Z:\\bin\\mkdir \"" + linux_path + "\"")) return "no Linux mkdir";
    // The twin's files: some of the names the original holds, some new.
    const Inventory original = Tree({directory});
    for (const std::string& file : original.files) {
      if (Parent(file) == directory && Pick(2) == 0) WriteBytes(twin + "\\" + Name(file), "x");
    }
    WriteBytes(twin + "\\" + NewFileName(), "x");
    return twin;
  }
  // A scan log changed in place, its size kept, in both runs alike: a NUL, a Ctrl-Z, or lines
  // joined into one too long for a line buffer. The directory whose lines changed no longer
  // matches its record, and a comparison of what changed alone cannot be proved the whole one.
  // The host spells the first watched folder's drive letter in the other case: the same folder,
  // the same scan logs, and lines a full walk writes all in the new spelling.
  std::string RecaseDriveLetter() {
    std::string& root = roots_[0];
    root[0] = SwapCase(root.substr(0, 1))[0];
    SetRegString(dirty_keys_[0], "Folder", root);
    return root.substr(0, 2);
  }

  // Two sibling folders, each with a subfolder of the same name, all made within one tick of the
  // clock (both subfolders read as stamped at one old moment), are swapped by three renames after
  // a rescan has recorded them: the subfolder now at each path has the stamp recorded for the
  // other's, and only its identity tells them apart. The pins go after the rescan that follows.
  std::string SwapTwinFolders() {
    // In a watched folder, where the subfolders' media files are lines of the scan log.
    const std::string parent = PickDirectory({roots_[0], roots_[1]}, false, kParentLength - 20);
    const std::string a = parent + "\\" + NewFolderName();
    const std::string b = parent + "\\" + NewFolderName();
    // No folder exempt, and a file of every kind the list may name: the subfolders give lines.
    ClearExempt();
    for (const std::string& folder : {a, b}) {
      MakeFolder(folder);
      MakeFolder(folder + "\\Sub");
      const std::string stem = folder + "\\Sub\\" + PickFrom(kFileWords) + std::to_string(++names_);
      for (const char* pattern : kPatterns) WriteBytes(stem + (pattern + 1), "x");
    }
    PinStampAt(a + "\\Sub", AnHourAgo());
    PinStampAt(b + "\\Sub", AnHourAgo());
    SendBoth("WatchFolders_Timer");
    Move(a, a + "~");
    Move(b, a);
    Move(a + "~", b);
    pinned_.push_back(a + "\\Sub");
    pinned_.push_back(b + "\\Sub");
    return a + " <-> " + Name(b);
  }
  // A folder holding a link to a folder outside the watched ones, its stamp pinned so that its
  // record is taken; after a rescan the link's target is deleted. Wine then leaves the link out of
  // its folder's listing, so a full walk has nothing below it; a quick rescan, which takes the
  // folder's subfolders from its record, must drop them too rather than keep them as unlisted.
  std::string DeleteLinkTarget() {
    const std::string folder =
        PickDirectory({roots_[0], roots_[1]}, false, kParentLength - 20) + "\\" + NewFolderName();
    const std::string target = Temp("target" + std::to_string(++names_));
    ClearExempt();
    MakeFolder(folder);
    MakeFolder(target);
    const std::string stem = target + "\\" + PickFrom(kFileWords) + std::to_string(++names_);
    for (const char* pattern : kPatterns) WriteBytes(stem + (pattern + 1), "x");
    links_.push_back(std::make_unique<DirectoryLink>(folder + "\\Lnk", LinuxPath(target)));
    if (!links_.back()->Made()) return "no link";
    PinStampAt(folder, AnHourAgo());
    SendBoth("WatchFolders_Timer");
    EXPECT_TRUE(DeleteTree(target)) << target;
    pinned_.push_back(folder);
    return folder + "\\Lnk";
  }
  // A link named like a media file that leads to a folder of media files, whose target is then
  // replaced by a file: the link is a file now, and nothing of the folder it was stays.
  std::string FolderLinkBecomesAFile() {
    const std::string folder = PickDirectory(roots_, false, kParentLength - 20) + "\\" + NewFolderName();
    const std::string target = Temp("folder" + std::to_string(++names_));
    ClearExempt();
    MakeFolder(folder);
    MakeFolder(target);
    for (const char* pattern : kPatterns) WriteBytes(target + "\\inner" + (pattern + 1), "x");
    links_.push_back(std::make_unique<DirectoryLink>(folder + "\\d.mp3", LinuxPath(target)));
    if (!links_.back()->Made()) return "no link";
    PinStampAt(folder, AnHourAgo());
    SendBoth("WatchFolders_Timer");
    EXPECT_TRUE(DeleteTree(target)) << target;
    WriteBytes(target, "x");
    pinned_.push_back(folder);
    return folder + "\\d.mp3";
  }
  // A folder's parent swapped with a sibling just as a rescan opens the folder to list it, and
  // swapped back when the rescan is over: the sibling holds a folder of the same name, with other
  // files, so the rescan lists that one at the folder's path, and below the swapped parents every
  // path leads to the other's folders. Both runs meet the same moves; the records the quick one
  // made meanwhile must not be trusted afterwards (the rescan that follows the step).
  std::string SwapParentDuringListing() {
    const std::string parent = PickDirectory({roots_[0], roots_[1]}, true, kParentLength - 30);
    if (parent.empty()) return "no folder";
    const std::string sibling = Parent(parent) + "\\" + NewFolderName();
    const std::string name = NewFolderName();
    const std::string listed = parent + "\\" + name;
    ClearExempt();
    MakeFolder(sibling);
    for (const std::string& folder : {listed, sibling + "\\" + name}) {
      MakeFolder(folder);
      const std::string stem = folder + "\\" + PickFrom(kFileWords) + std::to_string(++names_);
      for (const char* pattern : kPatterns) WriteBytes(stem + (pattern + 1), "x");
    }
    SendBoth("WatchFolders_Timer");
    // A change, so that a quick rescan lists the folder too.
    WriteBytes(listed + "\\" + NewFileName(), "x");
    const auto swap = [this, parent, sibling] {
      Move(parent, parent + "~");
      Move(sibling, parent);
      Move(parent + "~", sibling);
    };
    Rescan rescan;
    for (const Run run : {kQuick, kFull}) {
      bool swapped = false;
      BeforeOpening(listed, [&] {
        swap();
        swapped = true;
      });
      (run == kQuick ? rescan.quick : rescan.full) = SendTo(run, "WatchFolders_Timer");
      BeforeOpening(listed, nullptr);
      EXPECT_TRUE(swapped) << "the rescan never opened " << listed;
      if (swapped) swap();
    }
    CompareRuns(rescan);
    return parent + " <-> " + Name(sibling) + " as " + name + " is opened";
  }

  // Two folders held open by another program without read sharing for the rescan that follows:
  // each can be stamped but not listed, and a walk keeps its old lines where it stands, while its
  // subfolders, which can be listed, are. One was recorded with a stamp that has not moved since,
  // so a quick rescan takes its record, and a subfolder of it gains a file; the other gained a
  // file, so a quick rescan tries to list it.
  std::string HoldFoldersOpen() {
    const std::string recorded = PickDirectory({roots_[0], roots_[1]}, true, kParentLength - 20);
    const std::string changed = PickDirectory({roots_[0], roots_[1]}, true);
    if (recorded.empty() || changed.empty() || changed == recorded || Parent(recorded) == changed ||
        Parent(changed) == recorded) {
      return "no folders";
    }
    ClearExempt();
    const std::string below = recorded + "\\" + NewFolderName();
    MakeFolder(below);
    const std::string stem = below + "\\" + PickFrom(kFileWords) + std::to_string(++names_);
    for (const char* pattern : kPatterns) WriteBytes(stem + (pattern + 1), "x");
    PinStampAt(recorded, AnHourAgo());
    SendBoth("WatchFolders_Timer");
    WriteBytes(changed + "\\" + NewFileName(), "x");
    for (const char* pattern : kPatterns) WriteBytes(stem + "new" + (pattern + 1), "x");
    for (const std::string& folder : {recorded, changed}) {
      HoldWithoutSharing(folder);
      held_.push_back(folder);
    }
    pinned_.push_back(recorded);
    return recorded + " (its record), " + changed + " (changed)";
  }
  static LONGLONG AnHourAgo() {
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) -
           36000000000LL;
  }
  void UnpinAll() {
    for (const std::string& folder : pinned_) Unpin(folder);
    pinned_.clear();
    for (const std::string& folder : held_) ReleaseHold(folder);
    held_.clear();
  }

  // The host sends the init event again, as a host does at every start: every picture is an
  // addition again (measured against an empty scan), quick walk or not.
  std::string InitAgain() {
    SendBoth("WatchFolders_InitLogs");
    return "sent";
  }

  std::string EditScanLog() {
    const std::string name = ScanLogStem(roots_[Pick(2)]) + "scan.log";
    const std::string bytes = ReadBytes(logs_[kQuick] + name);
    if (bytes.size() < 1200 || bytes != ReadBytes(logs_[kFull] + name)) return "no scan log to edit";
    std::string edited = bytes;
    const std::size_t at = Pick(edited.size() - 1100);
    std::string what;
    switch (Pick(3)) {
      case 0:
        edited[at] = '\0';
        what = "a NUL";
        break;
      case 1:
        edited[at] = '\x1A';
        what = "a Ctrl-Z";
        break;
      default:
        for (std::size_t i = at; i < at + 1100; ++i) {
          if (edited[i] == '\r' || edited[i] == '\n') edited[i] = 'j';
        }
        what = "lines joined";
    }
    for (const std::string& logs : logs_) WriteBytes(logs + name, edited);
    return what + " at byte " + std::to_string(at) + " of " + name;
  }
  std::string EditFormats() {
    std::vector<std::string> patterns(std::begin(kPatterns), std::end(kPatterns));
    std::shuffle(patterns.begin(), patterns.end(), random_);
    std::string list;
    for (const std::string& pattern : patterns) {
      if (Pick(2) == 0) list += (list.empty() ? "" : ";") + pattern;
    }
    WriteBytes(ProgramDirectory() + "\\DataCache\\Formats\\formats.ini", Formats(list));
    return "ext1=" + list;
  }
  // Any folder, the watched ones included, as the setting may spell it: in other letters, with or
  // without its trailing backslash.
  std::string SetExempt() {
    std::string folder = PickDirectory(roots_, false);
    if (Pick(2) == 0) folder = SwapCase(folder);
    if (Pick(2) == 0) folder += "\\";
    SetRegString(kPreferences, "ExemptWatch", folder);
    return folder;
  }
  std::string ClearExempt() {
    DeleteRegValue(kPreferences, "ExemptWatch");
    return "";
  }

 protected:
  std::unique_ptr<ImportPatch> listings_patch_;
  std::unique_ptr<StampModel> stamps_;
  std::vector<std::string> roots_;  // WatchFolder0, WatchFolder1, the pictures folder
  std::vector<std::string> logs_;   // by Run
  std::vector<std::string> dirty_keys_;
  std::mt19937 random_;
  int names_ = 0;
  std::vector<std::string> pinned_;  // by the last step, unpinned after its rescan
  std::vector<std::string> held_;    // likewise released
  std::vector<std::unique_ptr<DirectoryLink>> links_;
};

struct StepKind {
  const char* name;
  // Touches a directory or two: a quick rescan then lists only those (and those changed within
  // the last seconds, whose stamps are not trusted yet).
  bool few_directories;
  std::string (QuickRescanTest::*apply)();  // null: two to four of the other kinds at once
};

const StepKind kStepKinds[] = {
    {"add files", true, &QuickRescanTest::AddFiles},
    {"remove files", true, &QuickRescanTest::RemoveFiles},
    {"rename a file", true, &QuickRescanTest::RenameFile},
    {"rename a file in letter case only", true, &QuickRescanTest::RecaseFile},
    {"rename a folder", false, &QuickRescanTest::RenameFolder},
    {"rename a folder in letter case only", false, &QuickRescanTest::RecaseFolder},
    {"add a subtree", false, &QuickRescanTest::AddSubtree},
    {"remove a subtree", false, &QuickRescanTest::RemoveSubtree},
    {"move a subtree to the other watched folder", false, &QuickRescanTest::MoveSubtree},
    {"edit the general list of formats.ini", false, &QuickRescanTest::EditFormats},
    {"set ExemptWatch", false, &QuickRescanTest::SetExempt},
    {"clear ExemptWatch", false, &QuickRescanTest::ClearExempt},
    {"make a folder's twin in other letters", false, &QuickRescanTest::MakeTwin},
    {"edit a scan log in place", false, &QuickRescanTest::EditScanLog},
    // Last: the kinds above are the ones it draws from.
    {"several changes at once", false, nullptr},
};
// Each kind this many times, in a random order.
constexpr int kRoundsOfSteps = 3;
// Then these, once each, in this order: a change that needs the stamps pinned, and what the host
// itself does to a folder's spelling and events rather than to the tree.
const StepKind kHostSteps[] = {
    {"swap two folders whose subfolders have equal stamps", false, &QuickRescanTest::SwapTwinFolders},
    {"delete a linked folder's target", false, &QuickRescanTest::DeleteLinkTarget},
    {"replace a folder link's target by a file", false, &QuickRescanTest::FolderLinkBecomesAFile},
    {"hold two folders open without read sharing", false, &QuickRescanTest::HoldFoldersOpen},
    {"swap a parent with its sibling as a folder below it is listed", false,
     &QuickRescanTest::SwapParentDuringListing},
    {"send the init event again", false, &QuickRescanTest::InitAgain},
    {"spell the drive letter in the other case", false, &QuickRescanTest::RecaseDriveLetter},
    {"send the init event again", false, &QuickRescanTest::InitAgain},
};

TEST_F(QuickRescanTest, EveryQuickRescanReadsAsAFullWalk) {
  const unsigned long seed = EnvironmentNumber("WF_QUICKRESCAN_SEED", 20261211);
  std::cout << "WF_QUICKRESCAN_SEED=" << seed << std::endl;
  SCOPED_TRACE("WF_QUICKRESCAN_SEED=" + std::to_string(seed));
  random_.seed(seed);

  Grow(roots_[0], 110, 1100);
  Grow(roots_[1], 110, 1100);
  Grow(roots_[2], 60, 600);
  const Inventory start = Tree();
  std::cout << start.files.size() << " files in " << start.directories.size() << " directories" << std::endl;
  // Stamps younger than two seconds are not trusted: the tree ages first, so that the index of
  // the first walks serves the quick rescans that follow.
  Sleep(3000);
  SendBoth("WatchFolders_InitLogs");
  const Rescan first = SendBoth("WatchFolders_Timer");
  ASSERT_GE(first.full.listings, static_cast<int>(start.directories.size()))
      << "a full walk lists every directory once: the plug-in's listings are not all counted";
  for (const std::string& root : roots_) {
    ASSERT_TRUE(IsFile(logs_[kFull] + ScanLogStem(root) + "scan.log")) << root;
  }

  std::vector<const StepKind*> steps;
  for (int round = 0; round < kRoundsOfSteps; ++round) {
    std::vector<const StepKind*> kinds;
    for (const StepKind& kind : kStepKinds) kinds.push_back(&kind);
    std::shuffle(kinds.begin(), kinds.end(), random_);
    steps.insert(steps.end(), kinds.begin(), kinds.end());
  }
  for (const StepKind& kind : kHostSteps) steps.push_back(&kind);
  const auto apply = [this](const StepKind& kind) { return kind.name + std::string(": ") + (this->*kind.apply)(); };
  long few_quick = 0;
  long few_full = 0;
  for (std::size_t i = 0; i < steps.size() && !HasFailure(); ++i) {
    std::string what = steps[i]->name;
    if (steps[i]->apply) {
      what = apply(*steps[i]);
    } else {
      for (int count = Between(2, 4); count > 0; --count) {
        what += "\n      " + apply(kStepKinds[Pick(std::size(kStepKinds) - 1)]);
      }
    }
    SCOPED_TRACE("step " + std::to_string(i) + ", " + what);
    const Rescan rescan = SendBoth("WatchFolders_Timer");
    UnpinAll();
    std::cout << "step " << i << ", " << what << "\n    listings: quick " << rescan.quick.listings << ", full "
              << rescan.full.listings << std::endl;
    if (steps[i]->few_directories) {
      few_quick += rescan.quick.listings;
      few_full += rescan.full.listings;
    }
  }
  if (HasFailure()) return;
  EXPECT_LT(2 * few_quick, few_full) << "after changes to a directory or two, the quick rescans listed " << few_quick
                                     << " directories where full walks listed " << few_full
                                     << ": they were not quick";
}

// What Wine hides and what a full walk then finds, in the quick run alone. Under Wine a Linux link
// to a file lists as that file (no reparse point), and one whose target is missing not at all: a
// quick rescan cannot see a change behind such a link until a full walk (the first after a load,
// and one an hour). That walk reports the change once. Where it finds a link that explains the
// difference, quick rescans pause and come back after three full walks that agree with their
// records; a difference nothing explains stops them for good.
class HiddenLinksTest : public QuickRescanTest {
 protected:
  void SetUp() override {
    QuickRescanTest::SetUp();
    if (HasFatalFailure()) return;
    folder_ = roots_[0] + "\\Al";
    MakeFolder(folder_);
    WriteBytes(folder_ + "\\one.mp3", "x");
    MakeFolder(roots_[1] + "\\Bo");
    WriteBytes(roots_[1] + "\\Bo\\two.mp3", "x");
  }
  // Records the tree with Al's stamp pinned an hour back, as if nothing in it changed since; the
  // listings of the init event's walks, full ones, which every full walk of the tree makes too.
  int Record() {
    Sleep(3000);
    PinStampAt(folder_, AnHourAgo());
    return SendTo(kQuick, "WatchFolders_InitLogs").listings;
  }
  std::string Added() const {
    const std::string bytes = ReadBytes(logs_[kQuick] + "fldrscan.out");
    return bytes == "<missing>" ? "" : bytes;
  }
  int Timer() { return SendTo(kQuick, "WatchFolders_Timer").listings; }

  std::string folder_;
};

TEST_F(HiddenLinksTest, AFolderLinkThatDangledIsFoundByTheNextFullWalkOnceAndPausesNothing) {
  const std::string target = Temp("later");
  MakeFolder(target);
  links_.push_back(std::make_unique<DirectoryLink>(folder_ + "\\L", LinuxPath(target)));
  ASSERT_TRUE(links_.back()->Made());
  RemoveDirectoryA(target.c_str());
  Record();
  MakeFolder(target);
  WriteBytes(target + "\\t.mp3", "x");
  Timer();
  EXPECT_EQ("", Added()) << "Wine listed the dangling link after all: the limit is gone";
  ReloadPlugin();
  Timer();
  EXPECT_EQ(folder_ + "\\L\\t.mp3\r\n", Added());
  EXPECT_EQ(0u, IndexFlags(kQuick, roots_[0])) << "only a link came: no lie, no pause";
  Timer();
  EXPECT_EQ(folder_ + "\\L\\t.mp3\r\n", Added()) << "reported once";
  // Al holds a link now: it is listed at every rescan, and the link's new files are seen.
  WriteBytes(target + "\\u.mp3", "x");
  Timer();
  EXPECT_EQ(folder_ + "\\L\\t.mp3\r\n" + folder_ + "\\L\\u.mp3\r\n", Added());
}

TEST_F(HiddenLinksTest, AFileLinkThatBecameAFolderPausesQuickRescansUntilThreeFullWalksAgree) {
  const std::string target = Temp("t.mp3");
  WriteBytes(target, "x");
  links_.push_back(std::make_unique<DirectoryLink>(folder_ + "\\f.mp3", LinuxPath(target), true));
  ASSERT_TRUE(links_.back()->Made());
  const int full = Record();
  DeleteFileA(target.c_str());
  MakeFolder(target);
  WriteBytes(target + "\\in.mp3", "x");
  const int quick = Timer();
  ASSERT_LT(quick, full);
  EXPECT_EQ("", Added()) << "Wine showed the file link after all: the limit is gone";
  ReloadPlugin();
  Timer();
  EXPECT_EQ(folder_ + "\\f.mp3\\in.mp3\r\n", Added());
  EXPECT_EQ(2u, IndexFlags(kQuick, roots_[0])) << "paused by a lie the link explains";
  // Music0's directories, the link's folder among them: a full walk of it lists them all.
  const int music0 = static_cast<int>(Tree({roots_[0]}).directories.size());
  for (unsigned walk = 1; walk <= 3; ++walk) {
    SCOPED_TRACE("agreeing full walk " + std::to_string(walk));
    EXPECT_GE(Timer(), music0) << "a paused folder is walked in full";
    EXPECT_EQ(walk < 3 ? (2u | walk << 8) : 0u, IndexFlags(kQuick, roots_[0]));
  }
  EXPECT_LT(Timer(), music0) << "quick rescans came back (Al, which holds a link, is listed still)";
  EXPECT_EQ(folder_ + "\\f.mp3\\in.mp3\r\n", Added()) << "reported once";
}

TEST_F(HiddenLinksTest, AChangeNothingExplainsStopsQuickRescansForGood) {
  Record();
  WriteBytes(folder_ + "\\hidden.mp3", "x");  // behind Al's pinned stamp, with no link in sight
  Timer();
  ReloadPlugin();
  Timer();
  EXPECT_EQ(folder_ + "\\hidden.mp3\r\n", Added());
  EXPECT_EQ(1u, IndexFlags(kQuick, roots_[0]));
  const int music0 = static_cast<int>(Tree({roots_[0]}).directories.size());
  for (int walk = 0; walk < 4; ++walk) EXPECT_GE(Timer(), music0) << "walk " << walk << " after the lie";
  EXPECT_EQ(1u, IndexFlags(kQuick, roots_[0]));
}

// ---- a volume whose directory stamps never move ------------------------------------------------

// How the plug-in is brought back to a full walk after the quick rescan that missed a change.
enum class Recovery { kReload, kQuickRescanOff };

// A folder on a volume whose directory stamps all read as one old moment.
class FrozenStampsTest : public PluginHostTest {
 protected:
  void SetUp() override {
    PluginHostTest::SetUp();
    if (HasFatalFailure()) return;
    const SYSTEMTIME old_moment = {2005, 1, 6, 1, 0, 0, 0, 0};
    FILETIME stamp = {};
    ASSERT_TRUE(SystemTimeToFileTime(&old_moment, &stamp));
    ResetStampRules();
    g_stamp_rules.frozen = true;
    g_stamp_rules.frozen_time = static_cast<LONGLONG>((ULONGLONG{stamp.dwHighDateTime} << 32) | stamp.dwLowDateTime);
    Freeze();
    music_ = Temp("Music");
    logs_ = Temp("logs") + "\\";
    for (const char* name : {"Al\\one.mp3", "Al\\Sub\\two.mp3", "Bo\\three.mp3"}) WriteBytes(music_ + "\\" + name, "x");
    SetRegString(kWatchFolders, "LogPath", logs_);
    SetRegDword(kWatchFolders, "NumFolders", 1);
    SetRegString(kFolder0, "Folder", music_);
  }
  void TearDown() override {
    freeze_.reset();
    ResetStampRules();
    PluginHostTest::TearDown();
  }

  void Freeze() {
    freeze_ = std::make_unique<StampModel>(dll_->Module());
    ASSERT_TRUE(freeze_->Applied()) << "the plug-in imports neither GetProcAddress nor GetDriveTypeA";
  }
  // The host unloads the plug-in and loads it again; the lie goes on.
  void Reload() {
    freeze_.reset();
    dll_.reset();
    dll_ = std::make_unique<PluginDll>();
    ASSERT_TRUE(dll_->Loaded());
    Freeze();
  }
  void Timer() {
    SetRegDword(kFolder0, "Dirty", 1);
    Send("WatchFolders_Timer");
  }
  bool Reported(const char* name) const {
    return ReadBytes(logs_ + "fldrscan.out").find(music_ + "\\" + name + "\r\n") != std::string::npos;
  }
  bool Listed(const char* name) const {
    return ReadBytes(logs_ + ScanLogStem(music_) + "scan.log").find(music_ + "\\" + name + "\r\n") !=
           std::string::npos;
  }

  std::unique_ptr<StampModel> freeze_;
  std::string music_;
  std::string logs_;
};

class LyingVolumeTest : public FrozenStampsTest, public ::testing::WithParamInterface<Recovery> {};

TEST_P(LyingVolumeTest, AFullWalkFindsWhatTheFrozenStampsHidAndQuickRescansStop) {
  Timer();  // the first walk after the load is full, and its index takes the frozen stamps
  WriteBytes(music_ + "\\Al\\added.mp3", "x");
  // Al's stamp reads as before, so a quick rescan takes Al's old lines and misses added.mp3:
  // that is what a lying volume costs until the next full walk.
  Timer();
  EXPECT_GT(g_stamp_reads, 0) << "the plug-in read no directory stamp through NtQueryFullAttributesFile";

  const int reads_before = g_stamp_reads;
  if (GetParam() == Recovery::kReload) {
    Reload();  // the first walk after a load is full
  } else {
    SetRegDword(kWatchFolders, "QuickRescan", 0);
  }
  Timer();
  EXPECT_TRUE(Reported("Al\\added.mp3"));
  EXPECT_TRUE(Listed("Al\\added.mp3"));
  if (GetParam() == Recovery::kReload) {
    EXPECT_GT(g_stamp_reads, reads_before) << "the reloaded plug-in read no directory stamp: the lie did not reach it";
  }

  // Bo's stamp has not moved either; only a full walk sees the new file.
  WriteBytes(music_ + "\\Bo\\later.mp3", "x");
  Timer();
  EXPECT_TRUE(Reported("Bo\\later.mp3")) << "quick rescans of the folder still trust its frozen stamps";
  EXPECT_TRUE(Listed("Bo\\later.mp3"));
}

INSTANTIATE_TEST_SUITE_P(Recoveries, LyingVolumeTest,
                         ::testing::Values(Recovery::kReload, Recovery::kQuickRescanOff),
                         [](const ::testing::TestParamInfo<Recovery>& param) {
                           return param.param == Recovery::kReload ? "Reload" : "QuickRescanOff";
                         });

// The index as the plug-in's earlier versions wrote it: the same header, an earlier form's name.
// The header's hash covers the bytes before it, eight at a time (the form every version keeps).
void RewriteAsEarlierForm(const std::string& index, char form) {
  constexpr std::size_t kHeaderHashAt = 84;
  std::string bytes = ReadBytes(index);
  ASSERT_GE(bytes.size(), kHeaderHashAt + 4);
  ASSERT_EQ("WFDIRIX", bytes.substr(0, 7));
  bytes[7] = form;
  std::uint64_t hash = 14695981039346656037ull;
  std::size_t i = 0;
  for (; i + 8 <= kHeaderHashAt; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    hash = (hash ^ word) * 0x100000001B3ull;
    hash ^= hash >> 29;
  }
  for (; i < kHeaderHashAt; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 0x100000001B3ull;
  const std::uint32_t header_hash = static_cast<std::uint32_t>(hash);
  std::memcpy(&bytes[kHeaderHashAt], &header_hash, sizeof header_hash);
  WriteBytes(index, bytes);
}

// Quick rescans stopped for a folder stay stopped when the index was written by an earlier
// version of the plug-in (whose records are not taken).
TEST_F(FrozenStampsTest, QuickRescansStoppedByAnEarlierVersionStayStopped) {
  const std::string index = logs_ + ScanLogStem(music_) + "scan.idx";
  Timer();
  WriteBytes(music_ + "\\Al\\added.mp3", "x");
  Timer();  // quick: misses added.mp3
  Reload();
  Timer();  // full: finds it, and stops quick rescans
  ASSERT_TRUE(Reported("Al\\added.mp3"));
  for (const char form : {'2', '3'}) {
    SCOPED_TRACE(std::string("form ") + form);
    RewriteAsEarlierForm(index, form);
    if (HasFatalFailure()) return;
    Reload();
    const std::string name = std::string("Bo\\later") + form + ".mp3";
    Timer();  // full, after the load
    WriteBytes(music_ + "\\" + name, "x");
    Timer();
    EXPECT_TRUE(Reported(name.c_str())) << "quick rescans came back after the upgrade";
  }
}

// Unchanged stamps would let a quick rescan take every directory's lines from the scan log at the
// places the index gives: an index that cannot be trusted must be passed over for a full walk.
TEST_F(FrozenStampsTest, DamagedOrForeignIndexIsNotUsed) {
  const std::string log = logs_ + ScanLogStem(music_) + "scan.log";
  const std::string index = logs_ + ScanLogStem(music_) + "scan.idx";
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const auto rewrite = [&](const std::function<void(std::string&)>& change) {
    std::string bytes = ReadBytes(index);
    change(bytes);
    WriteBytes(index, bytes);
  };
  const Case cases[] = {
      {"cut short", [&] { rewrite([](std::string& b) { b.resize(b.size() / 2); }); }},
      {"emptied", [&] { rewrite([](std::string& b) { b.clear(); }); }},
      {"a byte of its last record changed", [&] { rewrite([](std::string& b) { b[b.size() - 2] ^= 0x01; }); }},
      {"a byte of its header changed", [&] { rewrite([](std::string& b) { b[40] ^= 0x01; }); }},
      {"the scan log edited since", [&] { WriteBytes(log, music_ + "\\zz.mp3\r\n" + ReadBytes(log)); }},
  };
  Timer();  // the first walk after the load is full and writes the index
  const std::string full = ReadBytes(log);
  ASSERT_EQ(music_ + "\\Al\\one.mp3\r\n" + music_ + "\\Al\\Sub\\two.mp3\r\n" + music_ + "\\Bo\\three.mp3\r\n", full);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(ReadBytes(index).empty());
    c.damage();
    Timer();
    EXPECT_EQ(full, ReadBytes(log)) << "the scan log is a full walk's";
    EXPECT_EQ(0, GetRegDword(kFolder0, "Dirty"));
  }
}

}  // namespace
