#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# writes their seeds and fuzzes each for a while:
#   tiff_jpeg_fuzzer      the TIFF reader and the JPEG parser; seeds: structures that point
#                         into themselves or nest deeply, tool-made pictures and, when
#                         present, the shared corpus's TIFFs and JPEGs
#   branding_file_fuzzer  the branding file reader and writer; seeds: the default KV5.OEM,
#                         the minimal file, deep nesting and huge lengths
#   partition_table_fuzzer  the MBR/EBR analyzer and the FAT boot-sector components over
#                         small disk images; seeds: a table made by sfdisk with a chain
#                         of extended boot records, and FAT boot sectors made by mkfs.vfat
#   scripts/fuzz.sh [TARGET] [seconds]   (all targets in turn without TARGET; default 300
#                                         seconds each; extra libFuzzer options in KV_FUZZ_OPTIONS)
# Findings land in build-fuzz/findings/; the grown corpora stay in build-fuzz/corpus/
# (tiff_jpeg_fuzzer) and build-fuzz/corpus-<target>/ (the others).
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets="tiff_jpeg_fuzzer branding_file_fuzzer partition_table_fuzzer"
targets=$all_targets
if [ $# -gt 0 ] && ! [[ $1 =~ ^[0-9]+$ ]]; then
  targets=$1
  shift
fi
seconds=${1:-300}
build=build-fuzz
for t in $targets; do
  case " $all_targets " in *" $t "*) ;; *) echo "unknown fuzz target: $t (one of: $all_targets)" >&2; exit 2 ;; esac
done
scripts/setup.sh

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKV_FUZZ=ON -DKV_SANITIZE=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
run() {
  if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

fuzz_branding_file() {
  cmake --build "$build" -j"$(nproc)" --target branding_file_fuzzer make_branding_seeds branding_file
  local seeds="$build/seeds-branding" corpus="$build/corpus-branding_file_fuzzer"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$corpus" "$build/findings"
  "$build/bin/make_branding_seeds" "$seeds"
  cp "$build/bin/KV5.OEM" "$seeds/default.oem"
  # shellcheck disable=SC2086
  run "$build/bin/branding_file_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
    -artifact_prefix="$build/findings/branding-" ${KV_FUZZ_OPTIONS:-} "$corpus" "$seeds"
}

fuzz_partition_table() {
  cmake --build "$build" -j"$(nproc)" --target partition_table_fuzzer
  local seeds="$build/seeds-partition" corpus="$build/corpus-partition_table_fuzzer"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$corpus" "$build/findings"
  truncate -s 64K "$seeds/sfdisk-chain.img"
  printf 'label: dos\nstart=2, size=10, type=6\nstart=20, type=5\nstart=22, size=10, type=e\nstart=40, size=10, type=c\n' |
    sfdisk -q "$seeds/sfdisk-chain.img"
  for fat in 12 16 32; do
    truncate -s 40M "$seeds/fat$fat.full"
    mkfs.vfat -F "$fat" "$seeds/fat$fat.full" >/dev/null
    head -c 4096 "$seeds/fat$fat.full" >"$seeds/fat$fat.img"
    rm "$seeds/fat$fat.full"
  done
  # shellcheck disable=SC2086
  run "$build/bin/partition_table_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$build/findings/partition-" ${KV_FUZZ_OPTIONS:-} "$corpus" "$seeds"
}

fuzz_tiff_jpeg() {
cmake --build "$build" -j"$(nproc)" --target tiff_jpeg_fuzzer make_fuzz_seeds

seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$build/corpus" "$build/findings"
"$build/bin/make_fuzz_seeds" "$seeds"

# Pictures made by real encoders.
if command -v cjpeg >/dev/null && command -v tiffcp >/dev/null && [ -x /usr/bin/convert ]; then
  tmp=$(mktemp -d)
  /usr/bin/convert -size 48x32 gradient:red-blue "$tmp/a.ppm"
  /usr/bin/convert -size 48x32 gradient:red-blue "$tmp/a.tif"
  cjpeg -progressive -restart 1 -outfile "$seeds/cjpeg-progressive.jpg" "$tmp/a.ppm"
  cjpeg -outfile "$seeds/cjpeg-baseline.jpg" "$tmp/a.ppm"
  tiffcp -t -w 16 -l 16 "$tmp/a.tif" "$tmp/a.tif" "$seeds/tiffcp-tiled.tif"
  rm -rf "$tmp"
fi
# Real camera structures from the shared corpus (small files only; never copied into the project).
corpus=../shared/corpus
if [ -d "$corpus" ]; then
  find "$corpus/format-samples" "$corpus/camera-jpeg" -type f \
    \( -name '*.jpg' -o -name '*.tif' -o -name '*.tiff' -o -name '*.nef' -o -name '*.cr2' -o -name '*.dng' \
       -o -name '*.rw2' -o -name '*.raf' -o -name '*.mrw' \) -size -64k -exec cp -t "$seeds" {} + 2>/dev/null || true
fi

# shellcheck disable=SC2086
run "$build/bin/tiff_jpeg_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$build/findings/" ${KV_FUZZ_OPTIONS:-} "$build/corpus" "$seeds"
}

for t in $targets; do
  case $t in
    tiff_jpeg_fuzzer) fuzz_tiff_jpeg ;;
    branding_file_fuzzer) fuzz_branding_file ;;
    partition_table_fuzzer) fuzz_partition_table ;;
  esac
done
