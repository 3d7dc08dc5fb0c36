#!/usr/bin/env bash
# Backs up 1 GiB (or $1 MiB) of random data through ktpd_http and frontend_sim to one
# appliance simulator program (a new one each round), in high bandwidth (a device on a
# "default high" store) and in low bandwidth (a "+" device on a "default low" store), to
# the local disk store, and puts `restic backup --stdin` (a local repository) in the
# worker's seat (bench/lib/seat.sh)
# on the same stream: the same client socket on descriptor 3, the same harness. Then it
# restores each saveset, next to `restic dump` of the same snapshot in the same
# seat and `restic restore` of it, and checks that every restore gave back the stream.
#
# The simulator stands in for another machine: it runs on CPUs of its own (the upper half
# of the ones this script may use), the worker and restic on as many other ones
# (seat_cpus in bench/lib/seat.sh; BENCH_PEER_CPUS and BENCH_WORKER_CPUS choose them).
# The simulator sizes its digest pool to the CPUs it is given (one of them sends the
# replies, the others digest the ranges ahead): with as many CPUs as the worker, a
# restore measures the worker, not the simulator's digests.
#
# Prints MiB/s of every transfer, the ratios and the peak resident memory of the worker on
# every road, backups and restores. Goals: backup in low bandwidth at least 1.5 x restic's
# backup, in high bandwidth at least 0.5 x the disk store's; restore in low bandwidth at
# least 1.5 x `restic dump`, in high bandwidth at least 0.5 x the disk store's restore;
# the worker's peak memory below 48 MiB on every road.
#   bench/ktpd/vederivi_vs_restic.sh [MiB] [build dir] [rounds]   (use an optimised build)
# On a shared machine one round says little: with several rounds every round prints its
# own figures (each round on a new random stream) and the end gives the median, lowest
# and highest ratio. Each round also prints the worker's CPU seconds (user + system, all
# its threads) for the three backups, the two Vederivi restores and the disk store's,
# which the machine's load sways far less than the rates: beside the simulator's CPU
# seconds they tell how much of a transfer one side spends waiting. The end prints one core's MD5 rate (`openssl speed -evp md5`) as the CPU
# seconds that the high-bandwidth restore's digests alone take, next to those medians.
# No side's time includes writing its data back to disk: the simulator keeps what it
# stores in memory, and the disk store and restic's repository (below ${TMPDIR:-/tmp})
# keep theirs in the page cache; their times end with an fsync of their directory only.
# No restore writes a file: on every side alike its bytes go straight into a comparison
# with the stream (seat_restore_time in bench/lib/seat.sh says why).
# The devices set the library's session log to [VEDERIVI] Log_Levels=2 (QUIET: no line
# per call; a worker with no Log_Levels of its own gives the library ERROR, quieter still);
# VEDERIVI_LOG_LEVELS=N sets another, VEDERIVI_LOG_LEVELS= (empty) lets the worker's levels
# of the seat (0 to 3) decide, which gives INFO. Each round also restores the
# high-bandwidth saveset once more with the log at INFO, which writes an entry and an exit
# line for every read call, each line opening, locking and closing the file: that ratio
# is printed beside the other, as what the log costs that road.
# VEDERIVI_BENCH_ROADS=high runs only the high-bandwidth road and the disk store it is
# held against (no low bandwidth, no restic). VEDERIVI_BENCH_PERF=DIR records `perf record
# -g` profiles of the worker and of the simulator during each round's high-bandwidth
# restore into DIR (worker.N.data, sim.N.data; read them with `perf report -i`).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
. "$here/bench/lib/seat.sh"
mib="${1:-1024}"
build="${2:-$here/build}"
rounds="${3:-1}"
roads_only="${VEDERIVI_BENCH_ROADS:-all}"
case "$roads_only" in all | high) ;; *) echo "VEDERIVI_BENCH_ROADS is all or high" >&2; exit 1 ;; esac
all_roads() { [ "$roads_only" = all ]; }
perf_dir="${VEDERIVI_BENCH_PERF:-}"
if [ -n "$perf_dir" ]; then
  command -v perf >/dev/null || { echo "perf is missing" >&2; exit 1; }
  mkdir -p "$perf_dir"
  perf_dir="$(cd "$perf_dir" && pwd)"
