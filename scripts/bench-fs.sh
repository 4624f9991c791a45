#!/usr/bin/env bash
# The file-system scan timed on a large FAT32 volume. A 1 GiB FAT32 volume (mkfs.vfat,
# clusters of 4 KiB) gets about 20,000 files of 1 to 48 KiB in 500 folders by mcopy, and a
# third of them are removed again by mdel. The image is read once (so the figures show the
# page cache, not the disk); then, in alternating runs:
#   kvtool-L1  kvtool scan --fs IMAGE OUT --level 1 --option 0
#   kvtool-L2  kvtool scan --fs IMAGE OUT --level 2 --option 2
#   fls        fls -r IMAGE (The Sleuth Kit lists the same tree, writing no file)
# Each command's median wall time, MB/s over the image, files per second (files kvtool
# wrote, or lines fls printed) and peak RSS (from /usr/bin/time) are printed.
#
#   scripts/bench-fs.sh [--build DIR] [--work DIR] [--runs N] [--files N] [--append]
#     --build DIR  the build folder (default build)
#     --work DIR   where the image and outputs go (default a new temporary folder, removed
#                  at the end; a given one is kept, and the image in it is reused)
#     --runs N     runs of each command (default 3, after one warm-up run each)
#     --files N    files in all (default 20000, in 500 folders)
#     --append     add the table to bench/figures.md
#
# Needs /usr/bin/time, mkfs.vfat, mtools, python3 and fls (sleuthkit).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh

build=build
work=
runs=3
files=20000
append=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --append) append=1; shift ;;
    -h|--help) bench_help "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
bench_kvtool "$build"
bench_require /usr/bin/time mkfs.vfat mcopy mdel mmd python3 fls
bench_work kv-bench-fs
export MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 LC_ALL=C.UTF-8

image=$work/fat32-1g.img
folders=500
bench_photo_fat32 "$image" "$files" "$folders"
bench_warm "$image"
bytes=$(stat -c %s "$image")

declare -A wall peak count
run_one() { # name command...
  local name=$1; shift
  local out=$work/out-$name
  rm -rf "$out"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/stdout" 2>/dev/null || true
  read -r seconds rss <"$work/time"
  local n
  case "$name" in
    fls) n=$(grep -c 'r/r ' "$work/stdout" || true) ;;
    *) n=$(($(wc -l <"$out/manifest.tsv") - 1)) ;;
  esac
  wall[$name]+="$seconds "
  peak[$name]=$rss
  count[$name]=$n
}
commands=(kvtool-L1 kvtool-L2 fls)
invoke() {
  case "$1" in
    kvtool-L1) run_one kvtool-L1 "$kvtool" scan --fs "$image" "$work/out-kvtool-L1" --level 1 --option 0 ;;
    kvtool-L2) run_one kvtool-L2 "$kvtool" scan --fs "$image" "$work/out-kvtool-L2" --level 2 --option 2 ;;
    fls) run_one fls fls -r "$image" ;;
  esac
}
for c in "${commands[@]}"; do invoke "$c"; done
for c in "${commands[@]}"; do wall[$c]=""; done
for ((i = 0; i < runs; i++)); do
  for c in "${commands[@]}"; do invoke "$c"; done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
table="| command | median s | MB/s | files | files/s | peak RSS MiB |
|---|---|---|---|---|---|"
for c in "${commands[@]}"; do
  m=$(echo "${wall[$c]}" | median)
  line=$(awk -v m="$m" -v b="$bytes" -v n="${count[$c]}" -v r="${peak[$c]}" -v c="$c" \
    'BEGIN { s = (m > 0 ? m : 0.001); printf "| %s | %.2f | %.0f | %d | %.0f | %.1f |", c, m, b / s / 1e6, n, n / s, r / 1024 }')
  table+=$'\n'"$line"
done
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "$table"
echo "load average: $load; $runs runs each after a warm-up; image $bytes bytes"
if [ "$append" = 1 ]; then
  {
    echo
    echo "## File-system scan of a 1 GiB FAT32 volume ($(date -u +%Y-%m-%d))"
    echo
    echo "scripts/bench-fs.sh: $files files of 1 to 48 KiB in $folders folders (mcopy), a third removed (mdel);"
    echo "image in the page cache; median of $runs runs; load average $load on $(nproc) cores."
    echo "kvtool files: what it wrote (live and deleted); fls files: the r/r lines of fls -r."
    echo
    echo "$table"
  } >>bench/figures.md
fi
