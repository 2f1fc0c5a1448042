#!/usr/bin/env bash
# Builds the test programs that have concurrent cases with ThreadSanitizer in
# their own build folder and runs those cases. A test directory takes part by
# holding a file `tsan.filter`: one line, the gtest filter of its concurrent
# cases (engine lock, heaps, threads, job queue, the descriptor heap's move
# worker, resource pools, handles and the request queue, the ADPCM decode
# worker, the headless boot with its worker doubles, ...).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVEL_TSAN_BUILD_DIR:-$here/build-tsan}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVEL_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
targets=()
filters=()
for f in "$here"/tests/*/tsan.filter; do
  [ -e "$f" ] || continue
  name="$(basename "$(dirname "$f")")"
  targets+=("tests_$name")
  filters+=("$(tr -d '\n' < "$f")")
done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
for i in "${!targets[@]}"; do
  echo "tsan: ${targets[$i]} --gtest_filter=${filters[$i]}"
  "$build/tests/${targets[$i]}" --gtest_filter="${filters[$i]}"
done
