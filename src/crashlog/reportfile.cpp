#include "crashlog/reportfile.h"

#include <winternl.h>

#include <cstring>

#include "crashlog/reportlocation.h"
#include "platform/handles.h"

namespace {

using CreateFileCall = LONG NTAPI(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*,
                                  ULONG, ULONG, ULONG, ULONG, void*, ULONG);
using WriteFileCall = LONG NTAPI(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, const void*, ULONG,
                                 LARGE_INTEGER*, ULONG*);
using SetInformationCall = LONG NTAPI(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
using QueryInformationCall = LONG NTAPI(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
using CloseCall = LONG NTAPI(HANDLE);
CreateFileCall* g_create_file = nullptr;
WriteFileCall* g_write_file = nullptr;
SetInformationCall* g_set_information = nullptr;
QueryInformationCall* g_query_information = nullptr;
CloseCall* g_close = nullptr;

constexpr ULONG kOpen = 1;              // FILE_OPEN
constexpr ULONG kCreate = 2;            // FILE_CREATE: fails when the name exists
constexpr ULONG kOpenIf = 3;            // FILE_OPEN_IF
constexpr ULONG kDirectory = 0x1;       // FILE_DIRECTORY_FILE
constexpr ULONG kSynchronous = 0x20;    // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kNotDirectory = 0x40;   // FILE_NON_DIRECTORY_FILE
constexpr ULONG kOpenLink = 0x00200000;  // FILE_OPEN_REPARSE_POINT: a link itself, not its target
constexpr ULONG kCaseInsensitive = 0x40;  // OBJ_CASE_INSENSITIVE
constexpr ULONG kRenameInformation = 10;
constexpr ULONG kDispositionInformation = 13;
constexpr ULONG kStandardInformation = 5;
constexpr ULONG kNameInformation = 9;
constexpr LONG kNameNotFound = static_cast<LONG>(0xC0000034);  // STATUS_OBJECT_NAME_NOT_FOUND
constexpr LONG kPathNotFound = static_cast<LONG>(0xC000003A);  // STATUS_OBJECT_PATH_NOT_FOUND
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Appending only: every write goes to the end, whoever makes it. The size is read before the
// report is committed.
constexpr ACCESS_MASK kAppend = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Names are built in static buffers: the crash path has little stack to spare and no heap. Only
// one report runs at a time (the crash handler's claim), so one set serves.
wchar_t g_name[kNativeNameChars];
wchar_t g_other_name[kNativeNameChars];
alignas(8) unsigned char g_rename[sizeof(HANDLE) * 4 + kNativeNameChars * sizeof(wchar_t)];
alignas(8) unsigned char g_opened_name[sizeof(ULONG) + kNativeNameChars * sizeof(wchar_t)];

bool Loaded() {
  return g_create_file != nullptr && g_write_file != nullptr && g_set_information != nullptr &&
         g_query_information != nullptr && g_close != nullptr;
}

std::size_t Length(const wchar_t* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// The status of the open; the handle in *file when it succeeded.
LONG OpenPath(const wchar_t* path, ACCESS_MASK access, ULONG disposition, ULONG options, ULONG share, HANDLE* file) {
  UNICODE_STRING name;
  name.Buffer = const_cast<wchar_t*>(path);
  name.Length = static_cast<USHORT>(Length(path) * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES attributes;
  std::memset(&attributes, 0, sizeof attributes);
  attributes.Length = sizeof attributes;
  attributes.ObjectName = &name;
  attributes.Attributes = kCaseInsensitive;
  IO_STATUS_BLOCK status;
  std::memset(&status, 0, sizeof status);
  *file = nullptr;
  const LONG result = g_create_file(file, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                                    share, disposition, options | kSynchronous, nullptr, 0);
  if (result < 0) *file = nullptr;
  return result;
}

HANDLE OpenPath(const wchar_t* path, ACCESS_MASK access, ULONG disposition, ULONG options, ULONG share) {
  HANDLE file = nullptr;
  OpenPath(path, access, disposition, options, share, &file);
  return file;
}

// folder + a file name into a name buffer; false (empty) when it does not fit.
bool Join(const wchar_t* folder, const wchar_t* file, wchar_t* name) {
  const std::size_t folder_length = Length(folder);
  const std::size_t file_length = Length(file);
  name[0] = 0;
  if (folder_length + file_length >= kNativeNameChars) return false;
  std::memcpy(name, folder, folder_length * sizeof(wchar_t));
  std::memcpy(name + folder_length, file, (file_length + 1) * sizeof(wchar_t));
  return true;
}

// folder + "Log<n>.log" into a name buffer.
bool ReportName(const wchar_t* folder, unsigned long number, wchar_t* name) {
  wchar_t file[24];
  return FormatReportNameW(number, file, sizeof file / sizeof file[0]) && Join(folder, file, name);
}

// folder + "Log1.<process id><extension>" into a name buffer.
bool ProcessReportName(const ReportFileState* state, const wchar_t* folder, const wchar_t* extension, wchar_t* name) {
  wchar_t file[40];
  return FormatProcessReportNameW(L"Log1", state->process_id, extension, file, sizeof file / sizeof file[0]) &&
         Join(folder, file, name);
}

bool Delete(HANDLE file) {
  BOOLEAN delete_it = TRUE;
  IO_STATUS_BLOCK status;
  return g_set_information(file, &status, &delete_it, sizeof delete_it, kDispositionInformation) >= 0;
}

// FILE_RENAME_INFORMATION: ReplaceIfExists, RootDirectory, FileNameLength, FileName. Replaces
// an existing file only when asked to.
bool Rename(HANDLE file, const wchar_t* target, bool replace = false) {
  const std::size_t length = Length(target);
  std::memset(g_rename, 0, sizeof g_rename);
  g_rename[0] = replace ? 1 : 0;
  const ULONG name_bytes = static_cast<ULONG>(length * sizeof(wchar_t));
  std::memcpy(g_rename + 2 * sizeof(HANDLE), &name_bytes, sizeof name_bytes);
  std::memcpy(g_rename + 3 * sizeof(HANDLE), target, name_bytes);
  IO_STATUS_BLOCK status;
  return g_set_information(file, &status, g_rename, static_cast<ULONG>(3 * sizeof(HANDLE) + name_bytes),
                           kRenameInformation) >= 0;
}

// FILE_STANDARD_INFORMATION: AllocationSize, EndOfFile, ...
bool IsEmpty(HANDLE file) {
  alignas(8) unsigned char information[24] = {};
  IO_STATUS_BLOCK status;
  if (g_query_information(file, &status, information, sizeof information, kStandardInformation) < 0) return false;
  LARGE_INTEGER end_of_file;
  std::memcpy(&end_of_file, information + 8, sizeof end_of_file);
  return end_of_file.QuadPart == 0;
}

// Whether an opened report is the file of that name in the report folder, not one a link there
// leads to. Under Wine a Linux symbolic link to a file is no reparse point: it opens as its
// target, whose deletion or renaming would change a file outside the folder (measured: the
// target was deleted, the link left). The handle's own name (FILE_NAME_INFORMATION, the path
// below the volume) tells: it is the target's.
bool IsNamed(HANDLE file, const wchar_t* path) {
  // "\??\C:\x" is "\x" below its volume; "\??\UNC\server\share\x" is "\server\share\x".
  const wchar_t* below = path;
  if (path[0] == L'\\' && path[1] == L'?' && path[2] == L'?' && path[3] == L'\\') {
    below = (path[4] == L'U' && path[5] == L'N' && path[6] == L'C' && path[7] == L'\\') ? path + 7
            : (path[4] != 0 && path[5] == L':')                                          ? path + 6
                                                                                          : path;
  }
  std::memset(g_opened_name, 0, sizeof g_opened_name);
  IO_STATUS_BLOCK status;
  if (g_query_information(file, &status, g_opened_name, sizeof g_opened_name - sizeof(wchar_t), kNameInformation) < 0) {
    return false;
  }
  ULONG bytes = 0;
  std::memcpy(&bytes, g_opened_name, sizeof bytes);
  const auto* name = reinterpret_cast<const wchar_t*>(g_opened_name + sizeof(ULONG));
  const std::size_t length = Length(below);
  return bytes == length * sizeof(wchar_t) &&
         CompareStringOrdinal(name, static_cast<int>(length), below, static_cast<int>(length), TRUE) == CSTR_EQUAL;
}

// A report of the folder opened for deletion or renaming: the name itself (a link, not what it
// leads to), and only when it is the folder's own file. Null when there is none, or it is not.
HANDLE OpenReportToMove(const wchar_t* name, LONG* status = nullptr) {
  HANDLE file = nullptr;
  const LONG result = OpenPath(name, DELETE | FILE_READ_ATTRIBUTES, kOpen, kNotDirectory | kOpenLink, kShareAll, &file);
  if (status != nullptr) *status = result;
  if (file != nullptr && !IsNamed(file, name)) {
    g_close(file);
    if (status != nullptr) *status = -1;
    return nullptr;
  }
  return file;
}

// Every report the rotation moves can be moved: each LogK.log is missing or a file of the folder
// that can be opened for deletion now. A report another program holds without delete sharing, a
// folder in a report's place, a refused one or a link to a file elsewhere stops the rotation
// before anything moves.
bool RotationCanMove(const ReportFileState* state) {
  for (unsigned long number = 1; number <= state->count; ++number) {
    if (!ReportName(state->folder, number, g_name)) return false;
    LONG status = 0;
    HANDLE file = OpenReportToMove(g_name, &status);
    if (file != nullptr) {
      g_close(file);
    } else if (status != kNameNotFound && status != kPathNotFound) {
      return false;
    }
  }
  return true;
}

void DeleteReport(const wchar_t* folder, unsigned long number) {
  if (!ReportName(folder, number, g_name)) return;
  HANDLE file = OpenReportToMove(g_name);
  if (file == nullptr) return;
  Delete(file);
  g_close(file);
}

void RenameReport(const wchar_t* folder, unsigned long from, unsigned long to) {
  if (!ReportName(folder, from, g_name) || !ReportName(folder, to, g_other_name)) return;
  HANDLE file = OpenReportToMove(g_name);
  if (file == nullptr) return;
  Rename(file, g_other_name);
  g_close(file);
}

// The rotation's steps from the first not yet done. Redoing the step a writer was ended in is
// harmless: a deletion finds nothing more to delete, a rename finds its source gone.
void FinishRotation(ReportFileState* state) {
  const unsigned long count = state->count;
  for (unsigned long step = state->rotation_steps.load(); step < count; ++step) {
    if (step == 0) {
      DeleteReport(state->folder, count);
    } else {
      RenameReport(state->folder, count - step, count - step + 1);
    }
    state->rotation_steps.store(step + 1);
  }
}

// Makes a new file under the first free one of the names; null when none can be made.
HANDLE CreateNew(const wchar_t* first, const wchar_t* second, ACCESS_MASK access, ULONG disposition = kCreate) {
  const wchar_t* const names[] = {first, second};
  for (const wchar_t* name : names) {
    if (name[0] == 0) continue;
    HANDLE file = OpenPath(name, access, disposition, kNotDirectory, kShareAll);
    if (file != nullptr) return file;
  }
  return nullptr;
}

}  // namespace

bool LoadNativeFileCalls() noexcept {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  g_create_file = FindFunction<CreateFileCall>(ntdll, "NtCreateFile");
  g_write_file = FindFunction<WriteFileCall>(ntdll, "NtWriteFile");
  g_set_information = FindFunction<SetInformationCall>(ntdll, "NtSetInformationFile");
  g_query_information = FindFunction<QueryInformationCall>(ntdll, "NtQueryInformationFile");
  g_close = FindFunction<CloseCall>(ntdll, "NtClose");
  return Loaded();
}

bool NativeFolderPath(const wchar_t* folder, wchar_t* native, std::size_t chars) noexcept {
  if (folder == nullptr || native == nullptr || chars == 0 || folder[0] == 0) return false;
  wchar_t full[kNativePathChars];
  const wchar_t* path = folder;
  const bool already_native = folder[0] == L'\\' && folder[1] == L'?' && folder[2] == L'?' && folder[3] == L'\\';
  if (!already_native) {
    const DWORD length = GetFullPathNameW(folder, kNativePathChars, full, nullptr);
    if (length == 0 || length >= kNativePathChars) return false;
    path = full;
  }
  // "C:\x" is "\??\C:\x"; "\\server\share\x" is "\??\UNC\server\share\x".
  const bool unc = !already_native && path[0] == L'\\' && path[1] == L'\\';
  const wchar_t* prefix = already_native ? L"" : (unc ? L"\\??\\UNC\\" : L"\\??\\");
  const wchar_t* rest = unc ? path + 2 : path;
  const std::size_t prefix_length = Length(prefix);
  std::size_t length = Length(rest);
  const bool separator = length > 0 && rest[length - 1] == L'\\';
  if (prefix_length + length + (separator ? 0 : 1) + 1 > chars) return false;
  std::size_t at = 0;
  for (std::size_t i = 0; i < prefix_length; ++i) native[at++] = prefix[i];
  for (std::size_t i = 0; i < length; ++i) native[at++] = rest[i];
  if (!separator) native[at++] = L'\\';
  native[at] = 0;
  return true;
}

void MakeNativeFolders(const wchar_t* native_folder) noexcept {
  if (!Loaded() || native_folder == nullptr) return;
  // The first folder below the volume's root: after "\??\X:\", or after "\??\UNC\server\share\".
  const bool unc = native_folder[4] == L'U' && native_folder[5] == L'N' && native_folder[6] == L'C' &&
                   native_folder[7] == L'\\';
  int separators_to_root = unc ? 5 : 3;
  for (std::size_t at = 0; native_folder[at] != 0 && at < kNativePathChars; ++at) {
    if (native_folder[at] != L'\\' || separators_to_root-- > 0) continue;
    std::memcpy(g_name, native_folder, at * sizeof(wchar_t));
    g_name[at] = 0;
    HANDLE folder = OpenPath(g_name, FILE_LIST_DIRECTORY, kOpenIf, kDirectory, kShareAll);
    if (folder != nullptr) g_close(folder);
  }
}

void BeginReportFileState(ReportFileState* state, const wchar_t* native_folder, const wchar_t* native_fallback,
                          unsigned long count) noexcept {
  if (state == nullptr) return;
  state->file.store(nullptr);
  state->stage.store(ReportFileState::kNone);
  state->rotation_steps.store(0);
  state->complete.store(false);
  state->fell_back.store(false);
  state->dump.store(nullptr);
  state->dump_in_folder.store(false);
  // The state's own folders (a new report into the same folders) are kept as they are.
  if (native_folder != state->folder) {
    state->folder[0] = 0;
    if (native_folder != nullptr && Length(native_folder) < kNativePathChars) {
      std::memcpy(state->folder, native_folder, (Length(native_folder) + 1) * sizeof(wchar_t));
    }
  }
  if (native_fallback != state->fallback) {
    state->fallback[0] = 0;
    if (native_fallback != nullptr && Length(native_fallback) < kNativePathChars) {
      std::memcpy(state->fallback, native_fallback, (Length(native_fallback) + 1) * sizeof(wchar_t));
    }
  }
  state->count = count < 1 ? 1 : count;
  state->process_id = GetCurrentProcessId();
}

HANDLE OpenReportFile(ReportFileState* state) noexcept {
  if (!Loaded() || state == nullptr) return nullptr;
  // A writer that was ended left its file: the text goes on there.
  if (HANDLE left = state->file.load()) return left;
  if (state->folder[0] != 0) {
    g_name[0] = 0;
    g_other_name[0] = 0;
    Join(state->folder, L"Log1.log.new", g_name);
    ProcessReportName(state, state->folder, L".log.new", g_other_name);
    // Shared for deletion too: a writer that was ended before it published the file must not
    // keep the emergency report from making one of its own.
    if (HANDLE file = CreateNew(g_name, g_other_name, kAppend | DELETE)) {
      state->file.store(file);
      state->stage.store(ReportFileState::kWriting);
      return file;
    }
  }
  // No folder, or one that takes no new file: a new file in the fall-back folder, never one
  // that replaces or adds to what is there.
  if (state->fallback[0] == 0) return nullptr;
  g_name[0] = 0;
  g_other_name[0] = 0;
  ReportName(state->fallback, 1, g_name);
  ProcessReportName(state, state->fallback, L".log", g_other_name);
  HANDLE file = CreateNew(g_name, g_other_name, kAppend);
  if (file != nullptr) {
    state->fell_back.store(true);
    state->file.store(file);
    state->stage.store(ReportFileState::kNamed);
  }
  return file;
}

HANDLE CreateDumpFile(ReportFileState* state) noexcept {
  if (!Loaded() || state == nullptr) return nullptr;
  // Written with seeks, so not for appending only.
  constexpr ACCESS_MASK kDumpAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE;
  HANDLE file = nullptr;
  if (state->folder[0] != 0 && !state->fell_back.load()) {
    // Made new, never opened over what is there: a name left by a dump whose process ended may be
    // a link to a file elsewhere, which writing would fill.
    g_name[0] = 0;
    g_other_name[0] = 0;
    Join(state->folder, L"log1.dmp.new", g_name);
    wchar_t own[40];
    if (FormatProcessReportNameW(L"log1", state->process_id, L".dmp.new", own, sizeof own / sizeof own[0])) {
      Join(state->folder, own, g_other_name);
    }
    file = CreateNew(g_name, g_other_name, kDumpAccess);
    state->dump_in_folder.store(file != nullptr);
  }
  if (file == nullptr && state->fallback[0] != 0) {
    g_name[0] = 0;
    g_other_name[0] = 0;
    Join(state->fallback, L"log1.dmp", g_name);
    wchar_t own[40];
    if (FormatProcessReportNameW(L"log1", state->process_id, L".dmp", own, sizeof own / sizeof own[0])) {
      Join(state->fallback, own, g_other_name);
    }
    file = CreateNew(g_name, g_other_name, kDumpAccess);
  }
  state->dump.store(file);
  return file;
}

void CommitDumpFile(ReportFileState* state, bool written) noexcept {
  if (!Loaded() || state == nullptr) return;
  HANDLE file = state->dump.exchange(nullptr);
  if (file == nullptr) return;
  if (!written) {
    Delete(file);
  } else if (state->dump_in_folder.load()) {
    g_other_name[0] = 0;
    if (!(Join(state->folder, L"log1.dmp", g_other_name) && Rename(file, g_other_name, true))) {
      wchar_t own[40];
      if (FormatProcessReportNameW(L"log1", state->process_id, L".dmp", own, sizeof own / sizeof own[0]) &&
          Join(state->folder, own, g_other_name)) {
        Rename(file, g_other_name);
      }
    }
  }
  g_close(file);
}

bool CommitReportFile(ReportFileState* state) noexcept {
  if (!Loaded() || state == nullptr) return false;
  HANDLE file = state->file.load();
  if (file == nullptr) return false;
  bool named = true;
  const int stage = state->stage.load();
  if (stage == ReportFileState::kWriting && IsEmpty(file)) {
    // Not a word of it reached the disk: no report to move the others up for.
    Delete(file);
    named = false;
  } else if (stage == ReportFileState::kWriting || stage == ReportFileState::kCommitting) {
    const bool rotate = stage == ReportFileState::kCommitting || RotationCanMove(state);
    state->stage.store(ReportFileState::kCommitting);
    if (rotate) FinishRotation(state);
    if (!(rotate && ReportName(state->folder, 1, g_other_name) && Rename(file, g_other_name))) {
      // Log1.log could not take it: the report keeps a name of this process's own (or, should
      // that be taken too, the name it was written under).
      if (ProcessReportName(state, state->folder, L".log", g_other_name)) Rename(file, g_other_name);
    }
  }
  state->stage.store(named ? ReportFileState::kNamed : ReportFileState::kNone);
  state->file.store(nullptr);
  g_close(file);
  return named;
}

bool AppendToReportFile(HANDLE file, const char* text, std::size_t length) noexcept {
  if (!Loaded() || file == nullptr || text == nullptr) return false;
  IO_STATUS_BLOCK status;
  std::memset(&status, 0, sizeof status);
  return g_write_file(file, nullptr, nullptr, nullptr, &status, text, static_cast<ULONG>(length), nullptr, nullptr) >= 0;
}
