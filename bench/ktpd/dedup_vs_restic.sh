#!/usr/bin/env bash
# Backs up 1 GiB (or $1 MiB) of random data through ktpd_http and frontend_sim to each
# deduplication test server (the Thrift one by a remote name, the REST one by a local
# "dedup2" device) and to the local disk store, and in the same run puts
# `restic backup --stdin` (a local repository) and sha1sum in the worker's seat
# (bench/lib/seat.sh) on the same stream: the same client socket on descriptor 3, the same
# harness. It does this for new data, then for the same stream again (under new saveset
# names; restic into the same repository). Then it restores the new-data savesets, next to
# `restic dump` of the same snapshot in the same seat and `restic restore` of it, and checks
# that every restore gave back the stream (as it arrives: no side writes a restored file).
#
# The servers stand in for another machine: they run on CPUs of their own (the upper half
# of the ones this script may use), the worker, restic and sha1sum on the same other ones
# (seat_cpus in bench/lib/seat.sh; BENCH_PEER_CPUS and BENCH_WORKER_CPUS choose them).
#
# Prints MiB/s of every transfer, the ratios worker / restic (above 1 = faster than restic)
# and the peak resident memory of the worker on every road beside restic's.
# Goals: backup of new data and of the repeat at least 1.5 x restic's; restore at least
# 1.5 x `restic dump`; the worker's peak memory below 48 MiB on every road.
#   bench/ktpd/dedup_vs_restic.sh [MiB] [build dir] [rounds]   (use an optimised build)
# On a shared machine one round says little: with several rounds every round prints its
# own figures (each round on a new random stream, both servers and restic's repository
# started afresh, so "new" is new data to all of them) and the end gives the median,
# lowest and highest ratio of each.
# No side's time includes writing its data back to disk: both servers keep their stores in
# memory, and the disk store and restic's repository (below ${TMPDIR:-/tmp}) keep theirs
# in the page cache; their times end with an fsync of their directory only.
# No restore writes a file: on every side alike its bytes go straight into a comparison
# with the stream (seat_restore_time in bench/lib/seat.sh says why).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
. "$here/bench/lib/seat.sh"
mib="${1:-1024}"
build="${2:-$here/build}"
rounds="${3:-1}"
command -v restic >/dev/null || { echo "restic is missing (scripts/install-deps.sh)" >&2; exit 1; }
thrift_bin="$build/tools/dedup_server/dedup_server"
rest_bin="$build/tools/dedup_rest_server/dedup_rest_server"
[ -x "$thrift_bin" ] && [ -x "$rest_bin" ] || { echo "build dedup_server and dedup_rest_server first" >&2; exit 1; }
seat_setup "$build" "${TMPDIR:-/tmp}"
seat_cpus
dir="$SEAT_DIR"
repo="$dir/restic_repo"
: >"$dir/nothing"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

# start_server NAME BINARY: starts a test server on a free loopback port; sets PORT.
start_server() {
  # Emptied here: the started process truncates it only once it runs, and a port
  # left from the server of the round before must not be read meanwhile.
  : >"$dir/$1.out"
  "${SEAT_PEER_PIN[@]}" "$2" >"$dir/$1.out" 2>"$dir/$1.err" &
  pids+=("$!")
  PORT=""
  for _ in $(seq 200); do
    PORT="$(sed -n '1s/^\(port=\)\{0,1\}\([0-9][0-9]*\)$/\2/p' "$dir/$1.out")"
    [ -n "$PORT" ] && return 0
    sleep 0.05
  done
  echo "$1 did not start:" >&2
  cat "$dir/$1.err" >&2
  exit 1
}
# start_servers: both test servers afresh, empty stores; the REST one as a local "dedup2"
# device with the asynchronous transport.
start_servers() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
  start_server thrift "$thrift_bin"
  thrift_port=$PORT
  start_server rest "$rest_bin"
  rest_port=$PORT
  rm -rf "$dir/store"
  mkdir -p "$dir/store"
  cat >"$SEAT_HOME/ini/ktpd_conf/dd2.ini" <<INI
