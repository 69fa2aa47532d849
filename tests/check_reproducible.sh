#!/usr/bin/env bash
# Builds the packages from two clones of the committed sources in folders of
# different names and lengths, and checks that the zips and the tarballs are
# byte-identical, and that every program in them is byte-identical to the
# build-tree file that the suites ran. Commit first when running it by hand.
# Usage: tests/check_reproducible.sh [SCRATCH]   (from the repository's root)
# Without SCRATCH it works in a temporary folder and removes it at the end,
# as the two clones and their builds come to some 25 MiB; a SCRATCH folder
# named here is kept, for a look at what differed.
set -euo pipefail
root=$(pwd)
if [ $# -gt 0 ]; then
    scratch=$1
else
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
fi
jobs=$(nproc)

for clone in "$scratch/one" "$scratch/a second clone, further down"; do
    rm -rf "$clone"
    git clone -q "$root" "$clone"
    (cd "$clone" &&
        cmake --preset default -DBUILD_TESTING=OFF >/dev/null &&
        cmake --build --preset default -j"$jobs" --target package >/dev/null &&
        cmake --preset win32 -DBUILD_TESTING=OFF >/dev/null &&
        cmake --build --preset win32 -j"$jobs" --target package >/dev/null)
done

one=$scratch/one
two="$scratch/a second clone, further down"
status=0
for package in "$one"/build/archive_patcher-*.tar.gz "$one"/build-win32/archive_patcher-*.zip \
    "$one"/build/archive_patcher-*-SHA256SUMS.txt "$one"/build-win32/archive_patcher-*-SHA256SUMS.txt; do
    relative=${package#"$one"/}
    if cmp -s "$package" "$two/$relative"; then
        echo "same bytes from both clones: $relative"
    else
        echo "the two clones built different $relative" >&2
        status=1
    fi
done

# Each program in the packages against the file the build tree holds.
unpacked=$scratch/unpacked
rm -rf "$unpacked" && mkdir -p "$unpacked/tgz" "$unpacked/zip"
tar -xzf "$one"/build/archive_patcher-*.tar.gz -C "$unpacked/tgz"
unzip -q "$one"/build-win32/archive_patcher-*.zip -d "$unpacked/zip"
for program in "$unpacked"/tgz/*/* "$unpacked"/zip/*.exe; do
    [ -x "$program" ] || [[ $program == *.exe ]] || continue
    name=$(basename "$program")
    built=$(find "$one/build" "$one/build-win32" -path '*/_CPack_Packages' -prune -o -type f -name "$name" -print | head -n 1)
    if [ -z "$built" ]; then
        echo "no build-tree file for $name" >&2
        status=1
    elif cmp -s "$program" "$built"; then
        echo "as built: $name"
    else
        echo "$name in the package differs from ${built#"$one"/}" >&2
        status=1
    fi
done
# The checksum lists published beside the packages, against what they hold.
(cd "$unpacked"/tgz/* && sha256sum -c --quiet "$one"/build/archive_patcher-*-SHA256SUMS.txt) || status=1
(cd "$unpacked"/zip && tr -d '\r' <"$(echo "$one"/build-win32/archive_patcher-*-SHA256SUMS.txt)" |
    sha256sum -c --quiet -) || status=1
exit $status
