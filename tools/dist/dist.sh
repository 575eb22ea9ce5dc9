#!/usr/bin/env bash
# Builds the release of the commit checked out and packs it: dist/watchfolders-<version>.zip.
#   dist.sh <repository>                        from a clean tree only
#   dist.sh <repository> <work folder> <output folder>   the commit checked out, whatever the
#                                                tree holds besides (the reproducibility test)
# The source built is the commit's, exported (git archive) into build/dist, so nothing
# uncommitted, untracked or ignored takes part. Two runs from two clones of the same commit give
# the same archive byte for byte:
#   - no time of the build: the PE time stamps and the PDB's GUID are hashes of the content
#     (the linker's -Brepro), and the files' times in the archive are the commit's time;
#   - no folder of the build: the export is built where it is seen at one fixed path,
#     /mnt/watchfolders, in a mount namespace of its own (the compiler's command lines and the
#     linker's folders, which the PDB records, are then the same in every clone), and the
#     compiler names sources from the repository (-ffile-prefix-map);
#   - no user, host or order of the machine: the archive holds regular files only, in a fixed
#     order, with fixed modes and no extra attributes, its times in UTC.
set -euo pipefail
ROOT=$1
STAGE=${2:-$1/build/dist}
OUTPUT=${3:-$1/dist}
cd "$ROOT"
if [ $# -lt 3 ] && [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
    echo "dist: the tree has changes that are not committed; a release is built from a commit" >&2
    git status --short >&2
    exit 1
fi
COMMIT=$(git rev-parse HEAD)
EPOCH=$(git log -1 --format=%ct HEAD)
VERSION=$(git show HEAD:VERSION | head -n 1)
PACKAGE=watchfolders-$VERSION
SOURCE=$STAGE/source

rm -rf "$STAGE"
mkdir -p "$SOURCE" "$STAGE/$PACKAGE" "$OUTPUT"
OUTPUT=$(cd "$OUTPUT" && pwd)
git archive --format=tar HEAD | tar -x -C "$SOURCE"
export SOURCE_DATE_EPOCH=$EPOCH
BUILD_COMMANDS='cmake --preset windows >/dev/null &&
    cmake --build --preset windows -j "$(nproc 2>/dev/null || echo 2)" --target watchfolders_release watchhost'
FIXED=/mnt/watchfolders
# shellcheck disable=SC2016
if ! unshare --mount --map-root-user --propagation private bash -c '
        mount -t tmpfs -o mode=755 watchfolders /mnt && mkdir "$2" && mount --bind "$1" "$2"' _ "$SOURCE" "$FIXED" 2>/dev/null; then
    echo "dist: no mount namespace here (unshare failed): building in $SOURCE, whose folder the PDB then records" >&2
    (cd "$SOURCE" && bash -c "$BUILD_COMMANDS")
else
    unshare --mount --map-root-user --propagation private bash -c '
        mount -t tmpfs -o mode=755 watchfolders /mnt && mkdir "$2" && mount --bind "$1" "$2" && cd "$2" && eval "$3"' \
        _ "$SOURCE" "$FIXED" "$BUILD_COMMANDS"
fi
BUILT=$SOURCE/build/windows
OUT=$STAGE/$PACKAGE
cp -r "$BUILT/release/watchfolders.dll" "$BUILT/release/watchfolders.pdb" "$BUILT/release/symbols" "$OUT/"
llvm-objcopy --strip-debug "$BUILT/tools/watchhost.exe" "$OUT/watchhost.exe"
cp "$SOURCE/tools/watchhost/formats.ini" "$OUT/formats.ini"
sed -e "s/@VERSION@/$VERSION/g" -e "s/@COMMIT@/$COMMIT/g" "$SOURCE/tools/dist/INTEGRATING.txt" >"$OUT/INTEGRATING.txt"
FILES=(INTEGRATING.txt formats.ini watchfolders.dll watchfolders.pdb watchhost.exe)
FILES+=($(cd "$OUT" && find symbols -type f | LC_ALL=C sort))
(cd "$OUT" && LC_ALL=C sha256sum "${FILES[@]}" >SHA256SUMS)
FILES+=(SHA256SUMS)

find "$OUT" -type d -exec chmod 755 {} +
find "$OUT" -type f -exec chmod 644 {} +
find "$OUT" -exec touch -h -d "@$EPOCH" {} +
ARCHIVE=$OUTPUT/$PACKAGE.zip
rm -f "$ARCHIVE"
(cd "$STAGE" && TZ=UTC zip -X -D -9 -q "$ARCHIVE" "${FILES[@]/#/$PACKAGE/}")
echo "dist: $(realpath --relative-to="$PWD" "$ARCHIVE") ($VERSION, commit $COMMIT)"
(cd "$OUT" && ls -l "${FILES[@]}" | awk '{printf "  %-24s %9d bytes\n", $9, $5}')
echo "  sha256 $(sha256sum "$ARCHIVE" | cut -d' ' -f1)"
