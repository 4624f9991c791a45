#!/usr/bin/env bash
# Installs what is missing, builds Kelvane and starts it (default branding, English).
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
# Only what the program needs: itself, its image converter, the branding file, the language
# folder and the help pages. ./test.sh builds the tests, benchmarks and tools.
cmake --build build -j"$(nproc)" --target kelvane pelwick branding_file translation_folder help_folder

exec build/bin/kelvane "$@"
