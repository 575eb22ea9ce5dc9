#!/usr/bin/env bash
# The two keys under which a symbol store files a 32-bit image and its PDB, read from the image:
#   <TimeDateStamp %08X><SizeOfImage %x> <GUID><age %X> <PDB name>
# the GUID as Windows' tools print it (its first three fields as numbers, then eight bytes), from
# the CodeView (RSDS) record in the image's debug directory. Exit 1 for a file that is no 32-bit
# PE image or carries no such record.
#   symbol_store_keys.sh IMAGE
set -euo pipefail
IMAGE=$1
fail() { echo "symbol_store_keys: $IMAGE: $*" >&2; exit 1; }
[ -f "$IMAGE" ] || fail "no such file"
SIZE=$(stat -c %s "$IMAGE")

# Little-endian unsigned numbers at a byte offset, checked against the file's end.
number() {
    [ $(($2 + $3)) -le "$SIZE" ] || fail "truncated"
    od -An -tu"$3" -j "$2" -N "$3" "$IMAGE" | tr -d ' '
}
u16() { number "$1" "$2" 2; }
u32() { number "$1" "$2" 4; }

[ "$(head -c 2 "$IMAGE")" = MZ ] || fail "not a PE image"
PE=$(u32 "$IMAGE" 60)
[ "$(dd if="$IMAGE" bs=1 skip="$PE" count=4 2>/dev/null | od -An -tx1 | tr -d ' ')" = 50450000 ] || fail "not a PE image"
SECTIONS=$(u16 "$IMAGE" $((PE + 6)))
STAMP=$(u32 "$IMAGE" $((PE + 8)))
OPTIONAL=$((PE + 24))
[ "$(u16 "$IMAGE" "$OPTIONAL")" = $((0x10b)) ] || fail "not a 32-bit (PE32) image"
SECTION_TABLE=$((OPTIONAL + $(u16 "$IMAGE" $((PE + 20)))))
IMAGE_SIZE=$(u32 "$IMAGE" $((OPTIONAL + 56)))
DEBUG_RVA=$(u32 "$IMAGE" $((OPTIONAL + 96 + 6 * 8)))
DEBUG_SIZE=$(u32 "$IMAGE" $((OPTIONAL + 96 + 6 * 8 + 4)))
[ "$DEBUG_RVA" != 0 ] || fail "no debug directory"

# The file offset of a relative virtual address, through the section that holds it.
file_offset() {
    local i at address extent raw
    for ((i = 0; i < SECTIONS; i++)); do
        at=$((SECTION_TABLE + 40 * i))
        extent=$(u32 "$IMAGE" $((at + 8)))
        address=$(u32 "$IMAGE" $((at + 12)))
        raw=$(u32 "$IMAGE" $((at + 20)))
        if [ "$1" -ge "$address" ] && [ "$1" -lt $((address + extent)) ]; then
            echo $((raw + $1 - address))
            return 0
        fi
    done
    fail "address $1 lies in no section"
}

DEBUG=$(file_offset "$DEBUG_RVA")
for ((entry = 0; entry < DEBUG_SIZE / 28; entry++)); do
    at=$((DEBUG + 28 * entry))
    [ "$(u32 "$IMAGE" $((at + 12)))" = 2 ] || continue  # IMAGE_DEBUG_TYPE_CODEVIEW
    record=$(u32 "$IMAGE" $((at + 24)))
    length=$(u32 "$IMAGE" $((at + 16)))
    [ "$length" -gt 24 ] && [ "$(dd if="$IMAGE" bs=1 skip="$record" count=4 2>/dev/null)" = RSDS ] || continue
    GUID=$(printf '%08X%04X%04X' "$(u32 "$IMAGE" $((record + 4)))" "$(u16 "$IMAGE" $((record + 8)))" \
        "$(u16 "$IMAGE" $((record + 10)))")
    GUID+=$(od -An -tx1 -j $((record + 12)) -N 8 "$IMAGE" | tr -d ' \n' | tr '[:lower:]' '[:upper:]')
    AGE=$(u32 "$IMAGE" $((record + 20)))
    NAME=$(dd if="$IMAGE" bs=1 skip=$((record + 24)) count=$((length - 24)) 2>/dev/null | tr -d '\0')
    printf '%08X%x %s%X %s\n' "$STAMP" "$IMAGE_SIZE" "$GUID" "$AGE" "$NAME"
    exit 0
done
fail "no CodeView (RSDS) record"
