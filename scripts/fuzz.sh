#!/usr/bin/env bash
# Builds the record-file fuzz target with clang (sanitizers on), writes its seed
# corpus of small sound files and runs libFuzzer for the given number of
# seconds (default 600). Not part of the tests or of CI.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTILLORA_SANITIZE=ON -DTILLORA_FUZZ=ON -DTILLORA_TESTS=OFF >/dev/null
cmake --build "$build" --target record_file_fuzz record_file_seeds -j2
mkdir -p "$build/seeds" "$build/corpus"
"$build/fuzz/record_file_seeds" "$build/seeds"
"$build/fuzz/record_file_fuzz" -max_total_time="$seconds" -max_len=131072 -print_final_stats=1 \
  "$build/corpus" "$build/seeds"
