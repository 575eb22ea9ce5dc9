#include "scan/scanlog.h"

#include <cstdio>
#include <cstring>

#include "text/mbtext.h"

bool FlattenPath(const char* source, char* destination) {
  if (!source || !destination) return false;
  // Byte by byte on purpose: the stems of existing logs were made this way.
  std::size_t i = 0;
  for (; source[i]; ++i) {
    const char c = source[i];
    destination[i] = (c == '\\' || c == ':') ? '_' : c;
  }
  destination[i] = '\0';
  return true;
}

bool FormSeparatorLogKind(const char* folder, char* kind, std::size_t size) {
  if (!folder || !*folder || !kind || size == 0) return false;
  std::size_t length = 0;
  const auto put = [&](char c) {
    if (length + 1 >= size) return false;
    kind[length++] = c;
    return true;
  };
  // Byte by byte, as the stem is flattened.
  for (const char* p = folder; *p; ++p) {
    if ((*p == ':' && !put('c')) || (*p == '\\' && !put('d')) || (*p == '_' && !put('u'))) return false;
  }
  if ((!EndsWithBackslash(folder) && !put('d')) || !put('.')) return false;
  kind[length] = '\0';
  return true;
}

bool FormScanLogNames(const char* folder, const char* log_prefix, ScanLogNames* names,
                      const char* log_kind) {
  // An empty folder would become "\", the top of the current drive: never scan that instead.
  if (!folder || !*folder || !names) return false;
  if (!log_prefix) log_prefix = "";
  if (!log_kind) log_kind = "";
  const std::size_t folder_length = std::strlen(folder);
  const bool add_backslash = !EndsWithBackslash(folder);
  const std::size_t with_backslash = folder_length + (add_backslash ? 1 : 0);
  if (with_backslash >= ScanLogNames::kStemSize) return false;
  // "scan2.log" is as long as the longest of the names; all must fit.
  const std::size_t prefix_length = std::strlen(log_prefix);
  if (prefix_length + with_backslash + std::strlen(log_kind) + std::strlen("scan2.log") >=
      ScanLogNames::kFileNameSize) {
    return false;
  }

  ScanLogNames formed;
  std::memcpy(formed.folder, folder, folder_length);
  if (add_backslash) formed.folder[folder_length] = '\\';
  formed.folder[with_backslash] = '\0';
  FlattenPath(formed.folder, formed.stem);
  std::snprintf(formed.log, sizeof formed.log, "%s%s%sscan.log", log_prefix, formed.stem, log_kind);
  std::snprintf(formed.previous, sizeof formed.previous, "%s%s%sscan2.log", log_prefix, formed.stem, log_kind);
  std::snprintf(formed.fresh, sizeof formed.fresh, "%s%s%sscan.new", log_prefix, formed.stem, log_kind);
  std::snprintf(formed.done, sizeof formed.done, "%s%s%sscan.done", log_prefix, formed.stem, log_kind);
  std::snprintf(formed.skipped, sizeof formed.skipped, "%s%s%sscan.skip", log_prefix, formed.stem, log_kind);
  *names = formed;
  return true;
}
