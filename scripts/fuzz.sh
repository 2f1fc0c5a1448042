#!/usr/bin/env bash
# Builds the libFuzzer targets (the .pkz header parser, the string-table
# reader and the cache index loader) with clang in their own build folder and runs each for a bounded
# time. Usage: scripts/fuzz.sh [seconds per target, default 60] [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${2:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVEL_FUZZ=ON -DTAVEL_BUILD_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" -j6 --target pkz_header_fuzz string_table_fuzz cache_index_fuzz
for target in pkz_header_fuzz string_table_fuzz cache_index_fuzz; do
  corpus="$build/fuzz/corpus_$target"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s"
  "$build/fuzz/$target" -artifact_prefix="$build/fuzz/" -max_total_time="$seconds" -max_len=70000 -rss_limit_mb=8192 -print_final_stats=1 \
    "$corpus" 2>&1 | grep -vE "^#[0-9]+.*(NEW|REDUCE|pulse)" | tail -n 20
done
