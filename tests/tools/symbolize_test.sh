#!/usr/bin/env bash
# One crash of the DLL as it ships, read three ways: the report written without its PDB names no
# function ("| Unknown(0)", never a wrong name), the report written with the PDB beside the DLL
# names the plug-in's functions and lines, and tools/symbolize fills the first in from the
# release's PDB, its folder, its symbol store or the build tree's DLL, changing nothing else. An
# emergency report's "module+offset" lines are resolved too; symbols of another image, another
# build or a PDB of another DLL are refused.
#   symbolize_test.sh <build folder> <source folder>
set -uo pipefail
BUILD=$1
SOURCE=$2
SYMBOLIZE="$SOURCE/tools/symbolize/symbolize.sh"
RELEASE="$BUILD/release"
HOST="$BUILD/tests/crashlog/crashlog_host.exe"
fail() { echo "FAIL: $*"; exit 1; }
[ -f "$RELEASE/watchfolders.dll" ] && [ -f "$RELEASE/watchfolders.pdb" ] || fail "no release DLL and PDB in $RELEASE"

WORK=$(mktemp -d)
# The crashing host makes the plug-in's preferences key in the tests' prefix: it goes too.
trap 'rm -rf "$WORK"; "$BUILD/wine-run" reg delete "HKCU\\Software\\Norvane" /f >/dev/null 2>&1' EXIT
windows_path() { echo "Z:${1//\//\\}"; }

# crash <mode> <folder> <DLL>: runs the crashing host with a DLL; its report folder is <folder>
# (the host reads it from a variable whose name has a dot, which only cmd can set).
crash() {
    "$BUILD/wine-run" cmd /c "set crashlog_host.exe=$(windows_path "$2")&& $(windows_path "$HOST") $(windows_path "$3") $1" \
        >/dev/null 2>&1
    [ -f "$2/ErrorLogs/Log1.log" ] || fail "$1: no report in $2/ErrorLogs"
}

# The plug-in's frames of a report, one per line.
plugin_frames() { tr -d '\r' <"$1" | grep -E '^[0-9A-F]{8} +[0-9A-F]+:[0-9A-F]+ +watchfolders\.dll '; }
# has_frames <report> <what> [<outer>]: the plug-in's frames name the functions below the crash and
# their lines, in the repository's own files (under Wine, debug-help gives /watchfolders/... as
# Z:\watchfolders\...), and no build machine's folder. SetFolderDirty is inlined into
# EventCallback: both name the function the code stands in, at the line of its code there.
has_frames() {
    local frames sep='[/\\]'
    frames=$(plugin_frames "$1")
    for expected in "RegKey::ReadDword \\| [^ ]*src${sep}prefs${sep}regkey\\.cpp\\([0-9]+\\)" \
                    "ReadPrefDword \\| [^ ]*src${sep}prefs${sep}prefs\\.cpp\\([0-9]+\\)" \
                    "EventCallback \\| [^ ]*src${sep}plugin${sep}eventcallback\\.cpp\\([0-9]+\\)"; do
        grep -Eq " $expected\$" <<<"$frames" || fail "$2: no frame '$expected' in:"$'\n'"$frames"
    done
    grep -E '/(work|tmp|home|root)/' <<<"$frames" && fail "$2: a build machine's folder in the frames"
    return 0
}

# Without the PDB: the DLL alone in a folder of its own, nothing named.
mkdir -p "$WORK/bare"
cp "$RELEASE/watchfolders.dll" "$WORK/bare/"
crash plugin-call "$WORK/bare" "$WORK/bare/watchfolders.dll"
REPORT="$WORK/bare/ErrorLogs/Log1.log"
[ "$(plugin_frames "$REPORT" | wc -l)" -ge 4 ] || fail "fewer than four plug-in frames in the report"
[ "$(plugin_frames "$REPORT" | grep -vc ' watchfolders\.dll  *| Unknown(0)$')" = 0 ] ||
    fail "a function named without symbols: $(plugin_frames "$REPORT" | grep -v '| Unknown(0)$' | head -3)"

