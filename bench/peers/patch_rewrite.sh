#!/bin/sh
# Peer for the whole-run benchmark that does the patcher's own work, by the
# patcher's own steps, with standard tools: the backup a second name of the
# old archive (ln) under a temporary name; the whole new archive (its old
# bytes copied by cp, ru.png appended, then the two fields written over with
# dd) under another, flushed to disk; then the backup renamed into place,
# folder flushed, and the archive, folder flushed. The patch.sh peer appends
# in place instead.
set -eu
p=$(grep -obUaF -m1 STG_Player01.png ru_vek.dat | head -n 1 | cut -d: -f1)
[ -n "$p" ]
a=$(stat -c %s ru_vek.dat)
r=$(stat -c %s ru.png)
le32() {
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
rm -f ru_vek.dat.bak.tmp ru_vek.dat.tmp
ln ru_vek.dat ru_vek.dat.bak.tmp
cp ru_vek.dat ru_vek.dat.tmp
cat ru.png >>ru_vek.dat.tmp
{
    le32 "$a"
    le32 "$r"
} | dd of=ru_vek.dat.tmp bs=8 seek=$((p + 17)) oflag=seek_bytes conv=notrunc status=none
sync ru_vek.dat.tmp
mv ru_vek.dat.bak.tmp ru_vek.dat.bak
sync .
mv ru_vek.dat.tmp ru_vek.dat
sync .
