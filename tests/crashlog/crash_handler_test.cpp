// The crash handler in this process: the report folder it computes, the application name,
// and what loading and unloading a module that holds it does to the top-level filter.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "crashlog/crashhandler.h"
#include "crashlog_test_support.h"

namespace {

// The five bytes the tests expect at the start of kernel32's SetUnhandledExceptionFilter while the
// test module is loaded; the tests only compare against them and never write them.
const unsigned char kPatch[5] = {0x33, 0xC0, 0xC2, 0x04, 0x00};

// Two distinct filters, so a test can tell by address which one is registered; both just pass the
// exception on.
LONG WINAPI FilterBefore(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }
LONG WINAPI FilterOfOtherCode(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

// Casting through size_t turns the function pointer into a data pointer, so the entry's first
// bytes can be compared with kPatch or with a saved copy.
const unsigned char* FilterEntry() {
  FARPROC entry = GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetUnhandledExceptionFilter");
  return reinterpret_cast<const unsigned char*>(reinterpret_cast<std::size_t>(entry));
}

// SetUnhandledExceptionFilter as a caller that goes to KernelBase directly finds it; null where
// the system has no KernelBase.
using SetFilterFunction = LPTOP_LEVEL_EXCEPTION_FILTER WINAPI(LPTOP_LEVEL_EXCEPTION_FILTER);
SetFilterFunction* KernelBaseSetFilter() {
  HMODULE base = GetModuleHandleA("kernelbase.dll");
  if (base == nullptr) return nullptr;
  return reinterpret_cast<SetFilterFunction*>(
      reinterpret_cast<void (*)()>(GetProcAddress(base, "SetUnhandledExceptionFilter")));
}

// Loads the test module for a scope; the handler inside it lives as long as the module.
class LoadedModule {
 public:
  // If LoadLibraryA fails, module_ stays null; IsLoaded reports that, and Unload then does
  // nothing.
  LoadedModule() : module_(LoadLibraryA(TestModulePath().c_str())) {}
  ~LoadedModule() { Unload(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  bool IsLoaded() const { return module_ != nullptr; }
  // Clearing module_ lets a test unload early and still have the destructor run without freeing
  // the module a second time.
  void Unload() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }
  // The folder is read through the module's own export; if the export is absent, the fallback text
  // makes the comparison fail instead of calling through null.
  std::string ReportFolder() const {
    using Getter = const char*();
    auto getter = reinterpret_cast<Getter*>(
        reinterpret_cast<void (*)()>(GetProcAddress(module_, "CrashlogModuleReportFolder")));
    return getter != nullptr ? getter() : "(no getter)";
  }

 private:
  HMODULE module_;
};

// Keeps the process's own filter registered again after each test.
class TopLevelFilter : public ::testing::Test {
 protected:
  // Passing null returns the filter currently in place, which TearDown restores. The entry bytes
  // are saved before any test loads the module, so they serve as the unpatched reference that
  // kPatch must differ from.
  void SetUp() override {
    original_ = SetUnhandledExceptionFilter(nullptr);
    std::memcpy(original_entry_, FilterEntry(), sizeof original_entry_);
  }
  void TearDown() override { SetUnhandledExceptionFilter(original_); }

  LPTOP_LEVEL_EXCEPTION_FILTER original_ = nullptr;
  unsigned char original_entry_[5] = {};
};

// Both calls return null while the module is loaded, so neither the module's filter nor
// FilterOfOtherCode is visible. After unloading, FilterBefore comes back, which shows that the
// calls made in between were not kept.
TEST_F(TopLevelFilter, LoadedModuleLocksTheFilterAndUnloadingRestoresBoth) {
  SetUnhandledExceptionFilter(FilterBefore);
  ASSERT_NE(std::memcmp(original_entry_, kPatch, sizeof kPatch), 0);
  LoadedModule module;
  ASSERT_TRUE(module.IsLoaded());
  EXPECT_EQ(std::memcmp(FilterEntry(), kPatch, sizeof kPatch), 0);
  // Other code can neither see nor replace the module's filter.
  EXPECT_EQ(SetUnhandledExceptionFilter(FilterOfOtherCode), nullptr);
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), nullptr);

  module.Unload();
  EXPECT_EQ(std::memcmp(FilterEntry(), original_entry_, sizeof original_entry_), 0);
  // The filter from before is back, and the calls made while loaded changed nothing.
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), &FilterBefore);
}

