#!/usr/bin/env bash
# Recall on a card: the files of scripts/make-recall-fixtures.sh on a FAT16 card image
# (mkfs.vfat, mcopy, every second file deleted by mdel), scanned by `kvtool scan
# --content --non-overlapping`. Prints the files placed, those that came out byte for
# byte, and the outputs that match no placed file (partial or wrong ones).
#
#   scripts/bench-recall-card.sh [kvtool, default build/bin/kvtool] [work folder]
#
# The fixtures are made in the work folder once and reused; it is removed at the end
# unless given.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh

kvtool=${1:-build/bin/kvtool}
work=${2:-}
bench_work kv-bench-card
[ -x "$kvtool" ] || { echo "missing $kvtool: build first" >&2; exit 1; }

fixtures="$work/fixtures"
[ -d "$fixtures" ] || scripts/make-recall-fixtures.sh "$fixtures"
mapfile -t files < <(find "$fixtures" -type f ! -name missing.txt | sort)

card="$work/card.img"
rm -f "$card"
truncate -s 32M "$card"
mkfs.vfat -F 16 -s 4 -n RECALL "$card" >/dev/null
mcopy -i "$card" "${files[@]}" ::/
deleted=()
for ((i = 1; i < ${#files[@]}; i += 2)); do deleted+=("::/$(basename "${files[i]}")"); done
mdel -i "$card" "${deleted[@]}"

rm -rf "$work/found"
"$kvtool" scan --content "$card" "$work/found" --non-overlapping 2>/dev/null
sha256sum "${files[@]}" | cut -d' ' -f1 | sort >"$work/placed.txt"
find "$work/found" -type f -exec sha256sum {} + | cut -d' ' -f1 | sort >"$work/outputs.txt"
exact=$(comm -12 <(sort -u "$work/placed.txt") <(sort -u "$work/outputs.txt") | wc -l)
other=$(comm -13 "$work/placed.txt" "$work/outputs.txt" | wc -l)
echo "placed ${#files[@]}, exact $exact, outputs $(wc -l <"$work/outputs.txt"), partial or wrong $other"
while read -r f; do
  sum=$(sha256sum "$f" | cut -d' ' -f1)
  grep -q "$sum" "$work/outputs.txt" || echo "  missed $(basename "$f") ($(stat -c %s "$f") bytes)"
done < <(printf '%s\n' "${files[@]}")
