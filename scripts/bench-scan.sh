#!/usr/bin/env bash
# The whole scan road, timed against the floor and against other carvers. For each image
# kind asked for, an image is made, dropped from the page cache and read once (so that
# every figure shows the page cache as a first read from disk leaves it, not the disk),
# and then, in alternating runs (A B C D, A B C D, ...):
#   kvtool    kvtool scan --content IMAGE OUT
#   dd        dd if=IMAGE of=/dev/null bs=128K (the cost of reading the image at all)
#   photorec  PhotoRec of the testdisk package, whole image, every file type (if installed)
#   foremost  foremost -q (headers on 512-byte boundaries, like kvtool's default) (if installed)
# Each command's median wall time, CPU time and peak RSS (from /usr/bin/time) are printed,
# with kvtool's ratio to each. The other carvers serve only as timing references: what
# they find is not looked at. The load average is printed with each table, since the
# machine's load moves every figure; compare ratios rather than absolute times.
#
#   scripts/bench-scan.sh [options] [KIND ...]
#     KIND       random (default): random data with a memory-card image at its end
#                  (MBR by sfdisk, FAT32 by mkfs.vfat, photos by ImageMagick and the corpus's
#                  camera JPEGs copied in by mcopy, every second one deleted by mdel)
#                zeros: zero bytes only
#                jpeg: JPEGs made by ImageMagick, each starting on a 4 KiB border
#                every-offset: the random image, kvtool with --sector-range 0:512 only
#                scale: random data only (no card: its photos are the same work at every
#                  size), 256 MiB, 1 GiB and 4 GiB, kvtool and dd only, with each one's
#                  time per GiB
#     --build DIR   the build folder (default build)
#     --work DIR    where images and outputs go (default a new temporary folder, removed
#                   at the end; a given one is kept, and images in it are reused)
#     --size MIB    image size (default 1024)
#     --runs N      runs of each command (default 5, after one warm-up run each)
#     --kvtool-args "ARGS"  more arguments for kvtool scan (e.g. "--cache-size 32")
#     --other-build DIR     also time that build folder's kvtool (as kvtool-other, in the
#                   same alternation), e.g. one configured with -DKV_OWN_ALLOCATOR=OFF, and
#                   check that both write the same files
#     --no-references  leave PhotoRec and foremost out even when installed
#
# Needs /usr/bin/time, dd, sfdisk, mkfs.vfat, mtools and ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh

build=build
work=
size_mib=1024
runs=5
kv_extra=
other_build=
references=1
kinds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --size) size_mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --kvtool-args) kv_extra=$2; shift 2 ;;
    --other-build) other_build=$2; shift 2 ;;
    --no-references) references=0; shift ;;
    -h|--help) bench_help "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) kinds+=("$1"); shift ;;
  esac
