#include "shellfolders/picturesfolder.h"

#include <cwchar>

#include "platform/directories.h"
#include "platform/pathtext.h"
#include "shellfolders/mediafolderplatform.h"
#include "shellfolders/shellconstants.h"
#include "shellfolders/shellpaths.h"
#include "text/bytestring.h"
#include "text/parsedpath.h"

const char kPlayerPreferencesKey[] = "Software\\Norvane\\Brisola\\12.0\\Preferences";
const char kPicturesPreferenceName[] = "PicturesPath";

namespace {

struct DefaultLocation {
  MediaFolderKind kind;
  const GUID* knownFolder;
  int csidl;
};

const DefaultLocation kDefaultLocations[] = {
    {MediaFolderKind::Music, &kFolderIdMusicLibrary, CSIDL_MYMUSIC},
    {MediaFolderKind::Videos, &kFolderIdVideosLibrary, CSIDL_MYVIDEO},
    {MediaFolderKind::Pictures, &kFolderIdPicturesLibrary, CSIDL_MYPICTURES},
};

// '*' or '?' anywhere but in a leading \\?\ can be no part of a folder's name. A '?' is also
// what the ANSI code page puts for a character it lacks, and Wine's shell resolves X\? to X\.
// (X itself): asking the shell would hand back a folder the preference never named.
bool HasWildcard(const wchar_t* text) {
  if (text[0] == L'\\' && text[1] == L'\\' && text[2] == L'?' && text[3] == L'\\') text += 4;
  for (; *text; ++text) {
    if (*text == L'*' || *text == L'?') return true;
  }
  return false;
}

// A candidate is usable when it resolves to a directory that exists or could be created.
bool IsUsableCandidate(const WideString& candidate) {
  if (HasWildcard(candidate.CStr())) return false;
  WideString resolved;
  if (ResolveFileSystemPath(candidate, resolved) != S_OK) return false;
  return EnsureFolderExists(resolved) == S_OK;
}

}  // namespace

HRESULT GetPicturesFolder(WideString& folder) {
  WideString candidate;
  if (GetMediaFolderPreference(kPicturesPreferenceName, MediaFolderKind::Pictures, candidate) !=
      S_OK) {
    return E_FAIL;
  }
  WideString resolved;
  if (ResolveFileSystemPath(candidate, resolved) != S_OK) return E_FAIL;
  folder.Swap(resolved);
  return S_OK;
}

HRESULT GetMediaFolderPreference(const char* name, MediaFolderKind kind, WideString& folder) {
  if (!name || !*name) return E_INVALIDARG;
  WideString candidate;
  if (ReadPlayerPreference(name, candidate) == S_OK && IsUsableCandidate(candidate)) {
    folder.Swap(candidate);
    return S_OK;
  }
  if (GetDefaultMediaFolder(kind, candidate) == S_OK && IsUsableCandidate(candidate)) {
    folder.Swap(candidate);
    return S_OK;
  }
  return E_FAIL;
}

HRESULT ReadPlayerPreference(const char* name, WideString& text) {
  // An empty name would read the default value of the preferences key itself.
  if (!name || !*name) return E_INVALIDARG;
  ByteString key_path;
  if (key_path.Format("%s\\%s", kPlayerPreferencesKey, name) < 0) return E_FAIL;
  // Read and kept in UTF-16: a folder named with a character the ANSI code page lacks would come
  // back from it as a look-alike ("Łukasz" as "Lukasz" under code page 1252), another folder.
  WideString wide_key;
  if (!AnsiToWide(key_path.CStr(), wide_key)) return E_FAIL;
  WideString value;
  if (GetMediaFolderPlatform().readRegistryStringW(HKEY_CURRENT_USER, wide_key.CStr(), L"", value) != ERROR_SUCCESS) {
    return E_FAIL;
  }
  text.Swap(value);
  return S_OK;
}

HRESULT GetDefaultMediaFolder(MediaFolderKind kind, WideString& folder) {
  for (const DefaultLocation& location : kDefaultLocations) {
    if (location.kind == kind) {
      return GetKnownFolderPath(*location.knownFolder, location.csidl, folder);
    }
  }
  return E_FAIL;
}

HRESULT EnsureFolderExists(const WideString& path) {
  if (HasWildcard(path.CStr())) return E_FAIL;
  ByteString text;
  if (!WideToAnsi(path.CStr(), text)) {
    // A folder the code page cannot spell is taken where it is (the refresh reaches it by its
    // short name), never made: the ANSI path would be a look-alike, another folder.
    const DWORD attributes = GetFileAttributesW(path.CStr());
    const wchar_t* const p = path.CStr();
    const bool fully_qualified = (p[0] && p[1] == L':' && p[2] == L'\\') || (p[0] == L'\\' && p[1] == L'\\');
    return fully_qualified && std::wcslen(p) < MAX_PATH && attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? S_OK
               : E_FAIL;
  }
  if (text.Length() >= MAX_PATH || !IsFullyQualified(text.CStr())) return E_FAIL;
  const ParsedPath parsed(text);
  if (DirectoryExists(parsed)) return S_OK;
  return CreateDirectoryPath(parsed) == S_OK ? S_OK : E_FAIL;
}
