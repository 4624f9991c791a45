#!/usr/bin/env bash
# The file-system scan's save of many small files beside tsk_recover. A 1 GiB FAT32 volume
# (mkfs.vfat, clusters of 4 KiB) gets 30,000 files of 1 to 48 KiB in 300 folders by mcopy,
# and every third file of each folder is removed again by mdel; both sides write every file,
# live and deleted. The image is read once (so the figures show the page cache, not the
# disk); then each pair runs in turn (A B, A B, ... after one warm-up pair), every run into a
# new output folder (the one before is removed meanwhile, at the lowest priority):
#   tsk      kvtool scan --fs IMAGE OUT  /  tsk_recover -e IMAGE OUT
#   other    kvtool scan --fs IMAGE OUT  /  the same with another build's kvtool (--other)
# For each pair: the median wall and CPU (user + system) seconds of each side, and the
# medians of the pair-by-pair ratios A / B of wall and of CPU time, min-max in brackets.
# After the pairs the two kvtool builds' outputs are compared file by file (SHA-256).
#
#   scripts/bench-fat-save.sh [--build DIR] [--other DIR] [--work DIR] [--out DIR]
#                             [--runs N] [--cpus LIST] [--files N] [--folders N] [--append]
#     --build DIR  the build folder (default build)
#     --other DIR  another build folder to time against (adds the pair "other")
#     --work DIR   where the image goes (default a new temporary folder, removed at the end;
#                  a given one is kept, and the image in it is reused)
#     --out DIR    where the outputs go (default a new folder under /dev/shm, so that
#                  writeback of one run's files does not fall into the next run)
#     --runs N     pairs of runs (default 5, after one warm-up pair)
#     --cpus LIST  runs every command on these processors only (taskset -c LIST)
#     --files N    files in all (default 30000)
#     --folders N  folders (default 300)
#     --append     add the table to bench/figures.md
#
# Needs /usr/bin/time, mkfs.vfat, mtools, python3 and tsk_recover (sleuthkit); taskset
# (util-linux) with --cpus.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh

build=build
other=
work=
out=
runs=5
cpus=
files=30000
folders=300
append=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --other) other=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --append) append=1; shift ;;
    -h|--help) bench_help "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
bench_kvtool "$build"
other_kvtool=
if [ -n "$other" ]; then
  other_kvtool=$(realpath -m "$other/bin/kvtool")
  [ -x "$other_kvtool" ] || { echo "missing $other_kvtool: build first" >&2; exit 1; }
fi
bench_require /usr/bin/time tsk_recover sha256sum
pin=()
if [ -n "$cpus" ]; then
  bench_require taskset
  pin=(taskset -c "$cpus")
fi
bench_work kv-bench-fat-save
bench_private_home
if [ -z "$out" ]; then
  out=$(mktemp -d /dev/shm/kv-bench-fat-save.XXXXXX)
  bench_remove_at_exit "$out"
fi
mkdir -p "$out"
export MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 LC_ALL=C.UTF-8

image=$work/fat32-${files}-${folders}.img
bench_photo_fat32 "$image" "$files" "$folders"
bench_warm "$image"

# Runs a command into a new output folder: its wall and CPU seconds in $wall_s and $cpu_s.
# The output of the run before is removed meanwhile, at the lowest priority, so that no run
# is timed with a clean-up.
removed=0
timed() { # OUT command...
  local dir=$1; shift
  if [ -e "$dir" ]; then
    removed=$((removed + 1))
    mv "$dir" "$out/removed.$removed"
    nice -n 19 rm -rf "$out/removed.$removed" >/dev/null 2>&1 &
  fi
  /usr/bin/time -f "%e %U %S" -o "$work/time" "${pin[@]}" "$@" >"$work/stdout" 2>"$work/stderr" || true
  read -r wall_s cpu_s < <(tail -1 "$work/time" | awk '{ printf "%s %.2f\n", $1, $2 + $3 }')
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
spread() { tr ' ' '\n' | grep -v '^$' | sort -g | awk 'NR == 1 {lo=$1} {hi=$1} END {printf "%s-%s", lo, hi}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }

table="| A | B | pairs | A wall s | B wall s | A CPU s | B CPU s | wall A / B | CPU A / B |
|---|---|---:|---:|---:|---:|---:|---|---|"
run_pair() { # B-label B-command...
  local label=$1; shift
  local a b aw=() bw=() ac=() bc=() wr=() cr=() i
  for ((i = 0; i <= runs; i++)); do
    timed "$out/a" "$kvtool" scan --fs "$image" "$out/a"
    a=("$wall_s" "$cpu_s")
    timed "$out/b" "$@" "$out/b"
    b=("$wall_s" "$cpu_s")
    [ "$i" -eq 0 ] && continue # the warm-up pair
    aw+=("${a[0]}") bw+=("${b[0]}") ac+=("${a[1]}") bc+=("${b[1]}")
    wr+=("$(ratio "${a[0]}" "${b[0]}")") cr+=("$(ratio "${a[1]}" "${b[1]}")")
  done
  table+=$'\n'"| kvtool scan --fs | $label | $runs | $(echo "${aw[*]}" | median) | $(echo "${bw[*]}" | median)"
  table+=" | $(echo "${ac[*]}" | median) | $(echo "${bc[*]}" | median)"
  table+=" | $(echo "${wr[*]}" | median) [$(echo "${wr[*]}" | spread)]"
  table+=" | $(echo "${cr[*]}" | median) [$(echo "${cr[*]}" | spread)] |"
}

run_pair "tsk_recover -e" tsk_recover -e "$image"
same=""
if [ -n "$other_kvtool" ]; then
  run_pair "other build" "$other_kvtool" scan --fs "$image"
  # The last pair's outputs: every file the same, byte for byte.
  digests() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }
  if cmp -s <(digests "$out/a") <(digests "$out/b"); then
    same="both builds wrote the same $(digests "$out/a" | wc -l) files, byte for byte"
  else
    same="THE BUILDS' OUTPUTS DIFFER"
  fi
fi

wait
load=$(cut -d' ' -f1-3 /proc/loadavg)
where=${cpus:+on processors $cpus}
echo "$table"
echo "load average: $load; median of $runs pairs after a warm-up pair ${where}"
[ -z "$same" ] || echo "$same"
if [ "$append" = 1 ]; then
  {
    echo
    echo "## The file-system scan's save beside tsk_recover ($(date -u +%Y-%m-%d))"
    echo
    echo "scripts/bench-fat-save.sh: $files files of 1 to 48 KiB in $folders folders (mcopy), every third"
    echo "removed (mdel); image in the page cache, outputs on $(df --output=fstype "$out" | tail -1);"
    echo "load average $load ${where}; CPU = user + system."
    echo
    echo "$table"
    [ -z "$same" ] || { echo; echo "$same."; }
  } >>bench/figures.md
fi
