#!/usr/bin/env bash
# The main job: sets up the machine, builds ktpd_http and the test peers the chosen roads
# need (no tests, no benchmarks), then runs a BACKUP and a RESTORE of a file through the
# worker on each road and compares the restored bytes with the original.
# Usage: scripts/run-demo.sh [--dedup | --all] [file]
#   (none)   the local disk store only
#   --dedup  also a Thrift and a REST deduplication device (dedup_server, dedup_rest_server)
#   --all    also those two and a Vederivi appliance (vederivi_sim), in high and in low bandwidth
# Every peer started here runs on loopback and is ended by its pid when the script ends.
# The compiler's output goes to <build dir>/demo-build.log; the build directory is
# $KX_BUILD_DIR or build/, the size of the random input $KX_DEMO_MIB MiB (256).
set -euo pipefail
with_dedup=0
with_vederivi=0
while [ $# -gt 0 ]; do
  case "$1" in
    --dedup) with_dedup=1 ;;
    --all) with_dedup=1 with_vederivi=1 ;;
    -h | --help)
      sed -n '2,11s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    -*)
      echo "run-demo: unknown option $1 (see --help)" >&2
      exit 2
      ;;
    *) break ;;
  esac
  shift
done
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
input="${1:-}"
if [ -n "$input" ]; then
  input="$(cd "$(dirname "$input")" && pwd)/$(basename "$input")"
  [ -r "$input" ] || { echo "run-demo: cannot read $input" >&2; exit 2; }
fi

echo "run-demo: [1/3] Debian packages"
scripts/install-deps.sh

build="${KX_BUILD_DIR:-$here/build}"
log="$build/demo-build.log"
mkdir -p "$build"
targets=(ktpd_http frontend_sim passd_sim kx_stubs)
[ "$with_dedup" = 1 ] && targets+=(dedup_server dedup_rest_server)
[ "$with_vederivi" = 1 ] && targets+=(vederivi_sim)
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
echo "run-demo: [2/3] building ${targets[*]} in $build with $(nproc) jobs (compiler output: $log)"
build_started=$(date +%s)
if ! cmake "${generator[@]}" -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  echo "run-demo: configuring the build failed; see $log" >&2
  exit 1
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >>"$log" 2>&1 &
build_pid=$!
# The build tool's own progress ("[12/271]" or "[ 40%]"), on one line on a terminal,
# otherwise one line every 20 seconds.
shown=""
ticks=0
while kill -0 "$build_pid" 2>/dev/null; do
  sleep 1
  ticks=$((ticks + 1))
  step="$(grep -oE '^\[ *[0-9]+(/[0-9]+|%)\]' "$log" | tail -n 1 || true)"
  [ -n "$step" ] && [ "$step" != "$shown" ] || continue
  if [ -t 1 ]; then
    printf '\rrun-demo: build step %s ' "$step"
  elif [ $((ticks % 20)) = 0 ]; then
    echo "run-demo: build step $step"
  else
    continue
  fi
  shown="$step"
done
if [ -t 1 ] && [ -n "$shown" ]; then printf '\n'; fi
if ! wait "$build_pid"; then
  grep -E 'error|Error' "$log" | head -n 20 >&2 || true
  echo "run-demo: the build failed; see $log" >&2
  exit 1
fi
warnings=$(grep -c 'warning:' "$log" || true)
echo "run-demo: built in $(($(date +%s) - build_started)) s, $warnings compiler warning(s)"

