#!/usr/bin/env bash
# Builds the engine's concurrent tests (engine lock, heaps, threads, job queue, resource pools and handles)
# with ThreadSanitizer in their own build folder and runs the concurrent cases.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVEL_TSAN_BUILD_DIR:-$here/build-tsan}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVEL_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$build" -j"$(nproc)" --target tests_engine_base tests_jobs tests_resources tests_files
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$build/tests/tests_engine_base" \
  --gtest_filter='LockTest.ContendedLockIsExclusive:LockTest.RacingSemaphoreCreation*:LockTest.SpinLock*:ThreadDataTest.Concurrent*:ThreadDataTest.EngineThread*:SmallHeapRaceTest.*:DescHeapMoveTest.WorkerThread*'
"$build/tests/tests_jobs" \
  --gtest_filter='JobStressTest.*:JobTest.LastWorkerToSleepSignalsCompletion:JobTest.WaitCounterRunsItemsUntilTheCounterDrops'
"$build/tests/tests_resources" --gtest_filter='*Stress*:*Race*'
"$build/tests/tests_files" --gtest_filter='IoJobs.AWorkerOnItsOwnThread*:Streams.*'
