#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   plain build (all tests), AddressSanitizer+UBSan build (hostile-input suites),
#   ThreadSanitizer build (suites with threads).
# Extra arguments go to the plain ctest run (e.g. ./test.sh -L core -R Queue).
# KV_TEST_VARIANTS="plain" skips the sanitizer builds.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh

jobs=$(nproc)
# Many tests wait on tools (mkfs, ffmpeg, exiftool): run more of them than there are cores.
test_jobs=$((jobs * 2))
variants=${KV_TEST_VARIANTS:-"plain asan tsan"}
# Test executables that also run under the sanitizers.
asan_targets="core_tests recognition_tests devices_tests engine_tests settings_tests"
tsan_targets="core_tests devices_tests engine_tests settings_tests"

# Sanitizer runtimes need address-space randomisation within their limits.
run_sanitized() {
  if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

labels_of() { local l=""; for t in $1; do l="${l:+$l|}${t%_tests}"; done; echo "^($l)\$"; }

for variant in $variants; do
  case $variant in
    plain)
      cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
      cmake --build build -j"$jobs"
      ctest --test-dir build -j"$test_jobs" --output-on-failure --timeout 600 "$@"
      ;;
    asan)
      cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF >/dev/null
      cmake --build build-asan -j"$jobs" --target $asan_targets
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_sanitized ctest --test-dir build-asan -j"$test_jobs" --output-on-failure --timeout 900 -L "$(labels_of "$asan_targets")"
      ;;
    tsan)
      cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DKV_TSAN=ON -DKV_BUILD_BENCH=OFF >/dev/null
      cmake --build build-tsan -j"$jobs" --target $tsan_targets
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_sanitized ctest --test-dir build-tsan -j"$test_jobs" --output-on-failure --timeout 900 -L "$(labels_of "$tsan_targets")"
      ;;
    *) echo "unknown test variant: $variant" >&2; exit 2 ;;
  esac
done
