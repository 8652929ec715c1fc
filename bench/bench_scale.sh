#!/usr/bin/env bash
# The 1 GB, 200,000-message mbox against a 5 GB, 1,000,000-message one of the
# same mix (both written by bench_mbox), in one run: the open, the index
# memory per message, the viewer's first rows and whole list, and the address
# extraction; then each figure of the large file against the small one's
# (5 wanted for the times, 1 for the memory per message: linear growth).
# The large file is made for the run and removed afterwards (KEEP=1 keeps it).
# Run by hand, never in CI, from the source folder after a Release build:
#
#   bash bench/bench_scale.sh            (BIN=build/bin by default)
#
# Needs about 6 GB free beside the large file (BIG=/tmp/velka-bench-1m.mbox
# by default) and as much memory for the page cache to hold it.
set -euo pipefail
BIN=${BIN:-build/bin}
SMALL=${SMALL:-/tmp/velka-bench-200k.mbox}
BIG=${BIG:-/tmp/velka-bench-1m.mbox}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"; [ "${KEEP:-0}" = 1 ] || rm -f "$BIG"' EXIT

free_kb=$(df -Pk "$(dirname "$BIG")" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt $((6 * 1024 * 1024)) ] && [ ! -e "$BIG" ]; then
  echo "less than 6 GB free in $(dirname "$BIG")" >&2
  exit 1
fi

for f in small big; do
  file=$SMALL; n=200000
  [ $f = big ] && file=$BIG && n=1000000
  "$BIN/bench_mbox" "$file" --messages $n | tee "$OUT/mbox-$f"
  QT_QPA_PLATFORM=offscreen "$BIN/bench_viewer" --file "$file" | tee "$OUT/viewer-$f"
  "$BIN/bench_extract" --file "$file" | tee "$OUT/extract-$f"
done

# One figure of one output: the first number after the text given.
figure() { grep -o "$2[^0-9]*[0-9.]*" "$OUT/$1" | head -1 | grep -o '[0-9.]*$'; }
row() {
  local s b
  s=$(figure "$2-small" "$3"); b=$(figure "$2-big" "$3")
  awk -v w="$1" -v s="$s" -v b="$b" -v u="$4" 'BEGIN { printf "%-34s %9.2f %s %9.2f %s   ratio %.2f\n", w, s, u, b, u, b / s }'
}
echo
echo "                                       1 GB          5 GB"
row "OpenMailbox" mbox "OpenMailbox: " s
row "index memory per message" mbox "index memory: " B
row "GetMailProp rate (messages/s)" mbox "GetMailProp: " /s
row "viewer: first rows painted" viewer "first rows painted " s
row "viewer: whole list" viewer "whole list " s
row "extraction" extract "  extraction " s
row "rg pipeline" extract "rg | sort -u " s
