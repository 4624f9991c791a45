#!/usr/bin/env bash
# The image pipeline through `kvtool thumbs`, with the converter pelwick beside it.
#   speed   thumbnails per second of N twelve-megapixel JPEGs (4000 x 3000), once with an
#           Exif thumbnail (put in by exiftool) and once without, at each producer count
#   memory  peak RSS (/usr/bin/time) while M thumbnails and P previews of 24-megapixel
#           JPEGs (6000 x 4000, with Exif thumbnails) go through each budget; the cache's
#           peak use after every drain is printed by kvtool itself
# The photos are hard links to one ImageMagick picture per kind, so thousands of names
# cost no disk space; each name is decoded anew. Load averages are printed with each table.
#
#   scripts/bench-thumbs.sh [--build DIR] [--work DIR] [--count N] [--threads "1 2 4 7"]
#                           [--stream M] [--previews P] [--budgets "16 32"] [--skip-speed]
#                           [--skip-memory] [--kinds "with without"]
# Defaults: build, a temporary folder, 500, "1 2 4 <processors - 1>", 5000, 200, "16 32".
# Needs ImageMagick (convert), exiftool and /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh

build=build
work=
count=500
threads=
stream=5000
previews=200
budgets="16 32"
speed=1
memory=1
kinds="with without"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --stream) stream=$2; shift 2 ;;
    --previews) previews=$2; shift 2 ;;
    --budgets) budgets=$2; shift 2 ;;
    --skip-speed) speed=0; shift ;;
    --skip-memory) memory=0; shift ;;
    --kinds) kinds=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
kvtool=$build/bin/kvtool
[ -x "$kvtool" ] && [ -x "$build/bin/pelwick" ] || { echo "build kvtool and pelwick first" >&2; exit 1; }
if [ -z "$threads" ]; then
  n=$(( $(nproc) - 1 )); [ $n -lt 1 ] && n=1
  threads="1 2 4 $n"
fi
bench_work kv-bench-thumbs

photo() { # photo NAME SIZE THUMB(0|1)
  local file=$work/$1.jpg
  [ -f "$file" ] && return
  convert -size "$2" -seed 11 plasma:fractal -quality 90 "$file"
  if [ "$3" = 1 ]; then
    convert "$file" -resize 160x120 "$work/$1-thumb.jpg"
    exiftool -q -overwrite_original "-ThumbnailImage<=$work/$1-thumb.jpg" "$file"
  fi
}
links() { # links NAME COUNT -> folder of COUNT hard links
  local dir=$work/$1-$2
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir"
    for i in $(seq -w 1 "$2"); do ln "$work/$1.jpg" "$dir/$i.jpg"; done
  fi
  echo "$dir"
}
field() { grep "^$1" "$2" | head -1 | sed "s/^$1: *//"; }

echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ $speed = 1 ]; then
  photo p12 4000x3000 1
  photo p12bare 4000x3000 0
  echo
  echo "| photos | producers | images/s | wall s | peak RSS MiB |"
  echo "|---|---:|---:|---:|---:|"
  for wanted in $kinds; do
    kind=$([ "$wanted" = with ] && echo p12 || echo p12bare)
    dir=$(links $kind "$count")
    for t in $threads; do
      rm -rf "$work/out"
      /usr/bin/time -f "%M" -o "$work/rss" "$kvtool" thumbs --threads "$t" "$dir"/*.jpg "$work/out" > "$work/result" 2> "$work/err" || true
      label=$([ $kind = p12 ] && echo "12 MP with Exif thumbnail" || echo "12 MP without thumbnail")
      echo "| $label | $t | $(field 'images per second' "$work/result") | $(field seconds "$work/result") | $(( $(tail -1 "$work/rss") / 1024 )) |"
    done
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

if [ $memory = 1 ]; then
  photo p24 6000x4000 1
  thumbs=$(links p24 "$stream")
  shown=$(links p24 "$previews")
  echo
  echo "| run | budget MiB | images | images/s | peak used MiB | peak RSS MiB |"
  echo "|---|---:|---:|---:|---:|---:|"
  for budget in $budgets; do
    for run in thumbnails previews; do
      rm -rf "$work/out"
      if [ $run = thumbnails ]; then
        set -- "$thumbs"/*.jpg
        extra=()
      else
        set -- "$shown"/*.jpg
        extra=(--preview --threads 1)
      fi
      /usr/bin/time -f "%M" -o "$work/rss" "$kvtool" thumbs "${extra[@]}" --budget "$budget" "$@" "$work/out" > "$work/result" 2> "$work/err" || true
      echo "| $run | $budget | $(field Success "$work/result") | $(field 'images per second' "$work/result") | $(field 'peak used MiB' "$work/result") | $(( $(tail -1 "$work/rss") / 1024 )) |"
    done
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
