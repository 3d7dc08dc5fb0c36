#!/usr/bin/env bash
# Backs up 1 GiB (or $1 MiB) of random data through ktpd_http and frontend_sim to one
# appliance simulator program, in high bandwidth (a device on a "default high" store) and
# in low bandwidth (a "+" device on a "default low" store), to the local disk store, and
# puts `restic backup --stdin` (a local repository) in the worker's seat (bench/lib/seat.sh)
# on the same stream: the same client socket on descriptor 3, the same harness. Then it
# restores each saveset (restic: `restic dump`) to /dev/null.
#
# Prints MiB/s of every transfer and the ratios. Goals: low bandwidth at least 1.5 x
# restic's backup rate, high bandwidth at least 0.5 x the disk store's.
#   bench/ktpd/vederivi_vs_restic.sh [MiB] [build dir] [rounds]   (use an optimised build)
# On a shared machine one round says little: with several rounds every round prints its
# own figures (each round on a new random stream) and the end gives the median, lowest
# and highest ratio. Each round also prints the worker's CPU seconds (user + system, all
# its threads) for the high-bandwidth and the disk-store backup, which the machine's load
# sways far less than the rates.
# The simulator keeps what it stores in memory; restic's repository and the disk store lie
# below ${TMPDIR:-/tmp}, and their times end with an fsync of their directory only, so
# their files stay in the page cache as the simulator's objects stay in memory.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
. "$here/bench/lib/seat.sh"
mib="${1:-1024}"
build="${2:-$here/build}"
rounds="${3:-1}"
command -v restic >/dev/null || { echo "restic is missing (scripts/install-deps.sh)" >&2; exit 1; }
sim_bin="$build/tools/vederivi_sim/vederivi_sim"
stores_bin="$build/bench/ktpd/vederivi_bench_stores"
[ -x "$sim_bin" ] && [ -x "$stores_bin" ] || { echo "build vederivi_sim and vederivi_bench_stores first" >&2; exit 1; }
seat_setup "$build" "${TMPDIR:-/tmp}"
dir="$SEAT_DIR"
repo="$dir/restic_repo"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

# The simulator prints "<name> <address> <command port> <data port>" once it listens.
# It keeps no copy of the frames it receives and trusts the chunk digests it is sent, as
# the benchmark measures the worker, not the peer's checks.
cat >"$dir/sim.json" <<JSON
{"members": [{"address": "127.0.0.1", "keep_received": false, "verify_chunks": false}]}
JSON
# The background child opens its output itself, maybe after the first look below.
: >"$dir/sim.out"
"$sim_bin" --config "$dir/sim.json" >"$dir/sim.out" 2>"$dir/sim.err" &
sim_pid=$!
line=""
for _ in $(seq 200); do
  line="$(head -n 1 "$dir/sim.out")"
  [ -n "$line" ] && break
  sleep 0.05
done
[ -n "$line" ] || { echo "vederivi_sim did not start:" >&2; cat "$dir/sim.err" >&2; exit 1; }
read -r _ sim_host cmd_port data_port <<<"$line"
"$stores_bin" "$dir/stores.log" "$sim_host" "$cmd_port" vb_high:2 vb_low:3

mkdir -p "$dir/vi" "$dir/disk/DISK-/DISK-00001"
for dev in vih:vb_high vil:vb_low; do
  cat >"$SEAT_HOME/ini/ktpd_conf/${dev%%:*}.ini" <<INI
[DISK_STORE]
hostname=$sim_host
backend=vederivi_store
storage_location=$dir/vi
size=10TB
[VEDERIVI]
hostname=$sim_host
vederivi_store=${dev#*:}
command_port=$cmd_port
data_port=$data_port
INI
done
cat >"$SEAT_HOME/ini/ktpd_conf/bdisk.ini" <<INI
[DISK_STORE]
storage_location=$dir/disk
size=10TB
INI

export RESTIC_PASSWORD=bench
seat_make_tool "$dir/restic_tool" "restic -r '$repo' backup -q --stdin --stdin-filename stream <&3" \
  "restic -r '$repo' dump -q latest stream >&3"
# The worker in a seat that appends its CPU seconds (user, system) to $dir/worker_cpu.
cat >"$dir/timed_worker" <<WRAP
#!/usr/bin/env bash
"$SEAT_WORKER" "\$@"
rc=\$?
# In a pipeline the builtin would run in a subshell, which has no children of its own.
times >"$dir/worker_times"
tail -n 1 "$dir/worker_times" | awk '{ for (i = 1; i <= 2; i++) { split(\$i, p, "m"); s += p[1] * 60 + p[2] } printf "%.2f\\n", s }' >>"$dir/worker_cpu"
exit \$rc
WRAP
chmod +x "$dir/timed_worker"

head -c $((mib * 1024 * 1024)) /dev/urandom >"$dir/stream"
bytes=$((mib * 1024 * 1024))

# backup SEAT WORKDIR NAME SYNC / restore SEAT WORKDIR NAME: one transfer, its seconds.
backup() {
  seat_time "$1" "$dir/stream" /dev/null "$4" BACKUP "$2" "$3:info:none:1:DISK-00001" backup backup localhost
}
restore() {
  seat_time "$1" /dev/null /dev/null "$dir/nothing" RESTORE "$2" "$3:0:0:DISK-00001:1:none" backup backup localhost
}
: >"$dir/nothing"
# sim_cpu: the simulator's CPU seconds so far (user + system), to tell its share of a run.
sim_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.1f", ($12 + $13) / hz }' "/proc/$sim_pid/stat"; }
# worker_cpu: the CPU seconds of the last timed worker.
worker_cpu() { tail -n 1 "$dir/worker_cpu"; }
diff_of() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }

