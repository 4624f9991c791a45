#!/usr/bin/env bash
# False finds in noise: scans 1 GiB of random bytes (the same bytes on every run: a fixed
# seed) at every byte offset without overlapping, and prints how many files the scan
# wrote, their bytes and the largest one. Real files hidden behind a false find are lost
# in this mode, so every false find should be small.
#
#   scripts/bench-random-scan.sh [kvtool, default build/bin/kvtool] [work folder] [MiB, default 1024]
#
# The work folder (the image and the files found) is removed at the end unless given.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh

kvtool=${1:-build/bin/kvtool}
work=${2:-}
mib=${3:-1024}
bench_work kv-bench-random
[ -x "$kvtool" ] || { echo "missing $kvtool: build first" >&2; exit 1; }

image="$work/random-$mib.img"
if [ ! -s "$image" ]; then
  python3 - "$image" "$mib" <<'PY'
import random, sys
generator = random.Random(20240521)
with open(sys.argv[1], "wb") as out:
    for _ in range(int(sys.argv[2])):
        out.write(generator.randbytes(1 << 20))
PY
fi
rm -rf "$work/found"
"$kvtool" scan --content "$image" "$work/found" --non-overlapping --sector-range 0:512 2>/dev/null
largest=$(find "$work/found" -type f -printf '%s %f\n' | sort -n | tail -1)
echo "largest find: ${largest:-none}"
find "$work/found" -type f -printf '%f\n' | sed 's/.*\.//' | sort | uniq -c | sort -rn | tr '\n' ' '
echo
