#!/usr/bin/env bash
# Compiles guest code and the tests as unity builds with one batch per target,
# without optimisation or debug information, so that two files of one target
# whose file-local names clash (static functions, anonymous-namespace names,
# constants, `using namespace`, macros) fail here, whatever batch size the
# normal build uses. Only the unity translation units (and the headers the
# build generates) are compiled; nothing else is built or linked.
# Usage: scripts/unity_check.sh [build folder, default build-unity]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-unity}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVEL_BUILD_BENCHMARKS=OFF \
  -DTAVEL_UNITY_BUILD=ON -DTAVEL_UNITY_BATCH_SIZE=0 -DTAVEL_TEST_UNITY_BATCH_SIZE=0 -DTAVEL_FAST_DEBUG_FLAGS= \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g0 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -g0 -DNDEBUG" >/dev/null
mapfile -t generated < <(ninja -C "$build" -t targets all | sed -nE 's#^([^/][^:]*\.(h|hpp|inc)): CUSTOM_COMMAND$#\1#p')
if [ "${#generated[@]}" -gt 0 ]; then
  ninja -C "$build" "${generated[@]}" >/dev/null
fi
python3 - "$build" "$(nproc)" <<'PY'
import concurrent.futures, json, re, shlex, shutil, subprocess, sys
build, jobs = sys.argv[1], int(sys.argv[2])
units = [e for e in json.load(open(f"{build}/compile_commands.json")) if "/Unity/unity_" in e["file"]]
if not units:
    sys.exit("unity check: no unity translation units found")
launcher = [shutil.which("ccache")] if shutil.which("ccache") else []

def compile_unit(entry):
    args = shlex.split(entry["command"])
    done = subprocess.run(launcher + args, cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], done.returncode, done.stdout + done.stderr

failed = 0
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for unit, code, output in pool.map(compile_unit, units):
        # A macro defined differently in two files of a batch is only a warning.
        redefined = re.findall(r'warning: "[^"]+" redefined', output)
        if code != 0 or redefined:
            failed += 1
            print(f"unity check: {unit} fails", file=sys.stderr)
            print(output, file=sys.stderr)
print(f"unity check: {len(units)} translation units, {failed} failing")
sys.exit(1 if failed else 0)
PY
