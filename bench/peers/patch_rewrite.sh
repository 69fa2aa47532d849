#!/bin/sh
# Peer for the whole-run benchmark that does the patcher's own work with
# standard tools: a backup copy, then a truncating rewrite of the whole
# archive (its old bytes with the two fields changed, then ru.png), both
# flushed to disk. The patch.sh peer appends in place instead.
set -eu
cp ru_vek.dat ru_vek.dat.bak
sync ru_vek.dat.bak .
p=$(grep -obUaF -m1 STG_Player01.png ru_vek.dat.bak | head -n 1 | cut -d: -f1)
[ -n "$p" ]
a=$(stat -c %s ru_vek.dat.bak)
r=$(stat -c %s ru.png)
le32() {
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
{
    head -c $((p + 17)) ru_vek.dat.bak
    le32 "$a"
    le32 "$r"
    tail -c +$((p + 26)) ru_vek.dat.bak
    cat ru.png
} >ru_vek.dat
sync ru_vek.dat
