#!/usr/bin/env bash
# Builds the project with the sanitizers on and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTILLORA_SANITIZE=ON -DTILLORA_WERROR=ON -DTILLORA_BENCH=ON
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
