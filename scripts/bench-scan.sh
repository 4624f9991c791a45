#!/usr/bin/env bash
# The whole scan road, timed: a 1 GiB image of random data with a memory-card image
# appended (an MBR, a FAT32 partition with camera JPEGs and made-up photos, half of them
# deleted) is scanned by `kvtool scan --content` in both content modes, and by the
# analyzer-only benchmark for comparison.
#
#   scripts/bench-scan.sh [build folder, default build] [work folder, default a new temp folder]
#
# Needs a built tree (kvtool, ContentAnalyzerBench) and sfdisk, mkfs.vfat, mtools and
# ImageMagick. The work folder (about 1.1 GiB) is removed at the end unless it was given.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
work=${2:-}
keep=1
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/kv-bench-scan.XXXXXX")
  keep=0
fi
mkdir -p "$work"
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

kvtool="$build/bin/kvtool"
analyzer="$build/bin/ContentAnalyzerBench"
for tool in "$kvtool" "$analyzer"; do
  [ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }
done
for tool in sfdisk mkfs.vfat mcopy mdel convert; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

# The card: 48 MiB, FAT32 from sector 2048.
card="$work/card.img"
part="$work/part.img"
rm -f "$card" "$part"
truncate -s 48M "$card"
printf 'label: dos\nstart=2048, size=81920, type=c\n' | sfdisk -q "$card"
truncate -s 40M "$part"
mkfs.vfat -F 32 -n KELVANE "$part" >/dev/null
photos=()
for i in $(seq 1 12); do
  convert -seed "$i" -size 1024x768 plasma: -quality 90 "$work/IMG_$i.JPG"
  photos+=("$work/IMG_$i.JPG")
done
corpus=../shared/corpus/camera-jpeg/jpg
if [ -d "$corpus" ]; then
  for f in "$corpus"/*.jpg; do photos+=("$f"); done
fi
n=0
for f in "${photos[@]}"; do
  n=$((n + 1))
  mcopy -i "$part" "$f" "::/$n.jpg"
done
for i in $(seq 2 2 "$n"); do mdel -i "$part" "::/$i.jpg"; done
dd if="$part" of="$card" bs=512 seek=2048 conv=notrunc status=none

# The image: random data, then the card, 1 GiB in all.
image="$work/bench.img"
card_bytes=$(stat -c %s "$card")
head -c $((1024 * 1024 * 1024 - card_bytes)) /dev/urandom > "$image"
cat "$card" >> "$image"
echo "image: $(stat -c %s "$image") bytes, card of $card_bytes bytes at the end, $n photos on it (half deleted)"
# Read once so that the figures show the scan, not the disk.
cat "$image" > /dev/null

for mode in --non-overlapping --overlapping; do
  for cache in default 32; do
    out="$work/found"
    rm -rf "$out"
    args=(scan --content "$image" "$out" "$mode")
    [ "$cache" = default ] || args+=(--cache-size "$cache")
    printf 'kvtool scan %s, read cache %s: ' "$mode" "$([ "$cache" = default ] && echo "128 MiB (default)" || echo "$cache MiB")"
    "$kvtool" "${args[@]}" 2>/dev/null | tail -1
  done
done
out="$work/found"
rm -rf "$out"
printf 'kvtool scan --non-overlapping, every offset of every block: '
"$kvtool" scan --content "$image" "$out" --non-overlapping --sector-range 0:512 2>/dev/null | tail -1
rm -rf "$out"

echo "analyzer only (every offset of every block, cache view, no overlapping):"
"$analyzer" "$image" cache separate | grep -E "MB/s|^positions"
