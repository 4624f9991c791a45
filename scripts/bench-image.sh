#!/usr/bin/env bash
# The device-to-image copy, timed against dd. A file of random bytes is made (default
# 1 GiB), read once so that every figure shows the page cache rather than the disk, and
# then copied in alternating runs (A B C, A B C, ...):
#   kvtool       kvtool image SRC DEST (map saved every 5 s, synced at the end)
#   dd           dd if=SRC of=DEST bs=1M
#   dd-fsync     dd if=SRC of=DEST bs=1M conv=fsync (synced at the end, as kvtool is)
# Each copy is removed after its run. The median wall time, CPU time and peak RSS (from
# /usr/bin/time) of each are printed with the rate and kvtool's ratio to each, and the
# load average, since the machine's load moves every figure.
#
#   scripts/bench-image.sh [--build DIR] [--work DIR] [--size MIB] [--runs N]
#     --build DIR   the build folder (default build)
#     --work DIR    where the source and the copies go (default a new temporary folder,
#                   removed at the end; a given one is kept, and its source reused)
#     --size MIB    source size (default 1024)
#     --runs N      runs of each command (default 5, after one warm-up run each)
#
# Needs /usr/bin/time and dd.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh

build=build
work=
size_mib=1024
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --size) size_mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h|--help) bench_help "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (package time)" >&2; exit 1; }
bench_kvtool "$build"
bench_work kv-bench-image

source="$work/source-${size_mib}M.img"
if [ ! -f "$source" ] || [ "$(stat -c %s "$source")" != $((size_mib << 20)) ]; then
  echo "making $source" >&2
  head -c $((size_mib << 20)) /dev/urandom > "$source"
fi
dest="$work/copy.img"

command_for() { # NAME → sets cmd (an array)
  case "$1" in
    kvtool) cmd=("$kvtool" image "$source" "$dest") ;;
    dd) cmd=(dd if="$source" of="$dest" bs=1M) ;;
    dd-fsync) cmd=(dd if="$source" of="$dest" bs=1M conv=fsync) ;;
  esac
}

remove_copy() { rm -f "$dest" "$dest.map" "$dest.partial"; }

run_timed() { # NAME: one run, appends "wall cpu rss_kib" to $work/NAME.times
  command_for "$1"
  remove_copy
  /usr/bin/time -o "$work/time.tmp" -f "%e %U %S %M" "${cmd[@]}" >/dev/null 2>&1 || {
    echo "$1 failed" >&2
    exit 1
  }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time.tmp" >> "$work/$1.times"
  remove_copy
}

median() { # $1: file, $2: column → the median
  awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

names=(kvtool dd dd-fsync)
bench_warm "$source"
for name in "${names[@]}"; do
  rm -f "$work/$name.times"
  run_timed "$name" # warm-up
  rm -f "$work/$name.times"
done
for ((r = 0; r < runs; r++)); do
  for name in "${names[@]}"; do
    run_timed "$name"
  done
done

echo "Copy of a ${size_mib} MiB file (page cache warm), median of $runs runs; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| command | wall s | CPU s | peak RSS MiB | MB/s | kvtool / it |"
echo "|---|---:|---:|---:|---:|---:|"
kv_wall=$(median "$work/kvtool.times" 1)
for name in "${names[@]}"; do
  wall=$(median "$work/$name.times" 1)
  cpu=$(median "$work/$name.times" 2)
  rss=$(median "$work/$name.times" 3)
  awk -v n="$name" -v w="$wall" -v c="$cpu" -v r="$rss" -v s="$size_mib" -v k="$kv_wall" 'BEGIN {
    printf "| %s | %.2f | %.2f | %.1f | %.0f | %.2f |\n", n, w, c, r / 1024, s * 1048576 / 1e6 / w, k / w }'
done
