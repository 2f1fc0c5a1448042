#!/usr/bin/env bash
# Compiles guest code and the tests as unity builds with one batch per target,
# without optimisation or debug information, so that two files of one target
# whose file-local names clash (static functions, anonymous-namespace names,
# constants, `using namespace`, macros) fail here, whatever batch size the
# normal build uses. Only the unity translation units are compiled; nothing is
# linked. Usage: scripts/unity_check.sh [build folder, default build-unity]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-unity}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVEL_BUILD_BENCHMARKS=OFF \
  -DTAVEL_UNITY_BUILD=ON -DTAVEL_UNITY_BATCH_SIZE=0 -DTAVEL_FAST_DEBUG_FLAGS= \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g0 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -g0 -DNDEBUG" >/dev/null
mapfile -t units < <(ninja -C "$build" -t targets all | sed -n 's|^\(.*/Unity/unity_[^:]*\.o\): .*|\1|p')
if [ "${#units[@]}" -eq 0 ]; then
  echo "unity check: no unity translation units found" >&2
  exit 1
fi
ninja -C "$build" -j"$(nproc)" -k 0 "${units[@]}"
echo "unity check: ${#units[@]} translation units compiled"
