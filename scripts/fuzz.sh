#!/usr/bin/env bash
# Builds the libFuzzer target over the TIFF reader and the JPEG parser with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, writes its seeds (structures that
# point into themselves or nest deeply, plus tool-made pictures and, when present, the
# shared corpus's TIFFs and JPEGs) and fuzzes for a while.
#   scripts/fuzz.sh [seconds]        (default 300; extra libFuzzer options in KV_FUZZ_OPTIONS)
# Findings land in build-fuzz/findings/; the grown corpus stays in build-fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
build=build-fuzz
scripts/setup.sh

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKV_FUZZ=ON -DKV_SANITIZE=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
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

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
run() {
  if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}
# shellcheck disable=SC2086
run "$build/bin/tiff_jpeg_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$build/findings/" ${KV_FUZZ_OPTIONS:-} "$build/corpus" "$seeds"
