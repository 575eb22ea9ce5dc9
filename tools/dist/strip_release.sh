#!/usr/bin/env bash
# The DLL as it ships, from the linked one: stripped, with its symbols split into
# watchfolders.dll.debug beside it. objcopy writes the current time into the PE header of every
# image it makes unless SOURCE_DATE_EPOCH says otherwise; both are given the linked DLL's own
# time stamp, so that the built, the stripped and the symbol image carry one stamp (a crash
# report's mini-dump names it, and the symbolizer checks it), however far apart the link and the
# strip ran.
#   strip_release.sh OBJCOPY LINKED_DLL OUTPUT_FOLDER
set -euo pipefail
OBJCOPY=$1
LINKED=$2
OUT=$3

# The 32-bit little-endian number at a byte offset of a file.
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
PE_HEADER=$(u32 "$LINKED" 60)
STAMP=$(u32 "$LINKED" $((PE_HEADER + 8)))

mkdir -p "$OUT"
cd "$OUT"
export SOURCE_DATE_EPOCH=$STAMP
"$OBJCOPY" --only-keep-debug "$LINKED" watchfolders.dll.debug
"$OBJCOPY" --strip-all --add-gnu-debuglink=watchfolders.dll.debug "$LINKED" watchfolders.dll
