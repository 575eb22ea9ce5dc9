#!/usr/bin/env bash
# The DLL as it ships, from the linked one: without the DWARF sections that GCC's static
# libraries bring into it (the DLL's own debugging information is in its PDB), with its PDB
# beside it, and both laid out as a symbol store, where a debugger given "srv*<folder>" finds
# them for a mini-dump:
#   symbols/watchfolders.dll/<TimeDateStamp %08X><SizeOfImage %x>/watchfolders.dll
#   symbols/watchfolders.pdb/<GUID><age %X>/watchfolders.pdb
# objcopy keeps the PE time stamp and the CodeView record (GUID and age) that tie DLL and PDB.
#   strip_release.sh OBJCOPY LINKED_DLL OUTPUT_FOLDER
# The PDB is the linker's, beside LINKED_DLL with the extension .pdb.
set -euo pipefail
OBJCOPY=$1
LINKED=$2
OUT=$3
PDB=${LINKED%.dll}.pdb
[ -f "$PDB" ] || { echo "strip_release: no PDB beside $LINKED" >&2; exit 1; }

rm -rf "$OUT"
mkdir -p "$OUT"
"$OBJCOPY" --strip-debug "$LINKED" "$OUT/watchfolders.dll"
cp "$PDB" "$OUT/watchfolders.pdb"
read -r DLL_KEY PDB_KEY PDB_NAME < <(bash "$(dirname "$0")/symbol_store_keys.sh" "$OUT/watchfolders.dll")
[ "$PDB_NAME" = watchfolders.pdb ] || { echo "strip_release: the DLL names its PDB $PDB_NAME" >&2; exit 1; }
mkdir -p "$OUT/symbols/watchfolders.dll/$DLL_KEY" "$OUT/symbols/watchfolders.pdb/$PDB_KEY"
cp "$OUT/watchfolders.dll" "$OUT/symbols/watchfolders.dll/$DLL_KEY/"
cp "$OUT/watchfolders.pdb" "$OUT/symbols/watchfolders.pdb/$PDB_KEY/"
