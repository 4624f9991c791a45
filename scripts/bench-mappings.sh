#!/usr/bin/env bash
# The most memory mappings kvtool holds at once during a content scan, against the
# kernel's limit (vm.max_map_count): the memory manager gives every block of 8 KiB or more
# a mapping of its own, so a scan must stay far below the limit.
#
#   scripts/bench-mappings.sh [--build DIR] IMAGE [kvtool scan options, e.g. --cache-size 1024]
#
# Samples /proc/PID/maps every 2 ms while the scan runs; prints the peak count, the count
# at the first sample, the limit and the scan's wall time.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
if [ "${1:-}" = "--build" ]; then
  build=$2
  shift 2
fi
[ $# -ge 1 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 2; }
image=$1
shift
kvtool="$(realpath "$build")/bin/kvtool"
[ -x "$kvtool" ] || { echo "missing $kvtool: build first" >&2; exit 1; }
out=$(mktemp -d "${TMPDIR:-/tmp}/kv-bench-maps.XXXXXX")
trap 'rm -rf "$out"' EXIT

start=$(date +%s.%N)
"$kvtool" scan --content "$image" "$out/files" "$@" >/dev/null 2>&1 &
pid=$!
peak=0
first=
while kill -0 "$pid" 2>/dev/null; do
  count=$(wc -l 2>/dev/null < "/proc/$pid/maps") || count=0
  [ -n "$count" ] || count=0
  [ -n "$first" ] || first=$count
  [ "$count" -le "$peak" ] || peak=$count
  sleep 0.002
done
wait "$pid" || true
end=$(date +%s.%N)
echo "image $(basename "$image"), kvtool scan --content $*"
echo "mappings: peak $peak, first sample ${first:-0}; vm.max_map_count $(cat /proc/sys/vm/max_map_count)"
echo "wall $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s"
