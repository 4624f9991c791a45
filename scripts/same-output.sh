#!/usr/bin/env bash
# What a kvtool build writes when it scans images: one line per written file with its
# SHA-256, the scan and the file's path below the output folder, plus each scan's exit
# status. Run it with two builds' kvtool on the same images and diff the lists: a change
# that keeps the scan's behaviour gives the same list.
#
#   scripts/same-output.sh KVTOOL IMAGE...
#   scripts/same-output.sh --corpus-card CARD
#
# The scans: --content, --content --non-overlapping, --fs, and --fs --level 2 --option 1.
# --corpus-card makes CARD instead: a 96 MiB FAT32 image (mkfs.vfat, mcopy) holding
# ../shared/corpus, with every second file deleted (mdel).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --corpus-card ]; then
  card=${2:?usage: $0 --corpus-card CARD}
  [ -d ../shared/corpus ] || { echo "no ../shared/corpus here" >&2; exit 1; }
  rm -f "$card"
  truncate -s 96M "$card"
  mkfs.vfat -F 32 -n CORPUS "$card" >/dev/null
  export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0
  mcopy -s -i "$card" ../shared/corpus/* ::/
  mapfile -t files < <(cd ../shared/corpus && find . -type f | sort)
  deleted=()
  for ((i = 1; i < ${#files[@]}; i += 2)); do deleted+=("::/${files[i]#./}"); done
  mdel -i "$card" "${deleted[@]}"
  echo "$card: ${#files[@]} files, ${#deleted[@]} deleted"
  exit 0
fi

[ $# -ge 2 ] || { echo "usage: $0 KVTOOL IMAGE... | $0 --corpus-card CARD" >&2; exit 2; }
kvtool=$(realpath "$1")
shift
[ -x "$kvtool" ] || { echo "missing $kvtool" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-same-output.XXXXXX")
trap 'rm -rf "$work"' EXIT
# kvtool's settings stay out of the caller's home.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache

scans=("--content" "--content --non-overlapping" "--fs" "--fs --level 2 --option 1")
for image in "$@"; do
  name=$(basename "$image")
  for scan in "${scans[@]}"; do
    out="$work/out"
    rm -rf "$out"
    read -ra words <<<"$scan"
    status=0
    "$kvtool" scan "${words[0]}" "$image" "$out" "${words[@]:1}" >/dev/null 2>&1 || status=$?
    echo "exit $status  [$scan] $name"
    if [ -d "$out" ]; then
      (cd "$out" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum) |
        sed "s|  \./|  [$scan] $name/|"
    fi
  done
done
