#!/usr/bin/env bash
# A gigabyte of short lines printed two-up (on the recording printer, inside test_faults):
# the file is streamed, so peak memory is the same as for a small file. /usr/bin/time
# gives the peak of each run; skipped when the disk is short.
set -euo pipefail
exe=${PAGEPAIR_BUILD_DIR:?}/tests/test_faults
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size=$((1024 * 1024 * 1024))
avail=$(df --output=avail -B1 "$work" | tail -n 1)
if ((avail < size + 2 * 1024 * 1024 * 1024)); then
    echo "SKIP: $((avail >> 20)) MB free in $work, the test needs 3 GB"
    exit 0
fi
# Under AddressSanitizer freed memory waits in a quarantine of 256 MB: a small one keeps the
# peak about what the program holds.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4:thread_local_quarantine_size_kb=64
[[ -x /usr/bin/time ]] || { echo "FAIL: /usr/bin/time is missing (package time)"; exit 1; }

# 62 characters and CR LF: 64 bytes a line, real lines, no blank ones.
line='a short line of text for the gigabyte test of Pagepair, 62 byte'
line=${line:0:62}
peak() { # file -> peak RSS in kB of printing it
    local file=$1 lines=$(($(stat -c %s "$1") / 64))
    if ! PAGEPAIR_FAULTS_BIG_FILE=$file PAGEPAIR_FAULTS_BIG_LINES=$lines QT_QPA_PLATFORM=offscreen \
        timeout 900 /usr/bin/time -v -o "$work/time.txt" "$exe" gigabyteOfShortLines \
        >"$work/run.txt" 2>&1; then
        cat "$work/run.txt" "$work/time.txt" >&2
        echo "FAIL: printing $file failed" >&2
        exit 1
    fi
    grep -h '^gigabyte:' "$work/run.txt" >&2
    grep -E 'Elapsed|Maximum resident' "$work/time.txt" | sed 's/^\s*/  /' >&2
    sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt"
}
{ yes "$line"$'\r' || true; } | head -c $((16 * 1024 * 1024)) >"$work/small.txt"
{ yes "$line"$'\r' || true; } | head -c "$size" >"$work/big.txt"
echo "16 MB file:" >&2
small=$(peak "$work/small.txt")
echo "1 GB file:" >&2
big=$(peak "$work/big.txt")
echo "peak RSS: 16 MB file $((small / 1024)) MB, 1 GB file $((big / 1024)) MB"
if ((big - small > 32 * 1024)); then
    echo "FAIL: memory grew with the file by $(((big - small) / 1024)) MB"
    exit 1
fi
echo "PASS: memory flat"