demo="$(mktemp -d)"
peer_pids=()
cleanup() {
  for pid in "${peer_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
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
if [ -z "$input" ]; then
  head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$demo/original"
  input="$demo/original"
fi
bytes=$(stat -c %s "$input")
now() { date +%s.%N; }
rate() { awk -v b="$1" -v s="$2" -v e="$3" 'BEGIN { t = e - s; if (t <= 0) t = 1e-9; printf "%.1f MiB/s (%.2f s)", b / 1048576 / t, t }'; }
summary=()

# One BACKUP and RESTORE of the input through device $2 (road $1), compared with the original.
round_trip() {
  local road="$1" device="$2" backup_rate restore_rate
  echo "run-demo: $road: BACKUP of $input ($bytes bytes) to the data store $device through ktpd_http"
  t0=$(now)
  "$fe" run --home "$demo/home" "${isolate[@]}" --worker "$build/src/ktpd/ktpd_http" \
    -- BACKUP "VMQ:DS@$device" DEMO:demo:none:1:DISK-00001 backup backup localhost \
    <"$input" >"$demo/backup.out" 2>"$demo/backup.err" || {
    cat "$demo/backup.err" >&2
    echo "run-demo: $road: the BACKUP failed" >&2
    exit 1
  }
  t1=$(now)
  grep -E '^(reply|exit|checksum):' "$demo/backup.err"
  backup_rate="$(rate "$bytes" "$t0" "$t1")"
  echo "run-demo: $road: backup throughput $backup_rate"

  echo "run-demo: $road: RESTORE of the saveset from $device"
  t0=$(now)
  "$fe" run --home "$demo/home" "${isolate[@]}" --worker "$build/src/ktpd/ktpd_http" \
    -- RESTORE "VMQ:DS@$device" DEMO:0:0:DISK-00001:1:none backup backup localhost \
    >"$demo/restored" 2>"$demo/restore.err" </dev/null || {
    cat "$demo/restore.err" >&2
    echo "run-demo: $road: the RESTORE failed" >&2
    exit 1
  }
  t1=$(now)
  grep -E '^(reply|exit|checksum):' "$demo/restore.err"
  restore_rate="$(rate "$bytes" "$t0" "$t1")"
  echo "run-demo: $road: restore throughput $restore_rate"
  if cmp -s "$input" "$demo/restored"; then
    echo "run-demo: $road: the restored bytes are identical to the original ($(stat -c %s "$demo/restored") bytes)"
    summary+=("$(printf '%-26s backup %-24s restore %-24s identical' "$road" "$backup_rate" "$restore_rate")")
  else
    echo "run-demo: $road: the restored bytes DIFFER from the original" >&2
    exit 1
  fi
  rm -f "$demo/restored"
}

# first_line FILE: waits (up to 10 s) for a peer's first output line and prints it.
first_line() {
  for _ in $(seq 100); do
    if [ -s "$1" ] && [ "$(wc -l <"$1")" -ge 1 ]; then
      head -n 1 "$1"
      return 0
    fi
    sleep 0.1
  done
  echo "run-demo: a test peer did not start ($1)" >&2
  exit 1
}

echo "run-demo: [3/3] backup and restore of $bytes bytes on each road"
round_trip "disk store" disk1

if [ "$with_dedup" = 1 ]; then
  # The two deduplication test servers on loopback, each printing its port.
  "$build/tools/dedup_server/dedup_server" --port 0 >"$demo/thrift.port" 2>"$demo/thrift.err" &
  peer_pids+=($!)
  "$build/tools/dedup_rest_server/dedup_rest_server" --port 0 >"$demo/rest.port" 2>"$demo/rest.err" &
  peer_pids+=($!)
  thrift_port=$(first_line "$demo/thrift.port" | sed -n 's/^port=//p')
  rest_port=$(first_line "$demo/rest.port")
  # A Thrift device by remote name, and a REST device from its device file.
  round_trip "Thrift deduplication" "127.0.0.1+$thrift_port"
  mkdir -p "$demo/home/storage/dd2"
  printf '[DISK_STORE]\nhostname=127.0.0.1\nbackend=dedup2\nport=%s\nstorage_location=%s\nsize=10GB\n' \
    "$rest_port" "$demo/home/storage/dd2" >"$demo/home/ini/ktpd_conf/dd2.ini"
  round_trip "REST deduplication" dd2
fi

if [ "$with_vederivi" = 1 ]; then
  # One appliance on loopback with a store for each bandwidth: "demo_high" takes both
  # kinds of write and defaults to high bandwidth, "demo_low" defaults to low.
  cat >"$demo/vederivi.json" <<'JSON'
{"members": [{"address": "127.0.0.1",
              "stores": [{"key": "demo_high", "write_bandwidth_mode": 2},
                         {"key": "demo_low", "write_bandwidth_mode": 3}]}]}
JSON
  "$build/tools/vederivi_sim/vederivi_sim" --config "$demo/vederivi.json" >"$demo/vederivi.ready" \
    2>"$demo/vederivi.err" &
  peer_pids+=($!)
  # "<name> <address> <command port> <data port>"
  read -r _ vi_host vi_command vi_data <<<"$(first_line "$demo/vederivi.ready")"
  mkdir -p "$demo/home/storage/vi"
  for dev in vih:demo_high vil:demo_low; do
    printf '[DISK_STORE]\nhostname=%s\nbackend=vederivi_store\nstorage_location=%s\nsize=10GB\n[VEDERIVI]\nhostname=%s\nvederivi_store=%s\ncommand_port=%s\ndata_port=%s\n' \
      "$vi_host" "$demo/home/storage/vi" "$vi_host" "${dev#*:}" "$vi_command" "$vi_data" \
      >"$demo/home/ini/ktpd_conf/${dev%%:*}.ini"
  done
  round_trip "Vederivi high bandwidth" vih
  # A trailing "+" on a device name asks for low-bandwidth writes.
  round_trip "Vederivi low bandwidth" vil+
fi

echo "run-demo: done:"
printf '  %s\n' "${summary[@]}"
