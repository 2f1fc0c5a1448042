#!/usr/bin/env bash
# Builds the engine's concurrent tests (engine lock, heaps, threads, job queue,
# the descriptor heap's move worker, resource pools and handles, the ADPCM
# decode worker, the headless boot with its worker doubles, the GPU backend's
# shared settings, limiter, tick calibration and upload ring) with
# ThreadSanitizer in their own build folder and runs the concurrent cases.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVEL_TSAN_BUILD_DIR:-$here/build-tsan}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVEL_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$build" -j"$(nproc)" --target tests_engine_base tests_jobs tests_resources tests_streams tests_boot tests_gpu
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$build/tests/tests_engine_base" \
  --gtest_filter='LockTest.ContendedLockIsExclusive:LockTest.RacingSemaphoreCreation*:LockTest.SpinLock*:ThreadDataTest.Concurrent*:ThreadDataTest.EngineThread*:SmallHeapRaceTest.*:DescHeapMoveTest.WorkerThread*'
"$build/tests/tests_jobs" \
  --gtest_filter='JobStressTest.*:JobTest.LastWorkerToSleepSignalsCompletion:JobTest.WaitCounterRunsItemsUntilTheCounterDrops'
"$build/tests/tests_resources" --gtest_filter='*Stress*:*Race*'
"$build/tests/tests_streams" --gtest_filter='StreamTest.DecodeWorker*'
"$build/tests/tests_boot" --gtest_filter='BootTest.*'
"$build/tests/tests_gpu" --gtest_filter='GpuConcurrency.*:GpuUploadRing.TwoThreads*:GpuVideoState.TwoThreads*:GpuLiveStats.*'
