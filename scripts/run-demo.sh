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

# One BACKUP of a file through the front end's stand-in and the real worker into the
# local disk data store disk1, then its RESTORE; the restored bytes are compared with
# the original and both throughputs are printed.
demo="$(mktemp -d)"
trap 'rm -rf "$demo"' EXIT
fe="$build/tools/frontend_sim/frontend_sim"
"$fe" init "$demo/home" >/dev/null
# The medium directory of label DISK-00001, as the main server would create it.
mkdir -p "$demo/home/storage/disk1/DISK-/DISK-00001"
isolate=()
[ "$(id -u)" = "0" ] && isolate=(--isolate)
size_mib="${KX_DEMO_MIB:-256}"
input="${1:-}"
if [ -z "$input" ]; then
  head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$demo/original"
  input="$demo/original"
fi
bytes=$(stat -c %s "$input")
now() { date +%s.%N; }
rate() { awk -v b="$1" -v s="$2" -v e="$3" 'BEGIN { t = e - s; if (t <= 0) t = 1e-9; printf "%.1f MiB/s (%.2f s)", b / 1048576 / t, t }'; }

echo "run-demo: BACKUP of $input ($bytes bytes) to the disk data store disk1 through ktpd_http"
t0=$(now)
"$fe" run --home "$demo/home" "${isolate[@]}" --worker "$build/src/ktpd/ktpd_http" \
  -- BACKUP VMQ:DS@disk1 DEMO:demo:none:1:DISK-00001 backup backup localhost \
  <"$input" >"$demo/backup.out" 2>"$demo/backup.err" || {
  cat "$demo/backup.err" >&2
  echo "run-demo: the BACKUP failed" >&2
  exit 1
}
t1=$(now)
grep -E '^(reply|exit|checksum):' "$demo/backup.err"
echo "run-demo: backup throughput $(rate "$bytes" "$t0" "$t1")"

echo "run-demo: RESTORE of the saveset from disk1"
t0=$(now)
"$fe" run --home "$demo/home" "${isolate[@]}" --worker "$build/src/ktpd/ktpd_http" \
  -- RESTORE VMQ:DS@disk1 DEMO:0:0:DISK-00001:1:none backup backup localhost \
  >"$demo/restored" 2>"$demo/restore.err" </dev/null || {
  cat "$demo/restore.err" >&2
  echo "run-demo: the RESTORE failed" >&2
  exit 1
}
t1=$(now)
grep -E '^(reply|exit|checksum):' "$demo/restore.err"
echo "run-demo: restore throughput $(rate "$bytes" "$t0" "$t1")"
if cmp -s "$input" "$demo/restored"; then
  echo "run-demo: the restored bytes are identical to the original ($(stat -c %s "$demo/restored") bytes)"
else
  echo "run-demo: the restored bytes DIFFER from the original" >&2
  exit 1
fi