// The KernelBase entry bytes are saved before loading and compared after the scope ends, so any
// change made to that entry must be undone on unload.
TEST_F(TopLevelFilter, ACallerThroughKernelBaseIsHeldOffTooAndGetsItsFilterBack) {
  SetFilterFunction* set_filter = KernelBaseSetFilter();
  if (set_filter == nullptr) GTEST_SKIP() << "this system has no KernelBase";
  const unsigned char* base_entry = reinterpret_cast<const unsigned char*>(reinterpret_cast<std::size_t>(set_filter));
  unsigned char base_bytes[5];
  std::memcpy(base_bytes, base_entry, sizeof base_bytes);
  set_filter(FilterBefore);
  {
    LoadedModule module;
    ASSERT_TRUE(module.IsLoaded());
    EXPECT_EQ(set_filter(FilterOfOtherCode), nullptr);
    EXPECT_EQ(set_filter(nullptr), nullptr);
  }
  EXPECT_EQ(std::memcmp(base_entry, base_bytes, sizeof base_bytes), 0);
  EXPECT_EQ(set_filter(nullptr), &FilterBefore);
}

// A second module from FILTER_MODULE_PATH is freed while the test module holds the lock. Once both
// are gone, no filter is registered, so nothing points into the freed module.
TEST_F(TopLevelFilter, AFilterWhoseModuleWasUnloadedIsNotRegisteredAgain) {
  HMODULE filter_module = LoadLibraryA(FILTER_MODULE_PATH);
  ASSERT_NE(filter_module, nullptr);
  {
    LoadedModule module;
    ASSERT_TRUE(module.IsLoaded());
    // Its attempt to put its predecessor back changes nothing while the lock holds.
    FreeLibrary(filter_module);
  }
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), nullptr);
}

// SetUp left no filter registered, so after the load-and-unload the entry bytes match the saved
// copy and null is still in place.
TEST_F(TopLevelFilter, UnloadingLeavesNoFilterWhenThereWasNone) {
  {
    LoadedModule module;
    ASSERT_TRUE(module.IsLoaded());
  }
  EXPECT_EQ(std::memcmp(FilterEntry(), original_entry_, sizeof original_entry_), 0);
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), nullptr);
}

// Each case loads a fresh module inside the scope of its variable. A rooted value is used as the
// folder itself, with one backslash appended.
TEST_F(TopLevelFilter, ReportFolderIsNamedAfterTheExecutablesVariable) {
  {
    ScopedEnvironment name("crashlog_tests.exe", "Z:\\reports\\here");
    LoadedModule module;
    EXPECT_EQ(module.ReportFolder(), "Z:\\reports\\here\\");
  }
  {
    ScopedEnvironment name("crashlog_tests.exe", "PlayerName");
    LoadedModule module;
    const std::string folder = module.ReportFolder();
    // The suffix length matches the expected text: one backslash, four letters, one backslash, ten
    // letters and one backslash make 17.
    EXPECT_EQ(folder.substr(folder.size() - 17), "\\Zell\\PlayerName\\") << folder;
  }
  {
    ScopedEnvironment name("crashlog_tests.exe", nullptr);
    LoadedModule module;
    char app_data[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, app_data), S_OK);
    // With the variable unset, the folder falls back to the application-data folder plus
    // Zell\Brisola\.
    EXPECT_EQ(module.ReportFolder(), std::string(app_data) + "\\Zell\\Brisola\\");
  }
}

// Without an installed handler, the filter passes the exception on. The report thread returns 0
// both for null parameters and for parameters whose handler is null.
TEST(CrashFilter, DoesNothingWithoutAnInstalledHandler) {
  ASSERT_EQ(ActiveCrashHandler.load(), nullptr);
  FakeException crash(0xC0000005, 2, 1, 0);
  EXPECT_EQ(CrashFilter(&crash.pointers), EXCEPTION_CONTINUE_SEARCH);
  EXPECT_EQ(CrashReportThread(nullptr), 0u);
  CrashThreadParams no_handler{&crash.pointers, GetCurrentThreadId(), nullptr};
  EXPECT_EQ(CrashReportThread(&no_handler), 0u);
}

