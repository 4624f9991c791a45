# Sourced by the bench scripts (not run): the work folder, kvtool and the program's own
# data files, and a private home for kvtool's settings.
#
#   source scripts/bench-lib.sh
#   bench_work kv-bench-NAME     # $work: the given folder (kept) or a new temporary one
#                                # (removed at exit); $keep: 1 when kept
#   bench_remove_at_exit PATH    # also removed at exit, kept or not
#   bench_kvtool BUILD           # $kvtool: BUILD/bin/kvtool, absolute; ends when missing
#   bench_private_home           # HOME and the XDG folders below $work
#   bench_program_files BUILD    # $program_files: kvtool's --branding and --lng arguments
#   bench_warm FILE              # reads the file once, so figures show the page cache
#   bench_require TOOL...        # ends, naming the first tool not on PATH
#   bench_photo_fat32 IMAGE FILES FOLDERS
#                                # makes IMAGE (kept when there): a 1 GiB FAT32 volume
#                                # (4 KiB clusters) with FILES files of 1 to 48 KiB in
#                                # FOLDERS folders (make-photo-tree.py, mcopy), every
#                                # third file of each folder removed again (mdel)
#   bench_help SCRIPT            # prints the script's head comment (its usage)

bench_exit_paths=()

bench_cleanup() {
  if [ ${#bench_exit_paths[@]} -gt 0 ]; then rm -rf "${bench_exit_paths[@]}"; fi
  if [ "$keep" != 1 ]; then rm -rf "$work"; fi
}

bench_work() { # TEMPLATE: name of a new temporary folder, without the X's
  keep=1
  if [ -z "${work:-}" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    keep=0
  fi
  mkdir -p "$work"
  work=$(realpath "$work")
  trap bench_cleanup EXIT
}

bench_remove_at_exit() { # PATH
  bench_exit_paths+=("$1")
}

bench_kvtool() { # BUILD
  kvtool=$(realpath -m "$1/bin/kvtool")
  [ -x "$kvtool" ] || { echo "missing $kvtool: build first" >&2; exit 1; }
}

bench_private_home() {
  export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
}

bench_program_files() { # BUILD
  program_files=(--branding "$(realpath "$1/bin/KV5.OEM")" --lng "$(realpath "$1/bin/lng")")
}

bench_warm() { # FILE
  cat "$1" > /dev/null
}

bench_require() { # TOOL...
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
  done
}

bench_photo_fat32() { # IMAGE FILES FOLDERS
  local image=$1 files=$2 folders=$3 src=$1.src d n
  [ -s "$image" ] && return
  bench_require mkfs.vfat mcopy mdel mmd python3
  echo "making $image: $files files in $folders folders, a third removed" >&2
  rm -rf "$src"
  python3 scripts/make-photo-tree.py "$src" "$files" "$folders"
  truncate -s 1G "$image.part"
  mkfs.vfat -F 32 -s 8 -n BENCH "$image.part" >/dev/null
  local dirs targets=() names removed
  mapfile -t dirs < <(cd "$src" && LC_ALL=C.UTF-8 ls)
  for d in "${dirs[@]}"; do targets+=("::/$d"); done
  MTOOLS_SKIP_CHECK=1 mmd -i "$image.part" "${targets[@]}"
  for d in "${dirs[@]}"; do
    MTOOLS_SKIP_CHECK=1 mcopy -i "$image.part" "$src/$d/"* "::/$d/"
  done
  for d in "${dirs[@]}"; do
    mapfile -t names < <(cd "$src/$d" && LC_ALL=C.UTF-8 ls | awk 'NR % 3 == 1')
    removed=()
    for n in "${names[@]}"; do removed+=("::/$d/$n"); done
    [ ${#removed[@]} -eq 0 ] || MTOOLS_SKIP_CHECK=1 mdel -i "$image.part" "${removed[@]}"
  done
  mv "$image.part" "$image"
  rm -rf "$src"
}

bench_help() { # SCRIPT
  sed -n '2,/^set -euo/p' "$1" | sed '$d' | sed 's/^# \{0,1\}//'
}
