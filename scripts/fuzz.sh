#!/usr/bin/env bash
# Builds a libFuzzer target with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# writes its seeds and fuzzes for a while.
#   scripts/fuzz.sh [target] [seconds]    (extra libFuzzer options in KV_FUZZ_OPTIONS)
# Targets:
#   tiff_jpeg_fuzzer (default)  the TIFF reader and the JPEG parser; seeds are structures
#                               that point into themselves or nest deeply, tool-made
#                               pictures and, when present, the shared corpus's TIFFs and JPEGs
#   content_analyzer_fuzzer     the content analyzer, every recognizer at every offset,
#                               with a cancel part-way; seeds are media that once kept a scan
#                               from ending or made it quadratic, and small corpus files of
#                               every kind
# Seconds default to 300. Findings land in build-fuzz/findings/<target>/; the grown corpus
# stays in build-fuzz/corpus/<target>/. KV_FUZZ_SKIP_SETUP=1 skips scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

target=tiff_jpeg_fuzzer
if [ $# -gt 0 ] && ! [[ $1 =~ ^[0-9]+$ ]]; then
  target=$1
  shift
fi
case $target in
  tiff_jpeg_fuzzer | content_analyzer_fuzzer) ;;
  *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
esac
seconds=${1:-300}
build=build-fuzz
[ "${KV_FUZZ_SKIP_SETUP:-0}" = 1 ] || scripts/setup.sh

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DKV_FUZZ=ON -DKV_SANITIZE=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"${KV_FUZZ_JOBS:-$(nproc)}" --target "$target" make_fuzz_seeds

seeds="$build/seeds/$target"
corpusDir="$build/corpus/$target"
findings="$build/findings/$target"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpusDir" "$findings"
corpus=../shared/corpus
if [ "$target" = content_analyzer_fuzzer ]; then
  "$build/bin/make_fuzz_seeds" "$seeds" "$target"
  # Small files of every kind from the shared corpus, behind the fuzzer's two control
  # bytes (overlapping mode, an early cancel).
  if [ -d "$corpus/format-samples" ]; then
    find "$corpus/format-samples" -type f -size -60k -print0 | while IFS= read -r -d '' f; do
      { printf '\0\0'; cat "$f"; } >"$seeds/corpus-$(basename "$f")"
    done
  fi
else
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
  if [ -d "$corpus" ]; then
    find "$corpus/format-samples" "$corpus/camera-jpeg" -type f \
      \( -name '*.jpg' -o -name '*.tif' -o -name '*.tiff' -o -name '*.nef' -o -name '*.cr2' -o -name '*.dng' \
         -o -name '*.rw2' -o -name '*.raf' -o -name '*.mrw' \) -size -64k -exec cp -t "$seeds" {} + 2>/dev/null || true
  fi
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
run "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$findings/" ${KV_FUZZ_OPTIONS:-} "$corpusDir" "$seeds"