[DISK_STORE]
hostname=127.0.0.1
backend=dedup2
port=$rest_port
storage_location=$dir/store
size=10TB
[DEDUP]
http_type=async
INI
  rm -rf "$dir/disk"
  mkdir -p "$dir/disk/DISK-/DISK-00001"
  cat >"$SEAT_HOME/ini/ktpd_conf/bdisk.ini" <<INI
[DISK_STORE]
storage_location=$dir/disk
size=10TB
INI
}

export RESTIC_PASSWORD=bench
seat_make_tool "$dir/restic_tool" "restic -r '$repo' backup -q --stdin --stdin-filename stream <&3" \
  "restic -r '$repo' dump -q latest stream >&3"
seat_make_tool "$dir/sha1_tool" "sha1sum <&3 >/dev/null" "true"
# One seat per road of the worker, each with its own peak memory file.
for road in thrift_backup rest_backup disk_backup thrift_restore rest_restore disk_restore; do
  seat_make_watcher "$SEAT_WORKER" "$dir/peak_$road" "$dir/seat_$road"
done
seat_make_watcher "$dir/restic_tool" "$dir/peak_restic" "$dir/seat_restic"
seat_make_watcher "$dir/sha1_tool" "$dir/peak_sha1" "$dir/seat_sha1"

bytes=$((mib * 1024 * 1024))

# timed SEAT WORKDIR NAME SYNC: one backup of the stream, its seconds on stdout.
timed() {
  seat_time "$dir/seat_$1" "$dir/stream" /dev/null "$4" BACKUP "$2" "$3:info:none:1:DISK-00001" backup backup localhost
}
# restore SEAT WORKDIR NAME: one restore, its bytes checked against the stream as they
# arrive (seat_restore_time); its seconds on stdout.
restore() {
  seat_restore_time "$dir/seat_$1" "$dir/stream" RESTORE "$2" "$3:0:0:DISK-00001:1:none" backup backup localhost
}

