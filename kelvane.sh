#!/usr/bin/env bash
# Installs what is missing, builds Kelvane and starts it (default branding, English).
set -euo pipefail
cd "$(dirname "$0")"

say() { echo "kelvane.sh: $*" >&2; }

if [ ! -x build/bin/kelvane ]; then
  say "first start: this installs the packages Kelvane needs (when some are missing) and builds it."
  say "That takes several minutes, once; later starts rebuild only what changed and take seconds."
fi
say "checking the packages Kelvane needs (scripts/setup.sh)..."
scripts/setup.sh
say "configuring the build folder build/ (cmake)..."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
# Only what the program needs: itself, its image converter, the branding file, the language
# folder and the help pages. ./test.sh builds the tests, benchmarks and tools.
say "building Kelvane (ninja shows its progress as [done/total])..."
cmake --build build -j"$(nproc)" --target kelvane pelwick branding_file translation_folder help_folder

say "starting build/bin/kelvane"
exec build/bin/kelvane "$@"