# With the PDB beside the DLL and the host (the default symbol path is the host's folder): the
# same crash names the functions and lines in process.
mkdir -p "$WORK/named"
cp "$RELEASE/watchfolders.dll" "$RELEASE/watchfolders.pdb" "$HOST" "$WORK/named/"
HOST="$WORK/named/crashlog_host.exe" crash plugin-call "$WORK/named" "$WORK/named/watchfolders.dll"
has_frames "$WORK/named/ErrorLogs/Log1.log" "the report written with the PDB"

# With the PDB in the folder "SymbolPath" names, the DLL and the host elsewhere: named the same way.
mkdir -p "$WORK/sympath/pdb" "$WORK/sympath/host"
cp "$RELEASE/watchfolders.pdb" "$WORK/sympath/pdb/"
cp "$RELEASE/watchfolders.dll" "$HOST" "$WORK/sympath/host/"
"$BUILD/wine-run" reg add 'HKCU\Software\Norvane\Preferences\CrashLogOptions' /v SymbolPath /t REG_SZ \
    /d "$(windows_path "$WORK/sympath/pdb")" /f >/dev/null 2>&1
HOST="$WORK/sympath/host/crashlog_host.exe" crash plugin-call "$WORK/sympath" "$WORK/sympath/host/watchfolders.dll"
"$BUILD/wine-run" reg delete 'HKCU\Software\Norvane\Preferences\CrashLogOptions' /f >/dev/null 2>&1
has_frames "$WORK/sympath/ErrorLogs/Log1.log" "the report written with the PDB in SymbolPath"

# The file and line of each plug-in frame, the folders left out ("regkey.cpp(41)"): a caller is
# named at its call in process and by the symbolizer alike.
frame_lines() { plugin_frames "$1" | sed -E 's/.*[\/]([^\/]+\([0-9]+\))$/\1/'; }

# Through the symbolizer, from every form of the symbols: the same lines, byte for byte, but the
# plug-in's frames, and those at the same addresses.
unmatched() { grep -Ev '^[0-9A-F]{8} +[0-9A-F]+:[0-9A-F]+ +watchfolders\.dll ' "$1"; }
frame_heads() { grep -Eo '^[0-9A-F]{8} +[0-9A-F]+:[0-9A-F]+ +watchfolders\.dll ' "$1"; }
for symbols in "$RELEASE/watchfolders.pdb" "$RELEASE" "$RELEASE/symbols" "$BUILD/src/watchfolders.dll"; do
    OUT="$WORK/resolved.log"
    bash "$SYMBOLIZE" "$REPORT" "$symbols" >"$OUT" 2>"$WORK/err" || fail "refused its own symbols $symbols: $(cat "$WORK/err")"
    has_frames "$OUT" "$symbols"
    if plugin_frames "$OUT" | grep -q 'Unknown(0)$'; then
        fail "$symbols: frames left unresolved:"$'\n'"$(plugin_frames "$OUT" | grep 'Unknown(0)$')"
    fi
    [ "$(wc -l <"$OUT")" = "$(wc -l <"$REPORT")" ] || fail "$symbols: the report's line count changed"
    cmp -s <(unmatched "$REPORT") <(unmatched "$OUT") || fail "$symbols: lines other than the plug-in's frames changed"
    cmp -s <(frame_heads "$REPORT") <(frame_heads "$OUT") || fail "$symbols: the frames' addresses changed"
    cmp -s <(frame_lines "$WORK/named/ErrorLogs/Log1.log") <(frame_lines "$OUT") ||
        fail "$symbols: the lines differ from those named in process:"$'\n'"$(diff <(frame_lines "$WORK/named/ErrorLogs/Log1.log") <(frame_lines "$OUT"))"
done

# An overrun stack buffer stopped by the stack guard: reported at the function whose buffer
# overran, named once resolved.
mkdir -p "$WORK/overrun"
cp "$RELEASE/watchfolders.dll" "$WORK/overrun/"
crash plugin-overrun "$WORK/overrun" "$WORK/overrun/watchfolders.dll"
OVERRUN="$WORK/overrun/ErrorLogs/Log1.log"
FIRST=$(tr -d '\r' <"$OVERRUN" | sed -n '/^Thread Callstack: $/{n;n;p;q}')
grep -q ' watchfolders\.dll  *| Unknown(0)$' <<<"$FIRST" || fail "overrun: the first frame is not the plug-in's: $FIRST"
bash "$SYMBOLIZE" "$OVERRUN" "$RELEASE" >"$WORK/overrun.log" 2>"$WORK/err" || fail "overrun: $(cat "$WORK/err")"
FIRST=$(tr -d '\r' <"$WORK/overrun.log" | sed -n '/^Thread Callstack: $/{n;n;p;q}')
grep -Eq ' RegKey::ReadDword \| src/prefs/regkey\.cpp\([0-9]+\)$' <<<"$FIRST" || fail "overrun resolved to: $FIRST"

