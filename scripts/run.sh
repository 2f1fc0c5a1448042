#!/usr/bin/env bash
# Sets up the machine, builds tavel and runs it with the given arguments.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" --target tavel
exec "${TAVEL_BUILD_DIR:-$here/build}/tavel" "$@"