fi
all_roads && { command -v restic >/dev/null || { echo "restic is missing (scripts/install-deps.sh)" >&2; exit 1; }; }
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
# the benchmark measures the worker, not the peer's checks. On a sequential read it
# digests the next range while it sends the current one (as an appliance reads ahead),
# so a restore waits on the transfer rather than on the peer's digest of each reply.
cat >"$dir/sim.json" <<JSON
{"members": [{"address": "127.0.0.1", "keep_received": false, "verify_chunks": false}]}
JSON
vi_levels="${VEDERIVI_LOG_LEVELS-2}"
# vi_log_info: the high-bandwidth device's session log follows the seat's levels (INFO);
# vi_log_set puts its own level back.
vi_log_info() { sed -i '/^Log_Levels=/d' "$SEAT_HOME/ini/ktpd_conf/vih.ini"; }
vi_log_set() { if [ -n "$vi_levels" ]; then echo "Log_Levels=$vi_levels" >>"$SEAT_HOME/ini/ktpd_conf/vih.ini"; fi; }
seat_cpus
mkdir -p "$dir/vi" "$dir/disk/DISK-/DISK-00001"
# start_sim: a simulator of its own for each round, with the two stores, and the device
# files that point at it. A simulator kept across rounds would hold every earlier
# round's objects, and a later round's backup of a saveset name it already holds goes
# to a work object that is then cloned over the saveset: another copy of the whole
# stream on the simulator that the first round does not make.
start_sim() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  # The background child opens its output itself, maybe after the first look below.
  : >"$dir/sim.out"
  "${SEAT_PEER_PIN[@]}" "$sim_bin" --config "$dir/sim.json" >"$dir/sim.out" 2>"$dir/sim.err" &
  sim_pid=$!
  local line=""
  for _ in $(seq 200); do
    line="$(head -n 1 "$dir/sim.out")"
    [ -n "$line" ] && break
    sleep 0.05
  done
  [ -n "$line" ] || { echo "vederivi_sim did not start:" >&2; cat "$dir/sim.err" >&2; exit 1; }
  read -r _ sim_host cmd_port data_port <<<"$line"
  "$stores_bin" "$dir/stores.log" "$sim_host" "$cmd_port" vb_high:2 vb_low:3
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
    if [ -n "$vi_levels" ]; then echo "Log_Levels=$vi_levels" >>"$SEAT_HOME/ini/ktpd_conf/${dev%%:*}.ini"; fi
  done
}
start_sim
cat >"$SEAT_HOME/ini/ktpd_conf/bdisk.ini" <<INI
[DISK_STORE]
storage_location=$dir/disk
size=10TB
INI

export RESTIC_PASSWORD=bench
seat_make_tool "$dir/restic_tool" "restic -r '$repo' backup -q --stdin --stdin-filename stream <&3" \
  "restic -r '$repo' dump -q latest stream >&3"
seat_make_watcher "$dir/restic_tool" "$dir/peak_restic" "$dir/seat_restic"
# The worker in a seat that appends its CPU seconds (user, system) to $dir/worker_cpu.
# With a profile asked for, $dir/perf_worker names the file of the next run's profile.
cat >"$dir/timed_worker" <<WRAP
#!/usr/bin/env bash
if [ -s "$dir/perf_worker" ]; then
  perf record -q -g -o "\$(cat "$dir/perf_worker")" -- "$SEAT_WORKER" "\$@"
else
  "$SEAT_WORKER" "\$@"
fi
rc=\$?
# In a pipeline the builtin would run in a subshell, which has no children of its own.
times >"$dir/worker_times"
tail -n 1 "$dir/worker_times" | awk '{ for (i = 1; i <= 2; i++) { split(\$i, p, "m"); s += p[1] * 60 + p[2] } printf "%.2f\\n", s }' >>"$dir/worker_cpu"
exit \$rc
WRAP
chmod +x "$dir/timed_worker"
# One seat per road, each with its own peak memory file.
roads="hb_backup lb_backup disk_backup hb_restore lb_restore disk_restore"
for road in $roads; do seat_make_watcher "$dir/timed_worker" "$dir/peak_$road" "$dir/seat_$road"; done

head -c $((mib * 1024 * 1024)) /dev/urandom >"$dir/stream"
bytes=$((mib * 1024 * 1024))

# backup SEAT WORKDIR NAME SYNC / restore SEAT WORKDIR NAME: one transfer, its seconds.
# A restore's bytes are checked against the stream as they arrive (seat_restore_time).
backup() {
  seat_time "$1" "$dir/stream" /dev/null "$4" BACKUP "$2" "$3:info:none:1:DISK-00001" backup backup localhost
}
restore() {
  seat_restore_time "$1" "$dir/stream" RESTORE "$2" "$3:0:0:DISK-00001:1:none" backup backup localhost
}
: >"$dir/nothing"
# sim_cpu: the simulator's CPU seconds so far (user + system), to tell its share of a run.
sim_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.1f", ($12 + $13) / hz }' "/proc/$sim_pid/stat"; }
# worker_cpu: the CPU seconds of the last timed worker.
worker_cpu() { tail -n 1 "$dir/worker_cpu"; }
diff_of() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }

