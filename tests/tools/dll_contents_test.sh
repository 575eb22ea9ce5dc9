#!/usr/bin/env bash
# The shipped DLL read from the outside, with no Wine: a 32-bit PE that exports EventCallback alone,
# imports only system DLLs (ILFree not by name: it is looked up by ordinal at run time, so a
# shell32 that exports it by ordinal only still loads the DLL), carries no test code, and has a
# version resource with the release's version; keeps address-space layout randomisation and
# data execution prevention, and carries a CodeView record naming its PDB without a folder.
# Given its PDB, the DLL is checked as it ships: no debugging sections, the PDB's GUID and age
# its own, and both filed in the symbol store beside them under the keys a debugger looks for;
# given the linked DLL too, the shipped one carries its time stamp and CodeView record.
#   dll_contents_test.sh <watchfolders.dll> <version> [<watchfolders.pdb> [<linked watchfolders.dll>]]
set -uo pipefail
DLL=$1
VERSION=$2
PDB=${3:-}
LINKED=${4:-}
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$DLL" ] || fail "no DLL at $DLL"
HEADERS=$(i686-w64-mingw32-objdump -p "$DLL") || fail "objdump cannot read $DLL"

grep -q '^Magic[[:space:]]*010b' <<<"$HEADERS" || fail "not a 32-bit (PE32) image"

EXPORTS=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$HEADERS" | grep -E '^[[:space:]]+\[' | sed 's/^.*\] //')
[ "$EXPORTS" = "EventCallback" ] || fail "exports are not EventCallback alone: $(echo $EXPORTS)"

IMPORTED_DLLS=$(grep 'DLL Name:' <<<"$HEADERS" | awk '{print tolower($3)}' | sort -u | tr '\n' ' ')
for dll in $IMPORTED_DLLS; do
    case $dll in
        advapi32.dll|gdi32.dll|kernel32.dll|msvcrt.dll|ole32.dll|shell32.dll|user32.dll|version.dll) ;;
        *) fail "imports $dll, which is not a system DLL every Windows has (all: $IMPORTED_DLLS)" ;;
    esac
done
if grep -Eq '^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+ILFree$' <<<"$HEADERS"; then
    fail "imports ILFree by name"
fi

# Test hooks are named "...ForTesting" or "...Testing"; none may ship.
if strings -a "$DLL" | grep -i 'testing'; then
    fail "test code in the shipped DLL (the names above)"
fi
# The version resource's strings are UTF-16.
RESOURCE_STRINGS=$(strings -a -el "$DLL")
for expected in "$VERSION" watchfolders.dll FileVersion ProductVersion LegalCopyright; do
    grep -qx -- "$expected" <<<"$RESOURCE_STRINGS" || fail "no '$expected' in the version resource"
done
# DYNAMIC_BASE (0x40) and NX_COMPAT (0x100).
CHARACTERISTICS=$((16#$(awk '/^DllCharacteristics/ {print $2}' <<<"$HEADERS")))
[ $((CHARACTERISTICS & 0x140)) = $((0x140)) ] || fail "DllCharacteristics $(printf %X $CHARACTERISTICS) lacks ASLR or DEP"
KEYS="$(dirname "$0")/../../tools/dist/symbol_store_keys.sh"
read -r DLL_KEY PDB_KEY PDB_NAME < <(bash "$KEYS" "$DLL") || fail "no CodeView record in the debug directory"
[ "$PDB_NAME" = watchfolders.pdb ] || fail "the DLL names its PDB '$PDB_NAME', not watchfolders.pdb without a folder"

if [ -n "$PDB" ]; then
    SECTIONS=$(i686-w64-mingw32-objdump -h "$DLL" | awk '$1 ~ /^[0-9]+$/ {print $2}')
    grep -q '^\.debug' <<<"$SECTIONS" && fail "debugging information left in the stripped DLL"
    i686-w64-mingw32-objdump -f "$DLL" | grep -q HAS_SYMS && fail "a symbol table left in the stripped DLL"
    SUMMARY=$(llvm-pdbutil dump --summary "$PDB") || fail "llvm-pdbutil cannot read $PDB"
    GUID=$(sed -n 's/^ *GUID: {\([0-9A-F-]*\)}.*/\1/p' <<<"$SUMMARY" | tr -d -)
    AGE=$(sed -n 's/^ *Age: \([0-9]*\).*/\1/p' <<<"$SUMMARY")
    [ "$GUID$(printf %X "${AGE:-0}")" = "$PDB_KEY" ] || fail "the PDB has GUID and age $GUID $AGE, the DLL's record $PDB_KEY"
    STORE=$(dirname "$PDB")/symbols
    cmp -s "$DLL" "$STORE/watchfolders.dll/$DLL_KEY/watchfolders.dll" ||
        fail "the symbol store has no watchfolders.dll/$DLL_KEY/watchfolders.dll"
    cmp -s "$PDB" "$STORE/watchfolders.pdb/$PDB_KEY/watchfolders.pdb" ||
        fail "the symbol store has no watchfolders.pdb/$PDB_KEY/watchfolders.pdb"
    [ "$(find "$STORE" -type f | wc -l)" = 2 ] || fail "the symbol store holds more than the DLL and its PDB"
    if [ -n "$LINKED" ]; then
        read -r LINKED_KEY LINKED_PDB_KEY _ < <(bash "$KEYS" "$LINKED")
        [ "${LINKED_KEY:0:8}" = "${DLL_KEY:0:8}" ] || fail "the shipped DLL has the time stamp ${DLL_KEY:0:8}, the linked ${LINKED_KEY:0:8}"
        [ "$LINKED_PDB_KEY" = "$PDB_KEY" ] || fail "the shipped DLL has another CodeView record than the linked one"
    fi
    echo "stripped: $(stat -c %s "$DLL") bytes; symbol store keys $DLL_KEY and $PDB_KEY"
fi
echo "ok: exports EventCallback alone, imports $IMPORTED_DLLS, no test code, version $VERSION, ASLR and DEP"
