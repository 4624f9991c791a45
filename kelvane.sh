#!/usr/bin/env bash
# Installs what is missing, builds Kelvane and starts it (default branding, English).
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build -j"$(nproc)"

if [ -x build/bin/kelvane ]; then
  exec build/bin/kelvane "$@"
fi
echo "kelvane.sh: everything is built (build/bin); the program itself does not exist yet."
echo "kelvane.sh: the developer tools in build/bin are what can be run so far."
