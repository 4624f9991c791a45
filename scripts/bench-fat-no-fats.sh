#!/usr/bin/env bash
# Files given back from a FAT32 volume whose FATs are lost, against tsk_recover. A FAT32
# volume (mkfs.vfat, clusters of 4 KiB) gets FILES small files (700 B to 9 KB) in FOLDERS x 12
# folders two levels deep (mcopy -s), a third of each folder's files are removed (mdel), and
# both FATs are zeroed; the boot sector stays. Then
#   kvtool scan --fs IMAGE OUT --level 2 --option 2
#   tsk_recover -e IMAGE OUT (The Sleuth Kit, every file, deleted ones too)
# and scripts/count-recovered.py counts the originals each gave back byte for byte under
# their names (in any folder: tsk_recover's $OrphanFiles and kvtool's lost folders count,
# though neither knows their folder) and under their full paths. For kvtool it also counts
# the files it marked saved, and saved files with wrong bytes (there must be none).
#
#   scripts/bench-fat-no-fats.sh [--build DIR] [--work DIR] [--files N] [--folders N]
#                                [--size MiB] [--append]
#     --build DIR   the build folder (default build)
#     --work DIR    where the image and outputs go (default a new temporary folder, removed
#                   at the end; a given one is kept, and the image in it is reused)
#     --files N     files in all (default 36000)
#     --folders N   top folders, each with 12 folders (default 30)
#     --size MiB    the volume's size (default 600)
#     --append      add the counts to bench/figures.md
#
# Needs mkfs.vfat, mtools, python3 and tsk_recover (sleuthkit).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh

build=build
work=
files=36000
folders=30
size=600
append=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --folders) folders=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --append) append=1; shift ;;
    -h|--help) bench_help "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
bench_kvtool "$build"
bench_require mkfs.vfat mcopy mdel python3 tsk_recover
bench_work kv-bench-fat-no-fats
bench_private_home
export MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 LC_ALL=C.UTF-8

image=$work/no-fats.img
src=$work/src
if [ ! -s "$image" ] || [ ! -d "$src" ]; then
  echo "making $image: $files files in $folders x 12 folders, a third removed, FATs zeroed" >&2
  rm -rf "$src" "$image"
  python3 scripts/make-photo-tree.py "$src" "$files" "$folders" --subfolders 12 --sizes 700 9000
  truncate -s "${size}M" "$image.part"
  mkfs.vfat -F 32 -s 8 -n NOFATS "$image.part" >/dev/null
  mcopy -s -i "$image.part" "$src"/* ::/
  while IFS= read -r -d '' leaf; do
    rel=${leaf#"$src"/}
    mapfile -t names < <(cd "$leaf" && ls | awk 'NR % 3 == 1')
    removed=()
    for n in "${names[@]}"; do removed+=("::/$rel/$n"); done
    [ ${#removed[@]} -eq 0 ] || mdel -i "$image.part" "${removed[@]}"
  done < <(find "$src" -mindepth 2 -maxdepth 2 -type d -print0)
  # Both FATs zeroed, from the boot sector's own geometry.
  python3 - "$image.part" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    boot = f.read(512)
    reserved, = struct.unpack_from("<H", boot, 14)
    copies = boot[16]
    per_fat, = struct.unpack_from("<I", boot, 36)
    f.seek(reserved * 512)
    f.write(bytes(copies * per_fat * 512))
PY
  mv "$image.part" "$image"
fi

rm -rf "$work/out-kvtool" "$work/out-tsk"
start=$(date +%s.%N)
"$kvtool" scan --fs "$image" "$work/out-kvtool" --level 2 --option 2 >"$work/kvtool.log" 2>&1 || true
kv_seconds=$(echo "$(date +%s.%N) - $start" | bc)
start=$(date +%s.%N)
tsk_recover -e "$image" "$work/out-tsk" >"$work/tsk.log" 2>&1 || true
tsk_seconds=$(echo "$(date +%s.%N) - $start" | bc)
counts=$(python3 scripts/count-recovered.py "$src" --kvtool "$work/out-kvtool" --tsk "$work/out-tsk")
echo "$counts"
printf 'kvtool %.1f s, tsk_recover %.1f s\n' "$kv_seconds" "$tsk_seconds"
if [ "$append" = 1 ]; then
  {
    echo
    echo "## Files given back from a FAT32 volume with both FATs zeroed ($(date -u +%Y-%m-%d))"
    echo
    echo "scripts/bench-fat-no-fats.sh: $files files of 700 B to 9 KB in $folders x 12 folders (mcopy -s)"
    echo "on a $size MiB FAT32 volume of 4 KiB clusters, a third removed (mdel), both FATs zeroed."
    echo "by-name: originals given back byte for byte under their names (any folder);"
    echo "by-path: also in their own folder."
    echo
    echo '```'
    echo "$counts"
    echo '```'
  } >>bench/figures.md
fi