// Each variable is named after an executable. A value of 259 characters fits a MAX_PATH buffer
// with its terminator; 260 does not, and neither does an unset variable, so both give Brisola, as
// do a path ending in a separator and an empty path.
TEST(ApplicationNameFromEnvironment, UsesTheVariableNamedAfterTheExecutable) {
  ScopedEnvironment set("wfcrash-app.exe", "Tamblin");
  ScopedEnvironment slash("wfcrash-slash.exe", "BySlash");
  ScopedEnvironment bare("wfcrash-bare.exe", "Bare");
  ScopedEnvironment fits("wfcrash-fits.exe", std::string(259, 'f').c_str());
  ScopedEnvironment too_long("wfcrash-long.exe", std::string(260, 'l').c_str());
  ScopedEnvironment unset("wfcrash-unset.exe", nullptr);
  struct Case { const char* path; std::string name; };
  const Case cases[] = {
      {"C:\\Program Files\\Player\\wfcrash-app.exe", "Tamblin"},
      {"C:\\Program Files\\Player\\WFCRASH-APP.EXE", "Tamblin"},  // variable names ignore case
      {"C:/Program Files/Player/wfcrash-slash.exe", "BySlash"},
      {"C:/mixed\\wfcrash-app.exe", "Tamblin"},
      {"wfcrash-bare.exe", "Bare"},
      {"C:\\x\\wfcrash-fits.exe", std::string(259, 'f')},
      {"C:\\x\\wfcrash-long.exe", "Brisola"},
      {"C:\\x\\wfcrash-unset.exe", "Brisola"},
      {"C:\\x\\", "Brisola"},
      {"", "Brisola"},
  };
  for (const Case& c : cases) {
    char name[MAX_PATH];
    // Filling the buffer with 'z' first means a result left unterminated would show up in the
    // comparison.
    std::memset(name, 'z', sizeof name);
    ApplicationNameFromEnvironment(c.path, name, sizeof name);
    EXPECT_EQ(std::string(name), c.name) << c.path;
  }
}

// Exactly one backslash separates the two parts, and a leading backslash on the component is not
// doubled. An empty side yields the other side unchanged. A drive-rooted or UNC component replaces
// the path entirely.
TEST(AppendPathComponent, JoinsAsPathAppendDoes) {
  struct Case { const char* path; const char* component; const char* joined; };
  const Case cases[] = {
      {"C:\\Users\\u\\AppData\\Roaming", "Zell", "C:\\Users\\u\\AppData\\Roaming\\Zell"},
      {"C:\\Roaming\\", "Zell", "C:\\Roaming\\Zell"},
      {"C:\\Roaming", "\\Zell", "C:\\Roaming\\Zell"},
      {"", "Zell", "Zell"},
      {"C:\\Roaming", "", "C:\\Roaming"},
      {"C:\\Roaming", "D:\\Reports", "D:\\Reports"},
      {"C:\\Roaming", "\\\\server\\share", "\\\\server\\share"},
      {"C:\\Roaming", "sub\\dir", "C:\\Roaming\\sub\\dir"},
  };
  for (const Case& c : cases) {
    ByteString path(c.path);
    AppendPathComponent(path, c.component);
    EXPECT_STREQ(path.CStr(), c.joined) << c.path << " + " << c.component;
  }
}

// The name goes under app_data\Zell, with a trailing backslash added only if it is missing. A
// rooted name is used on its own, and an empty app_data gives a relative folder.
TEST(ComposeReportFolder, EndsInTheApplicationNameAndABackslash) {
  struct Case { const char* app_data; const char* name; const char* folder; };
  const Case cases[] = {
      {"C:\\Roaming", "Brisola", "C:\\Roaming\\Zell\\Brisola\\"},
      {"", "Brisola", "Zell\\Brisola\\"},  // no application-data folder: relative
      {"C:\\Roaming", "Player\\", "C:\\Roaming\\Zell\\Player\\"},
      {"C:\\Roaming", "Z:\\tmp\\reports", "Z:\\tmp\\reports\\"},
  };
  for (const Case& c : cases) {
    char folder[1024];
    std::memset(folder, 'z', sizeof folder);
    ComposeReportFolder(c.app_data, c.name, folder, sizeof folder);
    EXPECT_STREQ(folder, c.folder);
    // The folder the reports go into, in UTF-16: the same, whatever was in the buffer before.
    wchar_t wide[1024];
    // The wide buffer is pre-filled, so only the function's own output can make the comparison
    // pass.
    std::fill(wide, wide + 1024, L'z');
    ComposeReportFolderW(Widen(c.app_data).c_str(), Widen(c.name).c_str(), wide, 1024);
    EXPECT_EQ(Narrow(wide), c.folder);
  }
  // A folder that does not fit is no folder, not a cut one.
  wchar_t small[16];
  // "C:\Roaming\Zell\Brisola\" needs 24 characters plus a terminator, but the buffer holds only
  // 16, so the expected result is empty rather than truncated.
  ComposeReportFolderW(L"C:\\Roaming", L"Brisola", small, 16);
  EXPECT_EQ(std::wstring(small), L"");
}

}  // namespace