echo "stream: $mib MiB in $dir; $rounds round(s); $(uptime)"
echo "CPUs: servers ${SEAT_PEER_CPUS:-any}; worker, restic and sha1sum ${SEAT_CPUS:-any}"
: >"$dir/ratios"
for round in $(seq "$rounds"); do
  head -c "$bytes" /dev/urandom >"$dir/stream"
  start_servers
  rm -rf "$repo"
  restic -r "$repo" init -q >/dev/null
  [ "$rounds" -gt 1 ] && echo "round $round:"
  line=""
  for pass in new repeat; do
    t_thrift=$(timed thrift_backup "VMQ:DS@127.0.0.1+$thrift_port" "TH_${pass}_$round" "$dir/nothing")
    t_rest=$(timed rest_backup "VMQ:DS@dd2" "RE_${pass}_$round" "$dir/nothing")
    t_restic=$(timed restic "VMQ:DS@dd2" "RS_${pass}_$round" "$repo")
    t_sha1=$(timed sha1 "VMQ:DS@dd2" "SH_${pass}_$round" "$dir/nothing")
    echo "$pass data: ktpd_http to Thrift server $(seat_rate "$bytes" "$t_thrift") MiB/s," \
      "to REST server $(seat_rate "$bytes" "$t_rest") MiB/s; restic $(seat_rate "$bytes" "$t_restic") MiB/s;" \
      "sha1sum $(seat_rate "$bytes" "$t_sha1") MiB/s"
    echo "$pass data: ratio to restic (goal >= 1.5): Thrift $(seat_ratio "$t_restic" "$t_thrift")," \
      "REST $(seat_ratio "$t_restic" "$t_rest"); ratio to sha1sum: Thrift $(seat_ratio "$t_sha1" "$t_thrift")," \
      "REST $(seat_ratio "$t_sha1" "$t_rest")"
    line="$line $(seat_ratio "$t_restic" "$t_thrift") $(seat_ratio "$t_restic" "$t_rest") $(seat_ratio "$t_sha1" "$t_thrift")"
  done
  # The disk store on the same stream, then every restore of the new data: restic's
  # snapshot of it is the first one, so restic restores the latest snapshot of the repeat,
  # which holds the same bytes.
  t_disk=$(timed disk_backup "VMQ:DS@bdisk" "DK_$round" "$dir/disk/DISK-/DISK-00001")
  r_thrift=$(restore thrift_restore "VMQ:DS@127.0.0.1+$thrift_port" "TH_new_$round")
  r_rest=$(restore rest_restore "VMQ:DS@dd2" "RE_new_$round")
  r_disk=$(restore disk_restore "VMQ:DS@bdisk" "DK_$round")
  r_dump=$(restore restic "VMQ:DS@dd2" "RS_new_$round")
  r_restic=$(seat_restic_restore "$repo" "$dir")
  echo "disk store: backup $(seat_rate "$bytes" "$t_disk") MiB/s"
  echo "restore: ktpd_http from Thrift server $(seat_rate "$bytes" "$r_thrift") MiB/s," \
    "from REST server $(seat_rate "$bytes" "$r_rest") MiB/s, from the disk store $(seat_rate "$bytes" "$r_disk") MiB/s;" \
    "restic dump $(seat_rate "$bytes" "$r_dump") MiB/s, restic restore $(seat_rate "$bytes" "$r_restic") MiB/s" \
    "(all restored bytes checked)"
  echo "restore: ratio to restic dump (goal >= 1.5): Thrift $(seat_ratio "$r_dump" "$r_thrift")," \
    "REST $(seat_ratio "$r_dump" "$r_rest"); to restic restore: Thrift $(seat_ratio "$r_restic" "$r_thrift")," \
    "REST $(seat_ratio "$r_restic" "$r_rest"); to the disk store's restore: Thrift $(seat_ratio "$r_disk" "$r_thrift")," \
    "REST $(seat_ratio "$r_disk" "$r_rest")"
  line="$line $(seat_ratio "$r_dump" "$r_thrift") $(seat_ratio "$r_dump" "$r_rest")"
  echo "$line" >>"$dir/ratios"
done
if [ "$rounds" -gt 1 ]; then
  echo "over $rounds rounds:"
  echo "  new data, Thrift / restic: $(awk '{ print $1 }' "$dir/ratios" | seat_stats)"
  echo "  new data, REST / restic: $(awk '{ print $2 }' "$dir/ratios" | seat_stats)"
  echo "  new data, Thrift / sha1sum: $(awk '{ print $3 }' "$dir/ratios" | seat_stats)"
  echo "  repeat, Thrift / restic: $(awk '{ print $4 }' "$dir/ratios" | seat_stats)"
  echo "  repeat, REST / restic: $(awk '{ print $5 }' "$dir/ratios" | seat_stats)"
  echo "  restore, Thrift / restic dump: $(awk '{ print $7 }' "$dir/ratios" | seat_stats)"
  echo "  restore, REST / restic dump: $(awk '{ print $8 }' "$dir/ratios" | seat_stats)"
fi
# peak_mib ROAD: the highest peak resident memory on that road, in MiB.
peak_mib() { awk '{ printf "%.0f", $1 / 1024 }' <<<"$(seat_peak "$dir/peak_$1")"; }
echo "peak resident memory of ktpd_http (goal < 48 MiB): backup to Thrift $(peak_mib thrift_backup)," \
  "to REST $(peak_mib rest_backup), to the disk store $(peak_mib disk_backup) MiB;" \
  "restore from Thrift $(peak_mib thrift_restore), from REST $(peak_mib rest_restore)," \
  "from the disk store $(peak_mib disk_restore) MiB; restic (backup and dump) $(peak_mib restic) MiB," \
  "sha1sum $(seat_peak "$dir/peak_sha1") KiB"
