#include "platform/directoryreader.h"

#include <cstring>
#include <new>

#include "platform/ntfilequery.h"

namespace {

using namespace ntfilequery;

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::uint64_t TimeOf(const LARGE_INTEGER& time) { return static_cast<std::uint64_t>(time.QuadPart); }

}  // namespace

DirectoryReader::DirectoryReader() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  query_information_ = FindFunction<QueryInformation>(ntdll, "NtQueryInformationFile");
}

bool DirectoryReader::ReadStamp(DirectoryStamp* stamp) const {
  FILE_BASIC_INFO basic;
  std::memset(&basic, 0, sizeof basic);
  if (!GetFileInformationByHandleEx(directory_.Get(), FileBasicInfo, &basic, sizeof basic)) return false;
  if (!(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  stamp->write_time = TimeOf(basic.LastWriteTime);
  stamp->change_time = TimeOf(basic.ChangeTime);
  return true;
}

bool DirectoryReader::Open(const wchar_t* path) {
  directory_.Close();
  stamp_before_ = DirectoryStamp();
  dot_identity_ = 0;
  next_offset_ = kNone;
  started_ = ended_ = failed_ = false;
  if (!query_information_ || !path) return false;
  if (!buffer_) {
    buffer_.reset(new (std::nothrow) unsigned char[kBufferSize]);
    if (!buffer_) return false;
  }
  // Listing needs no more than the right to list; sharing everything keeps the reader out of
  // every other program's way.
  directory_.Reset(CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!directory_.IsOpen()) return false;
  if (!ReadStamp(&stamp_before_)) {
    directory_.Close();
    return false;
  }
  return true;
}

FileIdentity DirectoryReader::Identity(FileIdentity expected) {
  // The "." entry stands for the directory listed; one that names another file, or none, leaves
  // the answer to the handle.
  if (IsKnownIdentity(expected) && dot_identity_ == expected) return expected;
  IoStatus status = {};
  LARGE_INTEGER id = {};
  if (!directory_.IsOpen() ||
      query_information_(directory_.Get(), &status, &id, sizeof id, kInternalInformationClass) < 0) {
    return 0;
  }
  return static_cast<FileIdentity>(id.QuadPart);
}

bool DirectoryReader::Fill() {
  // The first call starts the listing from its beginning, each later one goes on from where the
  // one before stopped.
  const bool first = !started_;
  started_ = true;
  if (GetFileInformationByHandleEx(directory_.Get(), first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                   buffer_.get(), static_cast<DWORD>(kBufferSize))) {
    next_offset_ = 0;
    return true;
  }
  const DWORD error = GetLastError();
  // The top of a drive has no "." or "..": an empty one lists nothing at all.
  if (error == ERROR_NO_MORE_FILES || (first && error == ERROR_FILE_NOT_FOUND)) {
    ended_ = true;
  } else {
    ended_ = failed_ = true;
  }
  return false;
}

bool DirectoryReader::Next(DirectoryEntry* entry) {
  if (!directory_.IsOpen() || ended_) return false;
  if (next_offset_ == kNone && !Fill()) return false;
  // A record that would reach past the buffer is none the system wrote: the listing failed.
  if (next_offset_ + offsetof(IdBothDirectoryInformation, file_name) > kBufferSize) {
    ended_ = failed_ = true;
    return false;
  }
  const auto* record = reinterpret_cast<const IdBothDirectoryInformation*>(buffer_.get() + next_offset_);
  const std::size_t name_bytes = record->file_name_length;
  if (next_offset_ + offsetof(IdBothDirectoryInformation, file_name) + name_bytes > kBufferSize ||
      record->short_name_length < 0 || static_cast<std::size_t>(record->short_name_length) > sizeof record->short_name) {
    ended_ = failed_ = true;
    return false;
  }
  entry->name = record->file_name;
  entry->name_chars = name_bytes / sizeof(wchar_t);
  entry->short_name = record->short_name;
  entry->short_name_chars = static_cast<std::size_t>(record->short_name_length) / sizeof(wchar_t);
  entry->attributes = record->file_attributes;
  entry->id = static_cast<FileIdentity>(record->file_id.QuadPart);
  entry->stamp.write_time = TimeOf(record->last_write_time);
  entry->stamp.change_time = TimeOf(record->change_time);
  if (name_bytes == sizeof(wchar_t) && record->file_name[0] == L'.') dot_identity_ = entry->id;
  if (record->next_entry_offset == 0) {
    next_offset_ = kNone;
  } else {
    next_offset_ += record->next_entry_offset;
  }
  return true;
}

bool DirectoryReader::Finish() {
  DirectoryStamp after;
  const bool unchanged = directory_.IsOpen() && ReadStamp(&after) && after == stamp_before_;
  directory_.Close();
  return unchanged;
}
