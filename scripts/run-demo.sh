#!/usr/bin/env bash
# The main job: sets up the machine, builds ktpd_http and its test peers, then runs a
# BACKUP and a RESTORE of a file through the worker and compares the restored bytes.
# Usage: scripts/run-demo.sh [--dedup] [file]
#   --dedup  also runs the same file through a Thrift and a REST deduplication device
#            (both test servers started on loopback and ended by their pid).
set -euo pipefail
with_dedup=0
if [ "${1:-}" = "--dedup" ]; then
  with_dedup=1
  shift
fi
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
server_pids=()
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$demo"
}
trap cleanup EXIT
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

# One BACKUP and RESTORE of the input through device $1, compared with the original.
round_trip() {
  local device="$1"
  echo "run-demo: BACKUP of $input ($bytes bytes) to the data store $device through ktpd_http"
  t0=$(now)
  "$fe" run --home "$demo/home" "${isolate[@]}" --worker "$build/src/ktpd/ktpd_http" \
    -- BACKUP "VMQ:DS@$device" DEMO:demo:none:1:DISK-00001 backup backup localhost \
    <"$input" >"$demo/backup.out" 2>"$demo/backup.err" || {
    cat "$demo/backup.err" >&2
    echo "run-demo: the BACKUP failed" >&2
    exit 1
  }
  t1=$(now)
  grep -E '^(reply|exit|checksum):' "$demo/backup.err"
  echo "run-demo: backup throughput $(rate "$bytes" "$t0" "$t1")"

  echo "run-demo: RESTORE of the saveset from $device"
  t0=$(now)
  "$fe" run --home "$demo/home" "${isolate[@]}" --worker "$build/src/ktpd/ktpd_http" \
    -- RESTORE "VMQ:DS@$device" DEMO:0:0:DISK-00001:1:none backup backup localhost \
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
}

round_trip disk1

if [ "$with_dedup" = 1 ]; then
  # The two deduplication test servers on loopback, each printing its port.
  "$build/tools/dedup_server/dedup_server" --port 0 >"$demo/thrift.port" &
  server_pids+=($!)
  "$build/tools/dedup_rest_server/dedup_rest_server" --port 0 >"$demo/rest.port" &
  server_pids+=($!)
  for _ in $(seq 100); do
    [ -s "$demo/thrift.port" ] && [ -s "$demo/rest.port" ] && break
    sleep 0.1
  done
  thrift_port=$(sed -n 's/^port=//p' "$demo/thrift.port")
  rest_port=$(head -n1 "$demo/rest.port")
  # A Thrift device by remote name, and a REST device from its device file.
  round_trip "127.0.0.1+$thrift_port"
  mkdir -p "$demo/home/storage/dd2"
  printf '[DISK_STORE]\nhostname=127.0.0.1\nbackend=dedup2\nport=%s\nstorage_location=%s\nsize=10GB\n' \
    "$rest_port" "$demo/home/storage/dd2" >"$demo/home/ini/ktpd_conf/dd2.ini"
  round_trip dd2
fi
