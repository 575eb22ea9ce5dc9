// One directory read through one handle: its stamp, its identity and its entries.
//
// A directory reached by path may be another one by the next call that names the path (a parent
// renamed, one moved in its place). Everything read here comes from the directory the handle was
// opened on, so the stamp, the identity and the listing belong together; the stamp is read
// before and again after the listing, and a listing during which the directory changed says so.
//
// Entries come in the system's own records (FILE_ID_BOTH_DIR_INFO), many per call from a 64 KB
// buffer the reader keeps, so a listing costs one open and a call per buffer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/directorystamp.h"
#include "platform/handles.h"

// A file's identity on its volume: the file system's file ID. 0 (and all ones, which some file
// systems give when their IDs do not fit 64 bits) is no identity at all.
using FileIdentity = std::uint64_t;
inline bool IsKnownIdentity(FileIdentity id) { return id != 0 && id != ~FileIdentity{0}; }

// One entry of a listing, valid until the next call on its reader. name and short_name are not
// terminated; short_name_chars is 0 when the entry has no short name.
struct DirectoryEntry {
  const wchar_t* name = nullptr;
  std::size_t name_chars = 0;
  const wchar_t* short_name = nullptr;
  std::size_t short_name_chars = 0;
  DWORD attributes = 0;
  FileIdentity id = 0;
  DirectoryStamp stamp;
};

class DirectoryReader {
 public:
  DirectoryReader();
  // Opens the directory at path (wide, fully qualified; links and junctions on the way are
  // followed) and reads its stamp. False when it cannot be opened or queried, or is no directory.
  bool Open(const wchar_t* path);
  const DirectoryStamp& StampBefore() const { return stamp_before_; }
  // The open directory's identity; 0 when it cannot be read. expected: the identity the caller
  // has for it (from its parent's listing), which the listing's own "." entry confirms at no cost;
  // otherwise the file ID is asked of the handle (NtQueryInformationFile, which unlike the
  // volume-wide queries costs no more than the stamp). Before Finish.
  FileIdentity Identity(FileIdentity expected = 0);
  // The next entry ("." and ".." included, as the file system lists them); false at the end, and
  // then Failed() tells a listing that stopped with an error from one that reached its end. The
  // top of a drive with nothing on it lists nothing and has not failed.
  bool Next(DirectoryEntry* entry);
  bool Failed() const { return failed_; }
  // After the whole listing: true when the directory's stamp reads as it did at Open, so that
  // nothing was added, removed or renamed in it meanwhile. Closes the handle.
  bool Finish();
  void Close() { directory_.Close(); }

 private:
  using QueryInformation = LONG WINAPI(HANDLE file, void* status, void* information, ULONG length,
                                       ULONG information_class);
  bool ReadStamp(DirectoryStamp* stamp) const;
  bool Fill();

  QueryInformation* query_information_ = nullptr;
  KernelHandle directory_;
  DirectoryStamp stamp_before_;
  FileIdentity dot_identity_ = 0;  // of the "." entry, when the listing gave one
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t next_offset_ = 0;  // of the next record in the buffer; kNone when it is used up
  bool started_ = false;
  bool ended_ = false;
  bool failed_ = false;
};
