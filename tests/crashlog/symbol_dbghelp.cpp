// A stand-in "dbghelp.dll" whose symbol look-up answers every address with one symbol, "Nearest",
// of the size and at the displacement the environment variable WF_SYMBOL_ANSWER gives
// ("<size> <displacement>", in hexadecimal): the answers debug-help gives from an export, a
// public symbol or a function's own record. It has no line look-up.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// The 32-bit IMAGEHLP_SYMBOL (dbghelp.h would declare the function as imported).
struct Symbol {
  DWORD SizeOfStruct;
  DWORD Address;
  DWORD Size;
  DWORD Flags;
  DWORD MaxNameLength;
  char Name[1];
};

}  // namespace

extern "C" __declspec(dllexport) BOOL WINAPI SymGetSymFromAddr(HANDLE, DWORD address, DWORD* displacement,
                                                               Symbol* symbol) {
  char answer[64] = {};
  unsigned long size = 0;
  unsigned long offset = 0;
  if (GetEnvironmentVariableA("WF_SYMBOL_ANSWER", answer, sizeof answer) == 0 ||
      std::sscanf(answer, "%lx %lx", &size, &offset) != 2 || symbol == nullptr || symbol->MaxNameLength < 8) {
    return FALSE;
  }
  symbol->Address = address - offset;
  symbol->Size = size;
  symbol->Flags = 0;
  std::strcpy(symbol->Name, "Nearest");
  if (displacement != nullptr) *displacement = offset;
  return TRUE;
}
