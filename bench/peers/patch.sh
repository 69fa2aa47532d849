#!/bin/sh
# Peer for the whole-run benchmark: the same patch with standard tools,
# leaving the same bytes and flushing both files and the folder to disk.
set -eu
cp ru_vek.dat ru_vek.dat.bak
sync ru_vek.dat.bak .
p=$(grep -obUaF -m1 STG_Player01.png ru_vek.dat | head -n 1 | cut -d: -f1)
[ -n "$p" ]
a=$(stat -c %s ru_vek.dat)
r=$(stat -c %s ru.png)
le32() {
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
cat ru.png >>ru_vek.dat
{ le32 "$a"; le32 "$r"; } | dd of=ru_vek.dat bs=1 seek=$((p + 17)) count=8 conv=notrunc status=none
sync ru_vek.dat