done
[ ${#kinds[@]} -gt 0 ] || kinds=(random)

bench_work kv-bench-scan
bench_kvtool "$build"
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (package time)" >&2; exit 1; }
kvtool_other=
if [ -n "$other_build" ]; then
  kvtool_other="$(realpath "$other_build")/bin/kvtool"
  [ -x "$kvtool_other" ] || { echo "missing $kvtool_other: build first" >&2; exit 1; }
fi
photorec=
foremost=
if [ "$references" = 1 ]; then
  photorec=$(command -v photorec || true)
  foremost=$(command -v foremost || true)
fi

# ---- images ----

make_card() { # $1: card image path
  local card=$1 part="$work/part.img" n=0 f i
  for tool in sfdisk mkfs.vfat mcopy mdel convert; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
  done
  rm -f "$card" "$part"
  truncate -s 48M "$card"
  printf 'label: dos\nstart=2048, size=81920, type=c\n' | sfdisk -q "$card"
  truncate -s 40M "$part"
  mkfs.vfat -F 32 -n KELVANE "$part" >/dev/null
  local photos=()
  for i in $(seq 1 12); do
    convert -seed "$i" -size 1024x768 plasma: -quality 90 "$work/IMG_$i.JPG"
    photos+=("$work/IMG_$i.JPG")
  done
  local corpus=../shared/corpus/camera-jpeg/jpg
  if [ -d "$corpus" ]; then
    for f in "$corpus"/*.jpg; do photos+=("$f"); done
  fi
  for f in "${photos[@]}"; do
    n=$((n + 1))
    mcopy -i "$part" "$f" "::/$n.jpg"
  done
  for i in $(seq 2 2 "$n"); do mdel -i "$part" "::/$i.jpg"; done
  dd if="$part" of="$card" bs=512 seek=2048 conv=notrunc status=none
  rm -f "$part"
  echo "card: $(stat -c %s "$card") bytes, $n photos on it (half deleted)" >&2
}

make_random() { # $1: path, $2: MiB
  [ -f "$1" ] && return
  local card="$work/card.img" card_bytes
  [ -f "$card" ] || make_card "$card"
  card_bytes=$(stat -c %s "$card")
  head -c $(($2 * 1024 * 1024 - card_bytes)) /dev/urandom > "$1.part"
  cat "$card" >> "$1.part"
  mv "$1.part" "$1"
}

make_noise() { # $1: path, $2: MiB; random data only
  [ -f "$1" ] && return
  head -c $(($2 * 1024 * 1024)) /dev/urandom > "$1.part"
  mv "$1.part" "$1"
}

make_zeros() { # $1: path, $2: MiB
  [ -f "$1" ] && return
  dd if=/dev/zero of="$1.part" bs=1M count="$2" status=none
  mv "$1.part" "$1"
}

make_jpegs() { # $1: path, $2: MiB; JPEGs one after the other, each from a 4 KiB border
  [ -f "$1" ] && return
  local bytes=$(($2 * 1024 * 1024)) i f s
  local photos=()
  for i in $(seq 1 24); do
    f="$work/jpeg_$i.jpg"
    convert -seed "$i" -size $((320 + 64 * i))x$((240 + 48 * i)) plasma: -quality $((60 + i)) "$f"
    photos+=("$f")
  done
  rm -f "$1.part"
  : > "$1.part"
  # Doubling: a few hundred appends, then the file is copied onto itself.
  for f in "${photos[@]}"; do
    cat "$f" >> "$1.part"
    s=$(stat -c %s "$1.part")
    truncate -s $(((s + 4095) / 4096 * 4096)) "$1.part"
  done
  while [ "$(stat -c %s "$1.part")" -lt "$bytes" ]; do
    cat "$1.part" "$1.part" > "$1.double"
    mv "$1.double" "$1.part"
  done
  # Cut at a file border below the size would need parsing: cut at the size and let the
  # last JPEG be a torn one.
  truncate -s "$bytes" "$1.part"
  mv "$1.part" "$1"
}

image_for() { # $1: kind, $2: MiB → prints the path
  local path
  case "$1" in
    random|every-offset) path="$work/random-$2.img"; make_random "$path" "$2" ;;
    noise) path="$work/noise-$2.img"; make_noise "$path" "$2" ;;
    zeros) path="$work/zeros-$2.img"; make_zeros "$path" "$2" ;;
    jpeg) path="$work/jpeg-$2.img"; make_jpegs "$path" "$2" ;;
    *) echo "unknown kind $1" >&2; exit 2 ;;
  esac
  echo "$path"
}

# ---- timing ----

# run_timed NAME COMMAND...: one run; appends "wall cpu rss_kib" to $work/NAME.times.
run_timed() {
  local name=$1
  shift
  local out="$work/out-$name"
  rm -rf "$out"
  mkdir -p "$out"
  # Wall time from the shell's clock (microseconds; time's own is in hundredths, too coarse
  # for the small images); CPU time and peak RSS from time.
  local start end
  start=$EPOCHREALTIME
  (cd "$work" && /usr/bin/time -o "$work/time.tmp" -f "%U %S %M" "$@" >/dev/null 2>&1) || true
  end=$EPOCHREALTIME
  rm -rf "$out"
  awk -v s="$start" -v e="$end" '{ printf "%.4f %.2f %s\n", e - s, $1 + $2, $3 }' "$work/time.tmp" >> "$work/$name.times"
}

median() { # $1: file, $2: column → the median
  awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# command_for NAME IMAGE → sets cmd (an array)
command_for() {
  local out="$work/out-$1"
  case "$1" in
    kvtool) cmd=("$kvtool" scan --content "$2" "$out")
      # shellcheck disable=SC2206
      [ -z "$kv_extra" ] || cmd+=($kv_extra) ;;
    kvtool-other) cmd=("$kvtool_other" scan --content "$2" "$out")
      # shellcheck disable=SC2206
      [ -z "$kv_extra" ] || cmd+=($kv_extra) ;;
    kvtool-every) cmd=("$kvtool" scan --content "$2" "$out" --sector-range 0:512) ;;
    dd) cmd=(dd if="$2" of=/dev/null bs=128K) ;;
    photorec) cmd=("$photorec" /log /d "$out/recup" /cmd "$2" partition_none,options,paranoid_no,fileopt,everything,enable,search) ;;
    foremost) cmd=("$foremost" -Q -q -i "$2" -o "$out") ;;
  esac
}

# compare TITLE IMAGE NAME...: alternating runs of the named commands, then the table.
compare() {
  local title=$1 image=$2
  shift 2
  local names=("$@") name r
  # The image as a scan of a file on disk finds it: written back, dropped from the page
  # cache and read in again. The kernel then holds it in its read-ahead units; as it was
  # written it is held in single pages, which read back up to half as fast (`dd` read a
  # 256 MiB image at 4.5 GB/s as written and at 8.9 GB/s read in), so that images made
  # in different ways would not be compared alike.
  sync "$image"
  dd if="$image" iflag=nocache count=0 status=none
  cat "$image" > /dev/null
  for name in "${names[@]}"; do
    rm -f "$work/$name.times"
    command_for "$name" "$image"
    mkdir -p "$work/out-$name"
    (cd "$work" && "${cmd[@]}" >/dev/null 2>&1) || true # warm-up
    rm -rf "$work/out-$name"
  done
  for r in $(seq 1 "$runs"); do
    for name in "${names[@]}"; do
      command_for "$name" "$image"
      run_timed "$name" "${cmd[@]}"
    done
  done
  local load
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  echo
  echo "## $title: $(basename "$image"), $(stat -c %s "$image") bytes, $runs runs each, load average $load"
  printf '%-14s %10s %10s %10s %12s\n' command "wall s" "cpu s" "peak MiB" "kvtool/it"
  local kv_wall
  kv_wall=$(median "$work/${names[0]}.times" 1)
  for name in "${names[@]}"; do
    local wall cpu rss
    wall=$(median "$work/$name.times" 1)
    cpu=$(median "$work/$name.times" 2)
    rss=$(median "$work/$name.times" 3)
    printf '%-14s %10s %10s %10s %12s\n' "$name" "$wall" "$cpu" "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')" \
      "$(awk -v a="$kv_wall" -v b="$wall" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
  done
}

# same_output IMAGE: both kvtools once into folders of their own; their files compared.
same_output() {
  local a="$work/same-a" b="$work/same-b"
  rm -rf "$a" "$b"
  mkdir -p "$a" "$b"
  (cd "$work" && "$kvtool" scan --content "$1" "$a" >/dev/null 2>&1) || true
  (cd "$work" && "$kvtool_other" scan --content "$1" "$b" >/dev/null 2>&1) || true
  if diff -r "$a" "$b" >/dev/null; then
    echo "$(basename "$1"): kvtool and kvtool-other wrote the same $(find "$a" -type f | wc -l) files"
  else
    echo "$(basename "$1"): kvtool and kvtool-other wrote DIFFERENT files"
  fi
  rm -rf "$a" "$b"
}

per_gib() { # NAME MIB → the median wall time per GiB
  awk -v t="$(median "$work/$1.times" 1)" -v m="$2" 'BEGIN { printf "%.3f", t * 1024 / m }'
}

peers=()
[ -n "$kvtool_other" ] && peers+=(kvtool-other)
[ -n "$photorec" ] && peers+=(photorec)
[ -n "$foremost" ] && peers+=(foremost)

for kind in "${kinds[@]}"; do
  case "$kind" in
    scale)
      for mib in 256 1024 4096; do
        image=$(image_for noise "$mib")
        compare "scale, $mib MiB" "$image" kvtool dd
        echo "seconds per GiB: kvtool $(per_gib kvtool "$mib"), dd $(per_gib dd "$mib")"
        [ "$keep" = 1 ] || rm -f "$image"
      done
      ;;
    every-offset)
      image=$(image_for every-offset "$size_mib")
      compare "every offset (--sector-range 0:512)" "$image" kvtool-every dd
      ;;
    *)
      image=$(image_for "$kind" "$size_mib")
      compare "$kind" "$image" kvtool dd "${peers[@]}"
      if [ -n "$kvtool_other" ]; then
        same_output "$image"
        [ ! -f "$work/card.img" ] || same_output "$work/card.img"
      fi
      ;;
  esac
done
