#!/bin/sh
# Runs the patcher on a small synthetic archive in a fresh folder and shows
# the entry's offset and length fields before and after.
# Usage: scripts/sample.sh PATCHER [FOLDER]
set -eu
patcher=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=${2:-sample}
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

# Header "RVK1" and an entry count of 2; then two entries, each a name, a NUL,
# a little-endian offset and length; then the members' bytes.
{
    printf 'RVK1\002\000\000\000'
    printf 'title.png\000\063\000\000\000\010\000\000\000'
    printf 'STG_Player01.png\000\073\000\000\000\014\000\000\000'
    printf '\211PNG\r\n\032\n'
    printf '\211PNG\r\n\032\nold!'
} >ru_vek.dat
printf '\211PNG\r\n\032\n\000\000\000\rIHDR new player image' >ru.png

fields() {
    at=$(grep -obUaF STG_Player01.png ru_vek.dat | head -n 1 | cut -d: -f1)
    echo "$1: offset and length fields of STG_Player01.png (bytes $((at + 17)) to $((at + 24)) of ru_vek.dat):"
    od -A d -t x1 -j $((at + 17)) -N 8 ru_vek.dat
    od -A n -t u4 --endian=little -j $((at + 17)) -N 8 ru_vek.dat | awk '{ print "  offset " $1 ", length " $2 }'
}

fields before
status=0
"$patcher" || status=$?
echo "archive_patcher exit status: $status"
fields after
ls -l ru.png ru_vek.dat ru_vek.dat.bak
