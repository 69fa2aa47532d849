#!/bin/sh
# Lists the cases that the last ctest run in a build folder skipped, each
# with the reason it gave, since ctest's summary names them without one.
# Usage: scripts/skipped.sh BUILD_FOLDER
set -eu
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || { echo "no ctest run in $1" >&2; exit 1; }
awk '
    / Skipped$/ { getline reason; pending = reason; next }
    /^\[  SKIPPED \] / && pending != "" {
        name = $0
        sub(/^\[  SKIPPED \] /, "", name)
        sub(/ \([0-9]+ ms\)$/, "", name)
        print "skipped " name ": " pending
        pending = ""
    }' "$log"
