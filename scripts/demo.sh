#!/usr/bin/env bash
# Builds the programs and runs newbase in a fresh demo data directory.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTILLORA_TESTS=OFF
cmake --build build -j"$(nproc)"
rm -rf demo
mkdir demo
cd demo
exec ../build/src/newbase/newbase "$@"
