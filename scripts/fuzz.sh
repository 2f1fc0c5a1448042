#!/usr/bin/env bash
# Builds the libFuzzer targets (every tests/fuzz/*_fuzz.cc) with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in their own build folder and
# runs each for a bounded time. Every sanitizer report stops the run as a
# crash, so memory errors and undefined behaviour that would not crash on
# their own are found too.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${2:-build-fuzz}"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVEL_FUZZ=ON -DTAVEL_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize" -DCMAKE_C_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize" >/dev/null
targets=$(cd tests/fuzz && ls *_fuzz.cc | sed 's/\.cc$//')
cmake --build "$build" -j"$(nproc)" --target $targets
for target in $targets; do
  corpus="$build/fuzz/corpus_$target"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s"
  "$build/fuzz/$target" -artifact_prefix="$build/fuzz/" -max_total_time="$seconds" -max_len=70000 -rss_limit_mb=8192 -print_final_stats=1 \
    "$corpus" 2>&1 | grep -vE "^#[0-9]+.*(NEW|REDUCE|pulse)" | tail -n 20
done