echo "stream: $mib MiB in $dir; appliance simulator on $sim_host:$cmd_port/$data_port; $rounds round(s); $(uptime)"
: >"$dir/ratios"
for round in $(seq "$rounds"); do
  # New data and a fresh repository each round, or the simulator and restic would find
  # every chunk already stored and later rounds would time repeat backups.
  [ "$round" -gt 1 ] && head -c "$bytes" /dev/urandom >"$dir/stream"
  rm -rf "$repo"
  restic -r "$repo" init -q >/dev/null
  c0=$(sim_cpu)
  b_hb=$(backup "$dir/timed_worker" "VMQ:DS@vih" HB "$dir/nothing")
  w_hb=$(worker_cpu)
  c1=$(sim_cpu)
  b_lb=$(backup "$SEAT_WORKER" "VMQ:DS@vil+" LB "$dir/nothing")
  c2=$(sim_cpu)
  b_disk=$(backup "$dir/timed_worker" "VMQ:DS@bdisk" DK "$dir/disk/DISK-/DISK-00001")
  w_disk=$(worker_cpu)
  b_restic=$(backup "$dir/restic_tool" "VMQ:DS@bdisk" RS "$repo")
  r_hb=$(restore "$SEAT_WORKER" "VMQ:DS@vih" HB)
  r_lb=$(restore "$SEAT_WORKER" "VMQ:DS@vil+" LB)
  r_disk=$(restore "$SEAT_WORKER" "VMQ:DS@bdisk" DK)
  r_restic=$(restore "$dir/restic_tool" "VMQ:DS@bdisk" RS)

  [ "$rounds" -gt 1 ] && echo "round $round:"
  echo "backup:  Vederivi high bandwidth $(seat_rate "$bytes" "$b_hb") MiB/s, low bandwidth $(seat_rate "$bytes" "$b_lb") MiB/s;" \
    "disk store $(seat_rate "$bytes" "$b_disk") MiB/s; restic $(seat_rate "$bytes" "$b_restic") MiB/s"
  echo "restore: Vederivi high bandwidth $(seat_rate "$bytes" "$r_hb") MiB/s, low bandwidth $(seat_rate "$bytes" "$r_lb") MiB/s;" \
    "disk store $(seat_rate "$bytes" "$r_disk") MiB/s; restic $(seat_rate "$bytes" "$r_restic") MiB/s"
  echo "simulator CPU during the backups: high bandwidth $(diff_of "$c0" "$c1") s of $b_hb s," \
    "low bandwidth $(diff_of "$c1" "$c2") s of $b_lb s"
  echo "worker CPU during the backups: high bandwidth $w_hb s, disk store $w_disk s"
  lb_restic=$(seat_ratio "$b_restic" "$b_lb")
  hb_disk=$(seat_ratio "$b_disk" "$b_hb")
  rlb_restic=$(seat_ratio "$r_restic" "$r_lb")
  rhb_disk=$(seat_ratio "$r_disk" "$r_hb")
  echo "backup ratios: low bandwidth / restic $lb_restic (goal >= 1.5);" \
    "high bandwidth / disk store $hb_disk (goal >= 0.5)"
  echo "restore ratios: low bandwidth / restic $rlb_restic;" \
    "high bandwidth / disk store $rhb_disk"
  echo "$lb_restic $hb_disk $rlb_restic $rhb_disk" >>"$dir/ratios"
done
if [ "$rounds" -gt 1 ]; then
  echo "over $rounds rounds:"
  echo "  backup low bandwidth / restic: $(awk '{ print $1 }' "$dir/ratios" | seat_stats)"
  echo "  backup high bandwidth / disk store: $(awk '{ print $2 }' "$dir/ratios" | seat_stats)"
  echo "  restore low bandwidth / restic: $(awk '{ print $3 }' "$dir/ratios" | seat_stats)"
  echo "  restore high bandwidth / disk store: $(awk '{ print $4 }' "$dir/ratios" | seat_stats)"
fi
