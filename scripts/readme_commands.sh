#!/usr/bin/env bash
# Runs the command lines of README.md's Building section (the lines indented
# by four spaces) one after another in one shell, from the repository's root,
# as a newcomer would type them. The full benchmarks, the strace of a
# benchmark's run and the live fuzzing run are left out: they take long and
# measure rather than check.
# Usage: scripts/readme_commands.sh [README]   (CI runs it in a fresh clone)
set -euo pipefail
readme=${1:-README.md}
cd "$(dirname "$readme")"

# As root on a machine without sudo, the README's "sudo" is a no-op prefix.
if [ "$(id -u)" = 0 ] && ! command -v sudo >/dev/null; then
    sudo() { "$@"; }
fi

commands=$(awk '/^## /{ building = ($0 == "## Building") } building && /^    [^ ]/{ print substr($0, 5) }' "$(basename "$readme")" |
    grep -vE -- '-max_total_time|^bench/(run|window)_bench\.py |^build-bench/bench/find_name_bench|strace -T')
[ -n "$commands" ] || { echo "no commands found in $readme" >&2; exit 1; }

while IFS= read -r line; do
    echo "+ $line"
    if ! eval "$line" </dev/null; then
        echo "README.md command failed: $line" >&2
        exit 1
    fi
done <<<"$commands"
