#!/bin/sh
# Peer for the whole-run benchmark that does the patcher's work by the steps
# of its releases up to 2.1.0, with standard tools: a backup copy, then the
# whole new archive (its old bytes with the two fields changed, then ru.png),
# each written under a temporary name, flushed to disk and renamed into
# place, folder flushed. patch_rewrite.sh follows the steps of today.
set -eu
cp ru_vek.dat ru_vek.dat.bak.tmp
sync ru_vek.dat.bak.tmp
mv ru_vek.dat.bak.tmp ru_vek.dat.bak
sync .
p=$(grep -obUaF -m1 STG_Player01.png ru_vek.dat | head -n 1 | cut -d: -f1)
[ -n "$p" ]
a=$(stat -c %s ru_vek.dat)
r=$(stat -c %s ru.png)
le32() {
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
{
    head -c $((p + 17)) ru_vek.dat
    le32 "$a"
    le32 "$r"
    tail -c +$((p + 26)) ru_vek.dat
    cat ru.png
} >ru_vek.dat.tmp
sync ru_vek.dat.tmp
mv ru_vek.dat.tmp ru_vek.dat
sync .