echo "stream: $mib MiB in $dir; appliance simulator on $sim_host:$cmd_port/$data_port; $rounds round(s); $(uptime)"
echo "CPUs: simulator ${SEAT_PEER_CPUS:-any}; worker and restic ${SEAT_CPUS:-any}"
: >"$dir/ratios"
: >"$dir/restore_cpu"
# rate_of / ratio_of / stats_of: as seat_rate, seat_ratio and seat_stats, with "-" for a
# road this run left out.
rate_of() { if [ "$2" = - ]; then echo -; else seat_rate "$1" "$2"; fi; }
ratio_of() { if [ "$1" = - ] || [ "$2" = - ]; then echo -; else seat_ratio "$1" "$2"; fi; }
stats_of() { if grep -q -- - "$1"; then echo -; else seat_stats <"$1"; fi; }
for round in $(seq "$rounds"); do
  # New data and a fresh repository each round, or the simulator and restic would find
  # every chunk already stored and later rounds would time repeat backups.
  if [ "$round" -gt 1 ]; then
    head -c "$bytes" /dev/urandom >"$dir/stream"
    start_sim
  fi
  b_lb=- w_lb=- b_restic=- r_lb=- w_rlb=- r_restic=- r_restic_restore=-
  if all_roads; then
    rm -rf "$repo"
    restic -r "$repo" init -q >/dev/null
  fi
  c0=$(sim_cpu)
  b_hb=$(backup "$dir/seat_hb_backup" "VMQ:DS@vih" HB "$dir/nothing")
  w_hb=$(worker_cpu)
  c1=$(sim_cpu)
  if all_roads; then
    b_lb=$(backup "$dir/seat_lb_backup" "VMQ:DS@vil+" LB "$dir/nothing")
    w_lb=$(worker_cpu)
  fi
  c2=$(sim_cpu)
  b_disk=$(backup "$dir/seat_disk_backup" "VMQ:DS@bdisk" DK "$dir/disk/DISK-/DISK-00001")
  w_disk=$(worker_cpu)
  all_roads && b_restic=$(backup "$dir/seat_restic" "VMQ:DS@bdisk" RS "$repo")
  perf_pid=""
  if [ -n "$perf_dir" ]; then
    echo "$perf_dir/worker.$round.data" >"$dir/perf_worker"
    perf record -q -g -p "$sim_pid" -o "$perf_dir/sim.$round.data" 2>/dev/null &
    perf_pid=$!
    sleep 0.5
  fi
  c3=$(sim_cpu)
  r_hb=$(restore "$dir/seat_hb_restore" "VMQ:DS@vih" HB)
  w_rhb=$(worker_cpu)
  c4=$(sim_cpu)
  if [ -n "$perf_pid" ]; then
    kill -INT "$perf_pid"
    wait "$perf_pid" || true
    : >"$dir/perf_worker"
  fi
  if all_roads; then
    r_lb=$(restore "$dir/seat_lb_restore" "VMQ:DS@vil+" LB)
    w_rlb=$(worker_cpu)
  fi
  c5=$(sim_cpu)
  r_disk=$(restore "$dir/seat_disk_restore" "VMQ:DS@bdisk" DK)
  w_rdisk=$(worker_cpu)
  echo "$w_rhb $w_rdisk" >>"$dir/restore_cpu"
  r_hbi=-
  if [ -n "$vi_levels" ]; then
    vi_log_info
    r_hbi=$(restore "$dir/seat_hb_restore" "VMQ:DS@vih" HB)
    vi_log_set
  fi
  if all_roads; then
    r_restic=$(restore "$dir/seat_restic" "VMQ:DS@bdisk" RS)
    r_restic_restore=$(seat_restic_restore "$repo" "$dir")
  fi

  [ "$rounds" -gt 1 ] && echo "round $round:"
  echo "backup:  Vederivi high bandwidth $(rate_of "$bytes" "$b_hb") MiB/s, low bandwidth $(rate_of "$bytes" "$b_lb") MiB/s;" \
    "disk store $(rate_of "$bytes" "$b_disk") MiB/s; restic $(rate_of "$bytes" "$b_restic") MiB/s"
  echo "restore: Vederivi high bandwidth $(rate_of "$bytes" "$r_hb") MiB/s (with the session log at INFO" \
    "$(rate_of "$bytes" "$r_hbi") MiB/s), low bandwidth $(rate_of "$bytes" "$r_lb") MiB/s;" \
    "disk store $(rate_of "$bytes" "$r_disk") MiB/s; restic dump $(rate_of "$bytes" "$r_restic") MiB/s," \
    "restic restore $(rate_of "$bytes" "$r_restic_restore") MiB/s (all restored bytes checked)"
  echo "simulator CPU: backups high bandwidth $(diff_of "$c0" "$c1") s of $b_hb s," \
    "low bandwidth $(diff_of "$c1" "$c2") s of $b_lb s; restores high bandwidth $(diff_of "$c3" "$c4") s of $r_hb s," \
    "low bandwidth $(diff_of "$c4" "$c5") s of $r_lb s"
  echo "worker CPU during the backups: high bandwidth $w_hb s, low bandwidth $w_lb s, disk store $w_disk s;" \
    "during the restores: high bandwidth $w_rhb s, low bandwidth $w_rlb s, disk store $w_rdisk s"
  lb_restic=$(ratio_of "$b_restic" "$b_lb")
  hb_disk=$(ratio_of "$b_disk" "$b_hb")
  rlb_restic=$(ratio_of "$r_restic" "$r_lb")
  rhb_disk=$(ratio_of "$r_disk" "$r_hb")
  rlb_restore=$(ratio_of "$r_restic_restore" "$r_lb")
  rhbi_disk=$(ratio_of "$r_disk" "$r_hbi")
  echo "backup ratios: low bandwidth / restic $lb_restic (goal >= 1.5);" \
    "high bandwidth / disk store $hb_disk (goal >= 0.5)"
  echo "restore ratios: low bandwidth / restic dump $rlb_restic (goal >= 1.5), / restic restore $rlb_restore;" \
    "high bandwidth / disk store $rhb_disk (goal >= 0.5), with the session log at INFO $rhbi_disk"
  echo "$lb_restic $hb_disk $rlb_restic $rhb_disk $rlb_restore $rhbi_disk" >>"$dir/ratios"
