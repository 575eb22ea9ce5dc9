#include "crashlog/reportfile.h"

#include <winternl.h>

#include <cstring>

#include "platform/handles.h"

namespace {

using CreateFileCall = LONG NTAPI(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*,
                                  ULONG, ULONG, ULONG, ULONG, void*, ULONG);
using WriteFileCall = LONG NTAPI(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, const void*, ULONG,
                                 LARGE_INTEGER*, ULONG*);
using SetInformationCall = LONG NTAPI(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);
using CloseCall = LONG NTAPI(HANDLE);
CreateFileCall* g_create_file = nullptr;
WriteFileCall* g_write_file = nullptr;
SetInformationCall* g_set_information = nullptr;
CloseCall* g_close = nullptr;

constexpr ULONG kOpen = 1;              // FILE_OPEN
constexpr ULONG kCreate = 2;            // FILE_CREATE: fails when the name exists
constexpr ULONG kOpenIf = 3;            // FILE_OPEN_IF
constexpr ULONG kOverwriteIf = 5;       // FILE_OVERWRITE_IF
constexpr ULONG kDirectory = 0x1;       // FILE_DIRECTORY_FILE
constexpr ULONG kSynchronous = 0x20;    // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kNotDirectory = 0x40;   // FILE_NON_DIRECTORY_FILE
constexpr ULONG kCaseInsensitive = 0x40;  // OBJ_CASE_INSENSITIVE
constexpr ULONG kRenameInformation = 10;
constexpr ULONG kDispositionInformation = 13;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Appending only: every write goes to the end, whoever makes it.
constexpr ACCESS_MASK kAppend = FILE_APPEND_DATA | SYNCHRONIZE;

const wchar_t kTemporaryName[] = L"Log1.log.new";

// Names are built in static buffers: the crash path has little stack to spare and no heap. Only
// one report runs at a time (the crash handler's claim), so one set serves.
wchar_t g_name[kNativePathChars + 32];
wchar_t g_other_name[kNativePathChars + 32];
alignas(8) unsigned char g_rename[sizeof(HANDLE) * 4 + (kNativePathChars + 32) * sizeof(wchar_t)];

bool Loaded() { return g_create_file != nullptr && g_write_file != nullptr && g_set_information != nullptr && g_close != nullptr; }

std::size_t Length(const wchar_t* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

HANDLE OpenPath(const wchar_t* path, ACCESS_MASK access, ULONG disposition, ULONG options, ULONG share) {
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
  HANDLE file = nullptr;
  const LONG result = g_create_file(&file, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                                    share, disposition, options | kSynchronous, nullptr, 0);
  return result >= 0 ? file : nullptr;
}

// folder + a file name into a name buffer.
void Join(const wchar_t* folder, const wchar_t* file, wchar_t* name) {
  std::size_t at = 0;
  for (const wchar_t* p = folder; *p != 0; ++p) name[at++] = *p;
  for (const wchar_t* p = file; *p != 0; ++p) name[at++] = *p;
  name[at] = 0;
}

// folder + "Log<n>.log" into a name buffer.
void ReportName(const wchar_t* folder, unsigned long number, wchar_t* name) {
  wchar_t file[24] = L"Log";
  std::size_t at = 3;
  wchar_t digits[12] = {};
  int count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + number % 10);
    number /= 10;
  } while (number != 0 && count < 11);
  while (count > 0) file[at++] = digits[--count];
  for (const wchar_t* p = L".log"; *p != 0; ++p) file[at++] = *p;
  file[at] = 0;
  Join(folder, file, name);
}

bool Delete(HANDLE file) {
  BOOLEAN delete_it = TRUE;
  IO_STATUS_BLOCK status;
  return g_set_information(file, &status, &delete_it, sizeof delete_it, kDispositionInformation) >= 0;
}

// FILE_RENAME_INFORMATION: ReplaceIfExists, RootDirectory, FileNameLength, FileName. Never
// replaces.
bool Rename(HANDLE file, const wchar_t* target) {
  const std::size_t length = Length(target);
  std::memset(g_rename, 0, sizeof g_rename);
  const ULONG name_bytes = static_cast<ULONG>(length * sizeof(wchar_t));
  std::memcpy(g_rename + 2 * sizeof(HANDLE), &name_bytes, sizeof name_bytes);
  std::memcpy(g_rename + 3 * sizeof(HANDLE), target, name_bytes);
  IO_STATUS_BLOCK status;
  return g_set_information(file, &status, g_rename, static_cast<ULONG>(3 * sizeof(HANDLE) + name_bytes),
                           kRenameInformation) >= 0;
}

