#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   plain build: every test;
#   AddressSanitizer+UBSan build: the tests labelled "hostile" (hostile or malformed input);
#   ThreadSanitizer build: the tests labelled "threads" (tests that start threads).
# Labels come from each subsystem's tests/labels.txt (see cmake/README.md).
# Extra arguments go to the plain ctest run (e.g. ./test.sh -L core -R Queue).
# KV_TEST_VARIANTS="plain" skips the sanitizer builds.
# KV_SCREENSHOTS_DIR=<folder> also writes the screenshots of every page and dialog there
# after the plain run (scripts/screenshots.sh; a few minutes), for CI to keep as an artefact.
# KV_PHASE_LOG=<file> appends "<phase> <wall> <user> <system>" (seconds) for each phase
# (scripts/ci-times.sh uses it).
set -euo pipefail
cd "$(dirname "$0")"

# Runs a phase; with KV_PHASE_LOG set, records its wall, user and system time (children
# included).
phase() {
  local name=$1
  shift
  if [ -n "${KV_PHASE_LOG:-}" ]; then
    local TIMEFORMAT="$name %R %U %S"
    { time "$@" 2>&3; } 3>&2 2>>"$KV_PHASE_LOG"
  else
    "$@"
  fi
}

phase setup scripts/setup.sh

jobs=$(nproc)
# Many tests wait on tools (mkfs, ffmpeg, exiftool) or on the X server: run more of them than
# there are cores. The plain run waits the most (the wizard walks scroll at the branded speed):
# three a core there (on 2 cores its run takes 52 s against 63 s with two a core); the
# sanitizer runs are bound by the processor, and two a core is as fast.
test_jobs=$((jobs * 2))
plain_test_jobs=$((jobs * 3))
variants=${KV_TEST_VARIANTS:-"plain asan tsan"}
# Tool-made test data (FixtureCache) is the same whichever build makes it: every variant
# shares one folder, so the sanitizer runs reuse what the plain run made.
export KV_TEST_FIXTURES=${KV_TEST_FIXTURES:-$PWD/build/test-fixtures}

# Tests start python3 by name. A version manager's shim first in PATH (pyenv) runs shell
# scripts for seconds of CPU on every start: the tests take the interpreter scripts/setup.sh
# installs.
if [ -x /usr/bin/python3 ] && [ "$(command -v python3)" != /usr/bin/python3 ]; then
  mkdir -p build/system-python
  ln -sf /usr/bin/python3 build/system-python/python3
  export PATH="$PWD/build/system-python:$PATH"
fi

# Sanitizer runtimes need address-space randomisation within their limits.
run_sanitized() {
  if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

# build <build folder> "<targets>" <cmake arguments...>: configures and builds.
build() {
  local dir=$1 targets=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  # shellcheck disable=SC2086 # the targets are a list
  cmake --build "$dir" -j"$jobs" --target $targets
}

for variant in $variants; do
  case $variant in
    plain)
      # What the tests need (kv_tests), and the benchmarks and screenshot programs (kv_extras),
      # which no test runs, built here only so that they keep building. No debug information:
      # nothing here reads it, and it costs a tenth of the build. The sanitizer builds keep
      # line tables (-g1), so that their reports name the file and line.
      phase build-plain build build "kv_tests kv_extras" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG"
      phase test-plain ctest --test-dir build -j"$plain_test_jobs" --output-on-failure --timeout 600 "$@"
      if [ -n "${KV_SCREENSHOTS_DIR:-}" ]; then
        phase screenshots scripts/screenshots.sh "$KV_SCREENSHOTS_DIR" build
      fi
      ;;
    asan)
      phase build-asan build build-asan kv_tests_hostile \
        -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        phase test-asan run_sanitized ctest --test-dir build-asan -j"$test_jobs" --output-on-failure --timeout 900 \
        --no-tests=error -L '^hostile$'
      ;;
    tsan)
      phase build-tsan build build-tsan kv_tests_threads \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DKV_TSAN=ON -DKV_BUILD_BENCH=OFF
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        phase test-tsan run_sanitized ctest --test-dir build-tsan -j"$test_jobs" --output-on-failure --timeout 900 \
        --no-tests=error -L '^threads$'
      ;;
    *) echo "unknown test variant: $variant" >&2; exit 2 ;;
  esac
done
