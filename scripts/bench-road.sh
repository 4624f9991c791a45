#!/usr/bin/env bash
# The wizard's road against the bare engine, and the file-system scan against The Sleuth
# Kit. Images are made once in the work folder and read once before timing (so every
# figure shows the page cache); each pair then runs alternately (A B, A B, ...) and the
# median wall time of each side, and the median of the pair-by-pair ratios A / B, are
# printed:
#   dense    kvtool recover --content  /  kvtool scan --content, on 256 MiB of the corpus's
#            camera JPEGs back to back, each starting on a 4 KiB border
#   sparse   the same pair on 256 MiB of random data with one of those JPEGs every MiB
#   zeros    kvtool scan --content  /  dd if=IMAGE of=/dev/null bs=128K, on 1 GiB of zeros
#   fs       kvtool scan --fs  /  tsk_recover -e, on a 1 GiB FAT32 volume (mkfs.vfat,
#            clusters of 4 KiB) with 30,000 files of 1 to 48 KiB in 300 folders (mcopy)
# kvtool recover runs the application's whole road: scan thread, scratch files, events on
# the 50 ms tick, the scan result, then the save into the dated folder.
# With --strace, one recover run of the dense image is also counted by `strace -c -f`
# (its mmap and munmap calls, against the number of files found).
#
#   scripts/bench-road.sh [--build DIR] [--work DIR] [--runs N] [--strace] [--append] [PAIR ...]
#     PAIR        dense, sparse, zeros, fs (default: all four)
#     --build DIR the build folder (default build)
#     --work DIR  where images and outputs go (default a new temporary folder, removed at
#                 the end; a given one is kept, and the images in it are reused)
#     --runs N    pairs of runs (default 5, after one warm-up pair)
#     --strace    also count the system calls of one recover run (needs strace)
#     --append    add the table to bench/figures.md
#
# Needs /usr/bin/time, dd, python3, mkfs.vfat, mtools and tsk_recover (sleuthkit), and the
# corpus in ../shared/corpus/camera-jpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh

build=build
work=
runs=5
trace=0
append=0
pairs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --strace) trace=1; shift ;;
    --append) append=1; shift ;;
    -h|--help) bench_help "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) pairs+=("$1"); shift ;;
  esac
