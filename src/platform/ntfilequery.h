// The structures and constants of the native queries behind directory stamps, volume identity
// and file identity (NtQueryFullAttributesFile, NtQueryVolumeInformationFile,
// NtQueryInformationFile), as the system's headers for drivers declare them (the headers for
// programs do not).
#pragma once

#include <windows.h>

#include <cstddef>

namespace ntfilequery {

struct CountedWideText {  // UNICODE_STRING
  USHORT length;          // in bytes, without a terminator
  USHORT maximum_length;
  wchar_t* buffer;
};
struct QueryAttributes {  // OBJECT_ATTRIBUTES
  ULONG length;
  HANDLE root_directory;
  CountedWideText* object_name;
  ULONG attributes;
  void* security_descriptor;
  void* security_quality_of_service;
};
struct OpenFileInformation {  // FILE_NETWORK_OPEN_INFORMATION
  LARGE_INTEGER creation_time;
  LARGE_INTEGER last_access_time;
  LARGE_INTEGER last_write_time;
  LARGE_INTEGER change_time;
  LARGE_INTEGER allocation_size;
  LARGE_INTEGER end_of_file;
  ULONG file_attributes;
};
constexpr ULONG kCaseInsensitive = 0x40;  // OBJ_CASE_INSENSITIVE

// What the system says of the device behind an open file (FILE_FS_DEVICE_INFORMATION).
struct DeviceInformation {
  ULONG device_type;
  ULONG characteristics;
};
struct IoStatus {  // IO_STATUS_BLOCK
  LONG status;
  ULONG_PTR information;
};
constexpr ULONG kDeviceInformationClass = 4;  // FileFsDeviceInformation
constexpr ULONG kRemovableMedia = 0x1;        // FILE_REMOVABLE_MEDIA
constexpr ULONG kRemoteDevice = 0x10;         // FILE_REMOTE_DEVICE
constexpr ULONG kNetworkDevice = 0x12;        // FILE_DEVICE_NETWORK
constexpr ULONG kNetworkFileSystem = 0x14;    // FILE_DEVICE_NETWORK_FILE_SYSTEM

using QueryFullAttributes = LONG WINAPI(QueryAttributes* attributes, OpenFileInformation* information);
using QueryVolumeInformation = LONG WINAPI(HANDLE file, IoStatus* status, void* information, ULONG length,
                                           ULONG type);

}  // namespace ntfilequery

// The directory reader's: the file ID of an open file by NtQueryInformationFile, and the records
// GetFileInformationByHandleEx lists a directory in (FILE_ID_BOTH_DIR_INFO, spelt out here with
// its layout checked, since the reader walks the buffer by offsets).
namespace ntfilequery {

constexpr ULONG kInternalInformationClass = 6;  // FileInternalInformation

struct IdBothDirectoryInformation {
  ULONG next_entry_offset;
  ULONG file_index;
  LARGE_INTEGER creation_time;
  LARGE_INTEGER last_access_time;
  LARGE_INTEGER last_write_time;
  LARGE_INTEGER change_time;
  LARGE_INTEGER end_of_file;
  LARGE_INTEGER allocation_size;
  ULONG file_attributes;
  ULONG file_name_length;  // in bytes
  ULONG ea_size;
  CCHAR short_name_length;  // in bytes
  WCHAR short_name[12];
  LARGE_INTEGER file_id;
  WCHAR file_name[1];
};
static_assert(offsetof(IdBothDirectoryInformation, file_id) == 96, "FILE_ID_BOTH_DIR_INFO's layout");
static_assert(offsetof(IdBothDirectoryInformation, file_name) == 104, "FILE_ID_BOTH_DIR_INFO's layout");

}  // namespace ntfilequery