void DeleteReport(const wchar_t* folder, unsigned long number) {
  ReportName(folder, number, g_name);
  HANDLE file = OpenPath(g_name, DELETE, kOpen, kNotDirectory, kShareAll);
  if (file == nullptr) return;
  Delete(file);
  g_close(file);
}

void RenameReport(const wchar_t* folder, unsigned long from, unsigned long to) {
  ReportName(folder, from, g_name);
  ReportName(folder, to, g_other_name);
  HANDLE file = OpenPath(g_name, DELETE, kOpen, kNotDirectory, kShareAll);
  if (file == nullptr) return;
  Rename(file, g_other_name);
  g_close(file);
}

// The rotation's steps from the first not yet done. Redoing the step a writer died in is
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

// The temporary file becomes Log1.log; where Log1.log stayed (held open elsewhere), the text
// goes after its old text instead, and the temporary file goes. Null when neither works.
HANDLE NameReportFile(ReportFileState* state, HANDLE temporary) {
  ReportName(state->folder, 1, g_other_name);
  if (Rename(temporary, g_other_name)) {
    state->stage.store(ReportFileState::kNamed);
    return temporary;
  }
  HANDLE existing = OpenPath(g_other_name, kAppend, kOpen, kNotDirectory, FILE_SHARE_READ | FILE_SHARE_WRITE);
  state->file.store(existing);
  if (existing != nullptr) state->stage.store(ReportFileState::kNamed);
  Delete(temporary);
  g_close(temporary);
  return existing;
}

}  // namespace

bool LoadNativeFileCalls() noexcept {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  g_create_file = FindFunction<CreateFileCall>(ntdll, "NtCreateFile");
  g_write_file = FindFunction<WriteFileCall>(ntdll, "NtWriteFile");
  g_set_information = FindFunction<SetInformationCall>(ntdll, "NtSetInformationFile");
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

void BeginReportFileState(ReportFileState* state, const wchar_t* native_folder, bool in_report_folder,
                          unsigned long count) noexcept {
  if (state == nullptr) return;
  state->file.store(nullptr);
  state->stage.store(ReportFileState::kNone);
  state->rotation_steps.store(0);
  // The state's own folder (a new report into the same folder) is kept as it is.
  if (native_folder != state->folder) {
    state->folder[0] = 0;
    if (native_folder != nullptr && Length(native_folder) < kNativePathChars) {
      std::memcpy(state->folder, native_folder, (Length(native_folder) + 1) * sizeof(wchar_t));
    }
  }
  state->in_report_folder = in_report_folder;
  state->count = count < 1 ? 1 : count;
}

HANDLE OpenReportFile(ReportFileState* state) noexcept {
  if (!Loaded() || state == nullptr || state->folder[0] == 0) return nullptr;
  // A writer that died left its file: finish what it began.
  if (HANDLE left = state->file.load()) {
    if (state->stage.load() == ReportFileState::kNamed) return left;
    FinishRotation(state);
    return NameReportFile(state, left);
  }
  if (!state->in_report_folder) {
    ReportName(state->folder, 1, g_name);
    HANDLE file = OpenPath(g_name, kAppend, kCreate, kNotDirectory, FILE_SHARE_READ | FILE_SHARE_WRITE);
    state->file.store(file);
    if (file != nullptr) state->stage.store(ReportFileState::kNamed);
    return file;
  }
  // Shared for deletion too: a writer that died before it published the file must not keep the
  // emergency report from making it anew.
  Join(state->folder, kTemporaryName, g_name);
  HANDLE temporary = OpenPath(g_name, kAppend | DELETE, kOverwriteIf, kNotDirectory, kShareAll);
  if (temporary == nullptr) {
    // Nothing moved: the older reports stay as they were, and the text goes after Log1.log's
    // (made when missing) rather than nowhere.
    ReportName(state->folder, 1, g_name);
    HANDLE file = OpenPath(g_name, kAppend, kOpenIf, kNotDirectory, FILE_SHARE_READ | FILE_SHARE_WRITE);
    state->file.store(file);
    if (file != nullptr) state->stage.store(ReportFileState::kNamed);
    return file;
  }
  state->file.store(temporary);
  state->stage.store(ReportFileState::kTemporary);
  FinishRotation(state);
  return NameReportFile(state, temporary);
}

bool AppendToReportFile(HANDLE file, const char* text, std::size_t length) noexcept {
  if (!Loaded() || file == nullptr || text == nullptr) return false;
  IO_STATUS_BLOCK status;
  std::memset(&status, 0, sizeof status);
  return g_write_file(file, nullptr, nullptr, nullptr, &status, text, static_cast<ULONG>(length), nullptr, nullptr) >= 0;
}

void CloseReportFile(HANDLE file) noexcept {
  if (Loaded() && file != nullptr) g_close(file);
}
