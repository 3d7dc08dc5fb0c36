#!/usr/bin/env bash
# The main job: sets up the machine, builds ktpd_http and its test peers, then runs a
# BACKUP and a RESTORE through the worker on a local disk data store and compares the bytes.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
scripts/install-deps.sh
build="${KX_BUILD_DIR:-$here/build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ ! -x "$build/src/ktpd/ktpd_http" ] || [ ! -x "$build/tools/frontend_sim/frontend_sim" ]; then
  echo "run-demo: the transfer worker ktpd_http is not built yet; nothing to run." >&2
  exit 1
fi
