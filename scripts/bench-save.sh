#!/usr/bin/env bash
# The save run's pace: kvtool recover --fs=normal on a FAT32 card holding 2,000 small
# photos (one made by ImageMagick, copied in by mcopy under 2,000 names), saving every file
#   - within one file system: scratch folder and OUTDIR side by side (each file moved), and
#   - across two: scratch folder on the work folder's file system, OUTDIR on /dev/shm
#     (each file copied, synced and checked).
# Prints kvtool recover's save line of each (files per second of the save alone).
#
#   scripts/bench-save.sh [--build DIR] [--work DIR] [--files N]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh

build=build
work=
files=2000
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
bench_kvtool "$build"
bench_work kv-bench-save
shm=$(mktemp -d /dev/shm/kv-bench-save.XXXXXX)
bench_remove_at_exit "$shm"
card=$work/card.img
if [ ! -f "$card" ]; then
  mkdir -p "$work/photos"
  convert -size 64x48 "plasma:" -quality 85 "$work/one.jpg"
  for i in $(seq -w 1 "$files"); do cp "$work/one.jpg" "$work/photos/P$i.JPG"; done
  mkfs.vfat -F 32 -C "$card" 65536 >/dev/null
  MTOOLS_SKIP_CHECK=1 mmd -i "$card" ::/DCIM
  MTOOLS_SKIP_CHECK=1 mcopy -i "$card" "$work"/photos/* ::/DCIM/
fi
bench_warm "$card"

bench_private_home
bench_program_files "$build"
rm -rf "$work/out-same"
"$kvtool" recover --fs=normal "$card" "$work/out-same" "${program_files[@]}" > "$work/same.out"
"$kvtool" recover --fs=normal "$card" "$shm/out" --scratch "$work/scratch" "${program_files[@]}" > "$work/across.out"
echo "## kvtool recover saving ${files} small files ($(date -u +%Y-%m-%d), load $(cut -d' ' -f1 /proc/loadavg))"
echo "within one file system (moved):  $(grep '^saved ' "$work/same.out")"
echo "across two (/dev/shm, copied):   $(grep '^saved ' "$work/across.out")"
