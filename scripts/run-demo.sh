#!/usr/bin/env bash
# The main job: sets up the machine, builds ktpd_http and its test peers, then runs a
# BACKUP and a RESTORE of a file through the worker and compares the restored bytes.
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

# One BACKUP of a file through the front end's stand-in and the real worker, then its
# RESTORE; the restored bytes are compared with the original.
demo="$(mktemp -d)"
trap 'rm -rf "$demo"' EXIT
fe="$build/tools/frontend_sim/frontend_sim"
"$fe" init "$demo/home" >/dev/null
isolate=()
[ "$(id -u)" = "0" ] && isolate=(--isolate)
head -c $((64 * 1024 * 1024)) /dev/urandom >"$demo/original"
echo "run-demo: BACKUP of a 64 MiB file through ktpd_http"
"$fe" run --home "$demo/home" "${isolate[@]}" --worker "$build/src/ktpd/ktpd_http" \
  -- BACKUP . demo.dat backup backup localhost <"$demo/original" >"$demo/backup.out" 2>"$demo/backup.err" || {
  cat "$demo/backup.err" >&2
  echo "run-demo: the BACKUP failed" >&2
  exit 1
}
grep -E '^(reply|exit):' "$demo/backup.err"
echo "run-demo: RESTORE of the same file"
"$fe" run --home "$demo/home" "${isolate[@]}" --worker "$build/src/ktpd/ktpd_http" \
  -- RESTORE . demo.dat backup backup localhost >"$demo/restored" 2>"$demo/restore.err" </dev/null || {
  cat "$demo/restore.err" >&2
  echo "run-demo: the RESTORE failed" >&2
  exit 1
}
grep -E '^(reply|exit):' "$demo/restore.err"
if cmp -s "$demo/original" "$demo/restored"; then
  echo "run-demo: the restored bytes are identical to the original ($(stat -c %s "$demo/restored") bytes)"
else
  echo "run-demo: the restored bytes DIFFER from the original" >&2
  exit 1
fi