done
if [ "$rounds" -gt 1 ]; then
  column() { awk -v k="$1" '{ print $k }' "$dir/ratios" >"$dir/column"; stats_of "$dir/column"; }
  echo "over $rounds rounds:"
  echo "  backup low bandwidth / restic: $(column 1)"
  echo "  backup high bandwidth / disk store: $(column 2)"
  echo "  restore low bandwidth / restic dump: $(column 3)"
  echo "  restore low bandwidth / restic restore: $(column 5)"
  echo "  restore high bandwidth / disk store: $(column 4)"
  echo "  restore high bandwidth / disk store, session log at INFO: $(column 6)"
fi
# What the high-bandwidth restore's protocol costs before any other work: every 64 KiB of
# each reply is checked with MD5, which the disk store's restore does not do. One core's
# MD5 rate here gives the CPU seconds per GiB of those digests alone.
md5_kib=$(${SEAT_CPUS:+taskset -c "$SEAT_CPUS"} openssl speed -evp md5 -bytes 65536 -seconds 1 2>/dev/null |
  awk '$1 == "md5" { sub(/k$/, "", $2); print $2 }')
if [ -n "$md5_kib" ]; then
  median_cpu() { awk -v k="$1" '{ print $k }' "$dir/restore_cpu" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  awk -v k="$md5_kib" -v mib="$mib" -v hb="$(median_cpu 1)" -v disk="$(median_cpu 2)" 'BEGIN {
    rate = k * 1000 / 1048576
    printf "MD5 on one core: %.0f MiB/s, so the digests a high-bandwidth restore checks take %.2f CPU s" \
      " for these %d MiB; worker CPU (median) of the whole restore: high bandwidth %s s, disk store %s s\n",
      rate, mib / rate, mib, hb, disk }'
fi
# peak_mib ROAD: the worker's highest peak resident memory on that road, in MiB.
peak_mib() { if [ -s "$dir/peak_$1" ]; then awk '{ printf "%.0f", $1 / 1024 }' <<<"$(seat_peak "$dir/peak_$1")"; else echo -; fi; }
echo "peak resident memory of ktpd_http (goal < 48 MiB):" \
  "backup high bandwidth $(peak_mib hb_backup), low bandwidth $(peak_mib lb_backup), disk store $(peak_mib disk_backup) MiB;" \
  "restore high bandwidth $(peak_mib hb_restore), low bandwidth $(peak_mib lb_restore), disk store $(peak_mib disk_restore) MiB;" \
  "restic (backup and dump) $(peak_mib restic) MiB"