# An emergency report (the crash comes while the loader is held): its raw stack's plug-in lines
# gain their function and line, nothing else changes.
mkdir -p "$WORK/emergency"
cp "$RELEASE/watchfolders.dll" "$WORK/emergency/"
crash plugin-loader-lock "$WORK/emergency" "$WORK/emergency/watchfolders.dll"
EMERGENCY="$WORK/emergency/ErrorLogs/Log1.log"
grep -q '^Emergency report' "$EMERGENCY" || fail "no emergency report: $(head -5 "$EMERGENCY")"
bash "$SYMBOLIZE" "$EMERGENCY" "$RELEASE" >"$WORK/emergency.log" 2>"$WORK/err" || fail "emergency: $(cat "$WORK/err")"
RAW=$(tr -d '\r' <"$WORK/emergency.log" | grep -E '^[0-9A-F]{8} watchfolders\.dll\+[0-9A-F]+ ')
grep -Eq ' \| EventCallback \| src/plugin/eventcallback.cpp\([0-9]+\)$' <<<"$RAW" ||
    fail "emergency: the raw stack's plug-in lines resolved to:"$'\n'"$RAW"
cmp -s <(grep -Ev ' watchfolders\.dll\+' "$EMERGENCY") <(grep -Ev ' watchfolders\.dll\+' "$WORK/emergency.log") ||
    fail "emergency: lines other than the plug-in's changed"

# refused <symbols> <why>: exit 1, a reason, and nothing printed.
refused() {
    if bash "$SYMBOLIZE" "$REPORT" "$1" >"$WORK/out" 2>"$WORK/err"; then fail "accepted $2"; fi
    [ -s "$WORK/out" ] && fail "printed a report with $2"
    grep -q 'refused' "$WORK/err" || fail "no reason given for refusing $2: $(cat "$WORK/err")"
    echo "refused $2: $(cat "$WORK/err")"
}
# The DLL without its PDB.
refused "$WORK/bare/watchfolders.dll" "a DLL without its PDB"
# Another image under the plug-in's name, with its own PDB.
mkdir -p "$WORK/other"
cp "$BUILD/tests/crashlog/crashlog_module.dll" "$WORK/other/watchfolders.dll"
cp "$BUILD/tests/crashlog/crashlog_module.pdb" "$WORK/other/crashlog_module.pdb"
refused "$WORK/other/watchfolders.dll" "another module's symbols"
# The DLL with the PDB of another image beside it.
mkdir -p "$WORK/wrong-pdb"
cp "$RELEASE/watchfolders.dll" "$WORK/wrong-pdb/"
cp "$BUILD/tests/crashlog/crashlog_module.pdb" "$WORK/wrong-pdb/watchfolders.pdb"
refused "$WORK/wrong-pdb/watchfolders.dll" "a PDB of another image"
# The same code and layout from another build: another time stamp, which the mini-dump written
# with the report shows.
mkdir -p "$WORK/later"
cp "$RELEASE/watchfolders.dll" "$RELEASE/watchfolders.pdb" "$WORK/later/"
PE=$(od -An -tu4 -j 60 -N 4 "$WORK/later/watchfolders.dll" | tr -d ' ')
printf '\x01\x02\x03\x04' | dd of="$WORK/later/watchfolders.dll" bs=1 seek=$((PE + 8)) conv=notrunc 2>/dev/null
refused "$WORK/later/watchfolders.dll" "the symbols of a build made at another time"
echo "ok: a report without the PDB names nothing, with it names the plug-in's functions and lines;"
echo "    resolved from the PDB, the release, its symbol store and the build tree's DLL; foreign symbols refused"
