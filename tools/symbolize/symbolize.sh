#!/usr/bin/env bash
# Fills in function, source file and line for the plug-in's frames of a crash report and prints
# the report with nothing else changed: the stack lines from their Section:Offset, the emergency
# report's "address module+offset" lines from their offset.
#   symbolize.sh REPORT SYMBOLS
# SYMBOLS: the DLL with its PDB beside it (a release folder's, or a build tree's), the PDB with
# its DLL beside it, or a folder: a release folder, or a symbol store (as a release's symbols/
# folder lays it out, possibly holding several releases), where the DLL that crashed is looked up.
# The frames resolved are those of the module named like the DLL.
#
# Symbols that do not belong to the DLL that crashed are refused (exit 1, nothing printed). What
# ties them, report by report (a report file may hold several):
#   - the PDB is the DLL's: its GUID and age are those of the DLL's CodeView record;
#   - the size: the module's size in the report's module list is the size of the DLL as it
#     ships, or as linked (a build tree's);
#   - the layout: for every frame, its address less the module's base address is the address of
#     its section in the DLL, plus its offset, and lies inside that section;
#   - the time stamp and the CodeView record: where the mini-dump written with the report lies
#     beside it (log1.dmp, which is Log1.log's: each crash replaces it) and lists the module at
#     the same base and size, its PE time stamp must be the DLL's, and its GUID and age, where
#     the dump has them (Windows writes them; Wine does not), the DLL's.
set -euo pipefail

