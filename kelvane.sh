#!/usr/bin/env bash
# Installs what is missing, builds Kelvane and starts it (default branding, English).
# A start after a good one skips the package and configure checks while nothing they depend
# on has changed (scripts/setup.sh, this script's configure command, the CMake files and the
# build folder's cache); ninja still rebuilds whatever source changed.
set -euo pipefail
cd "$(dirname "$0")"

say() { echo "kelvane.sh: $*" >&2; }

configure=(cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
stamp=build/kelvane-start.stamp

# One line that changes whenever the package list, the configure command, a CMake file or
# the build folder's cache (another configure of build/, e.g. by ./test.sh) changes.
fingerprint() {
  local files
  files=$(find . \( -path './build*' -o -path ./.git \) -prune -o \( -name CMakeLists.txt -o -name '*.cmake' \) -print |
    LC_ALL=C sort)
  {
    printf '%s\n' "${configure[@]}" "$files"
    printf '%s\n' scripts/setup.sh "$files" build/CMakeCache.txt | xargs -d '\n' cat 2>/dev/null || true
  } | sha256sum | cut -d' ' -f1
}

if [ ! -x build/bin/kelvane ]; then
  say "first start: this installs the packages Kelvane needs (when some are missing) and builds it."
  say "That takes several minutes, once; later starts rebuild only what changed and take seconds."
fi
if [ -f build/build.ninja ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(fingerprint)" ]; then
  say "packages and build configuration unchanged since the last start: not checked again."
else
  rm -f "$stamp"
  say "checking the packages Kelvane needs (scripts/setup.sh)..."
  scripts/setup.sh
  if [ -f build/build.ninja ]; then
    say "configuring the build folder build/ (cmake)..."
  else
    say "configuring the build folder build/ (cmake looks for the compiler and the libraries; about half a minute)..."
  fi
  log=$(mktemp)
  if ! "${configure[@]}" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    say "configuring failed (see above)."
    exit 1
  fi
  rm -f "$log"
fi
# Only what the program needs: itself, its image converter, the branding file, the language
# folder and the help pages. ./test.sh builds the tests, benchmarks and tools.
say "building Kelvane (ninja shows its progress as [done/total])..."
if ! cmake --build build -j"$(nproc)" --target kelvane pelwick branding_file translation_folder help_folder; then
  # The next start checks the packages and the configuration again.
  rm -f "$stamp"
  say "the build failed (see above); the next start checks the packages and the configuration again."
  exit 1
fi
fingerprint >"$stamp"

say "starting build/bin/kelvane"
exec build/bin/kelvane "$@"
