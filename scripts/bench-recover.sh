#!/usr/bin/env bash
# The application's scan run beside the bare engine scan on one image: a random image
# (default 1 GiB) with a small FAT16 card at its end (sfdisk, mkfs.vfat, photos by
# ImageMagick copied in by mcopy), read once first so that both see the page cache.
#   kvtool scan --content IMAGE OUT            (engine and file writer only)
#   kvtool recover --content IMAGE OUT --scan-only   (scan thread, scratch files, events,
#                                               scan result, scan controller, 50 ms tick)
# Prints each command's median wall time and kvtool recover's summary line.
#
#   scripts/bench-recover.sh [--build DIR] [--work DIR] [--size MIB] [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh

build=build
work=
size_mib=1024
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --size) size_mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
bench_kvtool "$build"
bench_work kv-bench-recover
image=$work/bench.img
if [ ! -f "$image" ]; then
  card=$work/card.img
  truncate -s 32M "$card"
  echo 'start=2048, type=0e' | sfdisk -q "$card"
  mkfs.vfat -F 16 --offset 2048 "$card" >/dev/null
  for i in $(seq 1 20); do
    convert -size 640x480 "plasma:" -quality 90 "$work/IMG_$i.JPG"
    MTOOLS_SKIP_CHECK=1 mcopy -i "$card@@1M" "$work/IMG_$i.JPG" ::/
  done
  head -c $(( (size_mib - 32) * 1024 * 1024 )) /dev/urandom > "$image"
  cat "$card" >> "$image"
fi
bench_warm "$image"

bench_private_home
bench_program_files "$build"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_of() {
  local start end
  start=$(date +%s.%N)
  "$@" > "$work/last.out" 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
scan_times=()
recover_times=()
for run in $(seq 1 "$runs"); do
  rm -rf "$work/out-scan" "$work/out-recover"
  scan_times+=("$(time_of "$kvtool" scan --content "$image" "$work/out-scan")")
  recover_times+=("$(time_of "$kvtool" recover --content "$image" "$work/out-recover" --scan-only "${program_files[@]}")")
  summary=$(tail -1 "$work/last.out")
done
echo "## kvtool recover beside kvtool scan, ${size_mib} MiB image ($(date -u +%Y-%m-%d), load $(cut -d' ' -f1 /proc/loadavg))"
echo "kvtool scan --content:                 $(printf '%s\n' "${scan_times[@]}" | median) s"
echo "kvtool recover --content --scan-only:  $(printf '%s\n' "${recover_times[@]}" | median) s"
echo "recover summary: $summary"