REPORT=${1:-}
SYMBOLS=${2:-}
if [ -z "$REPORT" ] || [ -z "$SYMBOLS" ] || [ $# -ne 2 ]; then
    echo "usage: symbolize.sh REPORT SYMBOLS" >&2
    exit 2
fi
KEYS="$(dirname "$0")/../dist/symbol_store_keys.sh"
refuse() { echo "symbolize: refused: $*" >&2; exit 1; }
[ -f "$REPORT" ] || { echo "symbolize: no report at $REPORT" >&2; exit 2; }
[ -e "$SYMBOLS" ] || { echo "symbolize: no symbols at $SYMBOLS" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Little-endian unsigned 32-bit word of a file at a byte offset.
word_at() { od -An -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }

# The mini-dump beside the report, when the report is Log1.log: its modules as
# "base size time-stamp GUIDage" (the last empty where the dump has no CodeView record).
dump_modules() {
    local dump
    dump="$(dirname "$REPORT")/log1.dmp"
    [ "$(basename "$REPORT" | tr '[:upper:]' '[:lower:]')" = log1.log ] && [ -f "$dump" ] || return 0
    [ "$(head -c 4 "$dump")" = MDMP ] || return 0
    local streams directory i stream count m at cv_size cv_at id
    streams=$(word_at "$dump" 8)
    directory=$(word_at "$dump" 12)
    for ((i = 0; i < streams && i < 64; i++)); do
        [ "$(word_at "$dump" $((directory + 12 * i)))" = 4 ] || continue  # ModuleListStream
        stream=$(word_at "$dump" $((directory + 12 * i + 8)))
        count=$(word_at "$dump" "$stream")
        for ((m = 0; m < count && m < 1024; m++)); do
            at=$((stream + 4 + 108 * m))
            cv_size=$(word_at "$dump" $((at + 76)))
            cv_at=$(word_at "$dump" $((at + 80)))
            id=""
            if [ "$cv_size" -ge 24 ] && [ "$(dd if="$dump" bs=1 skip="$cv_at" count=4 2>/dev/null)" = RSDS ]; then
                # As a symbol store keys it: the GUID's first three fields as numbers, then its
                # eight bytes, then the age.
                id=$(printf '%08X%04X%04X' "$(word_at "$dump" $((cv_at + 4)))" \
                    "$(od -An -tu2 -j $((cv_at + 8)) -N 2 "$dump" | tr -d ' ')" \
                    "$(od -An -tu2 -j $((cv_at + 10)) -N 2 "$dump" | tr -d ' ')")
                id+=$(od -An -tx1 -j $((cv_at + 12)) -N 8 "$dump" | tr -d ' \n' | tr '[:lower:]' '[:upper:]')
                id+=$(printf '%X' "$(word_at "$dump" $((cv_at + 20)))")
            fi
            echo "$(word_at "$dump" "$at") $(word_at "$dump" $((at + 8))) $(word_at "$dump" $((at + 16))) $id"
        done
        return 0
    done
}

# The report's own lines; each report's module entry for the DLL ("module report size base"); the
# plug-in's stack lines ("frame line-number report frame-index section offset address") and
# emergency lines ("raw line-number report frame-index offset address").
tr -d '\r' <"$REPORT" >"$WORK/report"
find_frames() {
    awk -v module="$1" '
        function lower(s) { return tolower(s) }
        /^\[Version: / { ++report; frame = -1; raw = -1; next }
        /^\[Modules\]/ { in_modules = 1; next }
        /^\[/ { in_modules = 0 }
        /^$/ { in_modules = 0; frame = -1; raw = -1 }
        in_modules && NF >= 5 && $4 ~ /^[0-9A-F]+$/ && length($4) == 8 {
            path = $0
            sub(/^([^ ]+ +){4}/, "", path)
            sub(/ \([^()]*\)$/, "", path)
            n = split(path, parts, /[\\\/]/)
            if (lower(parts[n]) == lower(module)) print "module", report, $3, $4
            next
        }
        /^Address +Section:Offset +ModuleName/ { frame = 0; next }
        frame >= 0 && $1 ~ /^[0-9A-F]+$/ && length($1) == 8 && $2 ~ /^[0-9A-F]+:[0-9A-F]+$/ {
            if (lower($3) == lower(module)) {
                split($2, place, ":")
                print "frame", NR, report, frame, place[1], place[2], $1
            }
            ++frame
        }
        /^Thread Callstack \(raw, / { raw = 0; next }
        /^Exception Module: / && NF == 4 {
            split($4, at, "+")
            if (lower(at[1]) == lower(module) && at[2] ~ /^[0-9A-F]+$/) print "raw", NR, report, 0, at[2], $3
            next
        }
        raw >= 0 && NF == 2 && $1 ~ /^[0-9A-F]+$/ && length($1) == 8 {
            split($2, at, "+")
            if (lower(at[1]) == lower(module) && at[2] ~ /^[0-9A-F]+$/) print "raw", NR, report, raw, at[2], $1
            ++raw
        }
    ' "$WORK/report"
}

# The candidate DLLs: the one named, the one beside a PDB, or those a folder holds.
declare -a CANDIDATES=()
if [ -d "$SYMBOLS" ]; then
    # A release folder's own DLL; else the DLLs of a store.
    for dll in "$SYMBOLS"/*.dll; do
        [ -f "$dll" ] && CANDIDATES+=("$dll")
    done
    if [ ${#CANDIDATES[@]} -eq 0 ]; then
        for dll in "$SYMBOLS"/*.dll/*/*.dll "$SYMBOLS"/symbols/*.dll/*/*.dll; do
            [ -f "$dll" ] && CANDIDATES+=("$dll")
        done
    fi
    [ ${#CANDIDATES[@]} -gt 0 ] || refuse "no DLL in $SYMBOLS"
elif [[ ${SYMBOLS,,} == *.pdb ]]; then
    for dll in "${SYMBOLS%.*}".dll "${SYMBOLS%.*}".DLL; do
        [ -f "$dll" ] && CANDIDATES+=("$dll") && break
    done
    [ ${#CANDIDATES[@]} -gt 0 ] || refuse "no DLL beside $SYMBOLS"
else
    CANDIDATES=("$SYMBOLS")
fi

# The PDB of a DLL: the one named, else beside the DLL, else in the store the DLL stands in.
PDB_GIVEN=""
[[ ${SYMBOLS,,} == *.pdb ]] && [ -f "$SYMBOLS" ] && PDB_GIVEN=$SYMBOLS
pdb_of() {
    local dll=$1 name=$2 key=$3 folder
    folder=$(dirname "$dll")
    for pdb in "$PDB_GIVEN" "$folder/$name" "$folder/../../${name}/$key/$name"; do
        [ -n "$pdb" ] && [ -f "$pdb" ] && { echo "$pdb"; return 0; }
    done
    return 0
}

DUMP=$(dump_modules)
chosen=""
reasons=()
for dll in "${CANDIDATES[@]}"; do
    MODULE=$(basename "$dll")
    find_frames "$MODULE" >"$WORK/found"
    if ! grep -q '^\(frame\|raw\) ' "$WORK/found"; then
        reasons+=("no frame of $MODULE in the report")
        continue
    fi
    if ! read -r KEY PDB_KEY PDB_NAME < <(bash "$KEYS" "$dll" 2>/dev/null); then
        reasons+=("$dll is no 32-bit image with a CodeView record")
        continue
    fi
    PDB=$(pdb_of "$dll" "$PDB_NAME" "$PDB_KEY")
    if [ -z "$PDB" ]; then
        reasons+=("no $PDB_NAME for $dll")
        continue
    fi
    summary=$(llvm-pdbutil dump --summary "$PDB" 2>/dev/null) || { reasons+=("$PDB is not a PDB"); continue; }
    guid=$(sed -n 's/^ *GUID: {\([0-9A-F-]*\)}.*/\1/p' <<<"$summary" | tr -d -)
    age=$(sed -n 's/^ *Age: \([0-9]*\).*/\1/p' <<<"$summary")
    if [ "$guid$(printf %X "${age:-0}")" != "$PDB_KEY" ]; then
        reasons+=("$PDB is not the PDB of $dll (GUID and age ${guid:-none} ${age:-none}, the DLL's $PDB_KEY)")
        continue
    fi
    # The size of the DLL as it ships, and as linked (the same unless debugging sections remain).
    llvm-objcopy --strip-debug "$dll" "$WORK/shipped" 2>/dev/null || { reasons+=("$dll cannot be read"); continue; }
    read -r SHIPPED_KEY _ < <(bash "$KEYS" "$WORK/shipped")
    STAMP_HEX=${KEY:0:8}
    SIZES=" $((16#${KEY:8})) $((16#${SHIPPED_KEY:8})) "
    mismatch=""
    last_report=$(awk '$1 == "module" {last = $2} END {print last}' "$WORK/found")
    while read -r kind report size base; do
        [ -n "$mismatch" ] || [[ $SIZES == *" $size "* ]] ||
            mismatch="$MODULE in the report is $size bytes; $dll is $((16#${SHIPPED_KEY:8})) bytes as it ships, $((16#${KEY:8})) as linked"
        # The dump is the last crash's: a report file may still hold earlier ones before it.
        [ -n "$DUMP" ] && [ "$report" = "$last_report" ] || continue
        while read -r dump_base dump_size dump_stamp dump_id; do
            [ "$dump_base" = $((16#$base)) ] && [ "$dump_size" = "$size" ] || continue
            [ -n "$mismatch" ] || [ "$(printf %08X "$dump_stamp")" = "$STAMP_HEX" ] ||
                mismatch="the mini-dump gives $MODULE the time stamp $(printf %08X "$dump_stamp"); $dll has $STAMP_HEX"
            [ -n "$mismatch" ] || [ -z "$dump_id" ] || [ "$dump_id" = "$PDB_KEY" ] ||
                mismatch="the mini-dump gives $MODULE the CodeView record $dump_id; $dll has $PDB_KEY"
        done <<<"$DUMP"
    done < <(grep '^module ' "$WORK/found")
    if [ -n "$mismatch" ]; then
        reasons+=("$mismatch")
        continue
    fi
    chosen=$dll
    break
done
if [ -z "$chosen" ]; then
    if [ ${#CANDIDATES[@]} -eq 1 ] && [[ ${reasons[0]} == "no frame of "* ]]; then
        echo "symbolize: ${reasons[0]}" >&2
        cat "$REPORT"
        exit 0
    fi
    refuse "$(printf '%s; ' "${reasons[@]}" | sed 's/; $//')"
fi

# The DLL and its PDB side by side, where the symbolizer looks for the PDB.
mkdir "$WORK/image"
ln -s "$(realpath "$chosen")" "$WORK/image/$MODULE"
ln -s "$(realpath "$PDB")" "$WORK/image/$PDB_NAME"
IMAGE_BASE=$(llvm-readobj --file-headers "$chosen" | awk '$1 == "ImageBase:" {print $2}')
IMAGE_BASE=$((IMAGE_BASE))
# "index address size" of each section, the index counted from 1 as the report counts them.
llvm-readobj --sections "$chosen" | awk '
    $1 == "Number:" { n = $2 }
    $1 == "VirtualSize:" { size = $2 }
    $1 == "VirtualAddress:" { address = $2 }
    $1 == "RawDataSize:" { print n, address, size, $2 }
' | while read -r n address size raw; do
    echo "$n $((address)) $((size > raw ? size : raw))"
done >"$WORK/sections"

declare -A REPORT_BASE
while read -r kind report size base; do
    REPORT_BASE[$report]=$((16#$base))
done < <(grep '^module ' "$WORK/found")

: >"$WORK/addresses"
: >"$WORK/lines"
while read -r kind line report frame first second third; do
    if [ "$kind" = frame ] || [ -n "${REPORT_BASE[$report]:-}" ]; then
        [ -n "${REPORT_BASE[$report]:-}" ] || refuse "report $report of $REPORT lists no $MODULE among its modules"
        base=${REPORT_BASE[$report]}
    else
        # An emergency report lists no modules: the line's own offset places it, inside one of
        # the DLL's sections, and only one DLL may be in question.
        [ ${#CANDIDATES[@]} -eq 1 ] ||
            refuse "report $report of $REPORT lists no module sizes to choose among the DLLs of $SYMBOLS: give one release's folder"
        awk -v at=$((16#$first)) '$2 <= at && at < $2 + $3 {found = 1} END {exit !found}' "$WORK/sections" ||
            refuse "frame $second: $MODULE+$first lies in no section of $chosen"
        base=$((16#$second - 16#$first))
    fi
    if [ "$kind" = frame ]; then
        section=$((16#$first))
        offset=$((16#$second))
        address=$((16#$third))
        read -r section_rva extent < <(awk -v s="$section" '$1 == s {print $2, $3}' "$WORK/sections") ||
            refuse "frame $third: $chosen has no section $first"
        [ "$offset" -le "$extent" ] || refuse "frame $third: offset $second is beyond section $first of $chosen"
        [ $((address - base)) -eq $((section_rva + offset)) ] ||
            refuse "frame $third: section $first lies elsewhere in $chosen"
        relative=$((section_rva + offset))
    else
        relative=$((16#$first))
        address=$((16#$second))
        [ $((address - base)) -eq "$relative" ] || refuse "frame $second: $MODULE+$first does not lie at the module's base"
    fi
    # A frame below the first is a return address: its call is the byte before.
    printf '0x%X\n' $((IMAGE_BASE + relative - (frame > 0 ? 1 : 0))) >>"$WORK/addresses"
    echo "$kind $line" >>"$WORK/lines"
done < <(grep '^\(frame\|raw\) ' "$WORK/found")

# One block per address: the innermost function, then file:line:column, then each function it was
# inlined into with the line of that call, the outermost last; the name demangled without
# parameters, as the report names functions. The report names the outermost, the function whose
# code the address is in, with its line (debug-help knows nothing of inlining): so does this.
llvm-symbolizer --obj="$WORK/image/$MODULE" --functions=short --demangle <"$WORK/addresses" >"$WORK/raw"
awk 'BEGIN { RS = ""; FS = "\n" } { print $(NF - 1) "\t" $NF }' "$WORK/raw" >"$WORK/names"
paste "$WORK/lines" "$WORK/names" >"$WORK/resolved"

awk -v module="$MODULE" -F '\t' '
    FNR == NR {
        split($1, what, " ")
        kind[what[2]] = what[1]
        function_name[what[2]] = $2
        where[what[2]] = $3
        next
    }
    {
        end = sub(/\r$/, "") ? "\r" : ""
        if (!(FNR in function_name) || function_name[FNR] == "??") { print $0 end; next }
        file = where[FNR]
        n = split(file, part, ":")
        line = n >= 3 ? part[n - 1] : 0
        file = n >= 3 ? substr(file, 1, length(file) - length(part[n - 1]) - length(part[n]) - 2) : file
        sub(/^\/watchfolders\//, "", file)
        if (line !~ /^[0-9]+$/) line = 0
        if (file == "??" || file == "") file = "Unknown"
        if (kind[FNR] == "raw") { printf "%s | %s | %s(%s)%s\n", $0, function_name[FNR], file, line, end; next }
        width = length(module) > 20 ? length(module) : 20
        printf "%s%s | %s(%s)%s\n", substr($0, 1, 40 + width), function_name[FNR], file, line, end
    }
' "$WORK/resolved" "$REPORT" >"$WORK/out"
cat "$WORK/out"
echo "symbolize: $(wc -l <"$WORK/lines") frames of $MODULE resolved with $chosen and $PDB" >&2