done
[ ${#pairs[@]} -gt 0 ] || pairs=(dense sparse zeros fs)
corpus=$(realpath -m ../shared/corpus/camera-jpeg)
[ -d "$corpus" ] || { echo "the corpus is missing: $corpus" >&2; exit 1; }
bench_require /usr/bin/time dd python3 mkfs.vfat mcopy mmd tsk_recover
bench_kvtool "$build"
bench_work kv-bench-road
bench_private_home
bench_program_files "$build"
export MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 LC_ALL=C.UTF-8

make_jpeg_images() {
  [ -s "$work/dense.img" ] && [ -s "$work/sparse.img" ] && return
  python3 - "$(dirname "$corpus")" "$work" <<'PY'
import os, random, sys
sys.dont_write_bytecode = True
sys.path.insert(0, "scripts")
import benchlib
corpus, work = sys.argv[1], sys.argv[2]
photos = benchlib.camera_jpegs(corpus)
size = 256 << 20
benchlib.write_dense_image(os.path.join(work, "dense.img.part"), size, photos)
rng = random.Random(63)
with open(os.path.join(work, "sparse.img.part"), "wb") as out:
    for i in range(size >> 20):
        block = bytearray(rng.randbytes(1 << 20))
        photo = photos[i % len(photos)]
        block[4096:4096 + len(photo)] = photo
        # A photo longer than the block lengthens it: fill up to the next 4 KiB border, so
        # that every photo after it still starts on a sector border, as files on a card do.
        block += rng.randbytes(-len(block) % 4096)
        out.write(block)
PY
  mv "$work/dense.img.part" "$work/dense.img"
  mv "$work/sparse.img.part" "$work/sparse.img"
}

make_zeros() {
  [ -s "$work/zeros.img" ] && return
  dd if=/dev/zero of="$work/zeros.img.part" bs=1M count=1024 status=none
  mv "$work/zeros.img.part" "$work/zeros.img"
}

make_fat32() {
  [ -s "$work/fat32.img" ] && return
  echo "making $work/fat32.img: 30,000 files in 300 folders" >&2
  rm -rf "$work/src"
  python3 scripts/make-photo-tree.py "$work/src" 30000 300
  truncate -s 1G "$work/fat32.img.part"
  mkfs.vfat -F 32 -s 8 -n BENCH "$work/fat32.img.part" >/dev/null
  (cd "$work/src" && for d in *; do
    mmd -i "$work/fat32.img.part" "::/$d"
    mcopy -i "$work/fat32.img.part" "$d"/* "::/$d/"
  done)
  mv "$work/fat32.img.part" "$work/fat32.img"
  rm -rf "$work/src"
}

# Runs a command under /usr/bin/time into a fresh output folder; prints its wall seconds.
# The disk is synced first, so that no run pays for writing back what the one before it
# left (a save's syncfs would take the other side's output with its own).
timed() { # OUT command...
  local out=$1; shift
  rm -rf "$out"
  sync
  /usr/bin/time -f "%e" -o "$work/time" "$@" >"$work/stdout" 2>"$work/stderr" || true
  tail -1 "$work/time"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

table="| pair | A | B | A median s | B median s | A / B median | target |
|---|---|---|---|---|---|---|"
run_pair() { # name image A-label B-label target
  local name=$1 image=$2 a=$3 b=$4 target=$5
  local at bt ratios="" as="" bs=""
  bench_warm "$image"
  for ((i = 0; i <= runs; i++)); do
    case "$name" in
      dense|sparse)
        at=$(timed "$work/out-a" "$kvtool" recover --content "$image" "$work/out-a" "${program_files[@]}")
        bt=$(timed "$work/out-b" "$kvtool" scan --content "$image" "$work/out-b") ;;
      zeros)
        at=$(timed "$work/out-a" "$kvtool" scan --content "$image" "$work/out-a")
        bt=$(timed "$work/out-b" dd if="$image" of=/dev/null bs=128K) ;;
      fs)
        at=$(timed "$work/out-a" "$kvtool" scan --fs "$image" "$work/out-a")
        bt=$(timed "$work/out-b" tsk_recover -e "$image" "$work/out-b") ;;
    esac
    [ "$i" -eq 0 ] && continue # the warm-up pair
    as+="$at "
    bs+="$bt "
    ratios+="$(awk -v a="$at" -v b="$bt" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }') "
  done
  table+=$'\n'"| $name | $a | $b | $(echo "$as" | median) | $(echo "$bs" | median) | $(echo "$ratios" | median) | $target |"
}

for pair in "${pairs[@]}"; do
  case "$pair" in
    dense) make_jpeg_images; run_pair dense "$work/dense.img" "kvtool recover --content" "kvtool scan --content" "≤ 1.5" ;;
    sparse) make_jpeg_images; run_pair sparse "$work/sparse.img" "kvtool recover --content" "kvtool scan --content" "≤ 1.5" ;;
    zeros) make_zeros; run_pair zeros "$work/zeros.img" "kvtool scan --content" "dd bs=128K" "≤ 3" ;;
    fs) make_fat32; run_pair fs "$work/fat32.img" "kvtool scan --fs" "tsk_recover -e" "≤ 1.0" ;;
    *) echo "unknown pair $pair" >&2; exit 2 ;;
  esac
done

traced=""
if [ "$trace" = 1 ]; then
  bench_require strace
  make_jpeg_images
  rm -rf "$work/out-trace"
  strace -c -f -e trace=mmap,munmap -o "$work/strace" "$kvtool" recover --content "$work/dense.img" \
    "$work/out-trace" "${program_files[@]}" >"$work/stdout" 2>/dev/null || true
  found=$(grep -o 'found [0-9]* files' "$work/stdout" | head -1)
  calls() { awk -v c="$1" '$NF == c { print $4 }' "$work/strace"; }
  traced="strace -c -f of one recover run of the dense image: $found, mmap $(calls mmap), munmap $(calls munmap)"
fi

load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "$table"
echo "load average: $load; median of $runs alternating pairs after a warm-up pair"
[ -z "$traced" ] || echo "$traced"
if [ "$append" = 1 ]; then
  {
    echo
    echo "## The wizard's road beside the engine, and the file-system scan beside tsk_recover ($(date -u +%Y-%m-%d))"
    echo
    echo "scripts/bench-road.sh: images in the page cache; load average $load on $(nproc) cores."
    echo
    echo "$table"
    [ -z "$traced" ] || { echo; echo "$traced"; }
  } >>bench/figures.md
fi
