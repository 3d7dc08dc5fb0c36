# Sourced by the transfer benchmarks. A "seat" is the program frontend_sim starts in the
# worker's place: ktpd_http itself, or a reference tool (cat, gzip) that gets the same
# client socket on descriptor 3, the same shared memory, password daemon and start-up.
# Both sides then pay for the same harness, and a ratio shows only what the worker costs
# over the tool.
#
# seat_setup sets, for the functions below:
#   SEAT_FE      frontend_sim
#   SEAT_HOME    its home directory (frontend_sim init)
#   SEAT_DIR     a scratch directory for the seats, their error output and peak files
#   SEAT_ISOLATE (seat_init) root runs in a private IPC and mount namespace

# seat_cpus: splits the CPUs this script may use into SEAT_PEER_CPUS, the upper half of
# them, for the test peer, and SEAT_CPUS, the lower half, for the worker and the
# reference tool alike, so that a peer that stands in for another machine takes no CPU
# from the side being measured. Both halves are the same size (of an odd count the
# middle CPU is left to neither): a peer with fewer CPUs than the worker would measure
# the peer as much as the worker. BENCH_PEER_CPUS and BENCH_WORKER_CPUS (taskset lists)
# choose them by hand. Without taskset, or with one CPU, nothing is pinned.
seat_cpus() {
  SEAT_CPUS="${BENCH_WORKER_CPUS:-}"
  SEAT_PEER_CPUS="${BENCH_PEER_CPUS:-}"
  SEAT_PEER_PIN=()
  command -v taskset >/dev/null || { SEAT_CPUS=""; SEAT_PEER_CPUS=""; return 0; }
  seat_choose_cpus
  if [ -n "$SEAT_PEER_CPUS" ]; then SEAT_PEER_PIN=(taskset -c "$SEAT_PEER_CPUS"); fi
}

seat_choose_cpus() {
  [ -n "$SEAT_CPUS" ] && [ -n "$SEAT_PEER_CPUS" ] && return 0
  local list n
  # Expands "0-3,6" into one CPU number a line.
  list=$(taskset -cp $$ | sed 's/^.*: //' | tr ',' '\n' |
    awk -F- '{ e = (NF > 1) ? $2 : $1; for (i = $1; i <= e; i++) print i }')
  n=$(wc -l <<<"$list")
  [ "$n" -ge 2 ] || return 0
  local half=$((n / 2))
  [ -n "$SEAT_PEER_CPUS" ] || SEAT_PEER_CPUS=$(tail -n "$half" <<<"$list" | paste -sd,)
  [ -n "$SEAT_CPUS" ] || SEAT_CPUS=$(head -n "$half" <<<"$list" | paste -sd,)
}

# SEAT_PEER_PIN (seat_cpus): the prefix that runs a command on the peer's CPUs, e.g.
# "${SEAT_PEER_PIN[@]}" server &. taskset replaces itself with the command, so $! is the
# peer's own process id.

# seat_pin COMMAND...: runs COMMAND on the worker's CPUs, where the reference tools run too.
seat_pin() {
  if [ -n "${SEAT_CPUS:-}" ]; then taskset -c "$SEAT_CPUS" "$@"; else "$@"; fi
}

# seat_check FILE REFERENCE WHAT: fails the benchmark when a restore did not give back the
# bytes that were backed up.
seat_check() {
  if ! cmp -s "$1" "$2"; then
    echo "$3: the restored bytes differ from the stream backed up ($(stat -c %s "$1") of $(stat -c %s "$2") bytes)" >&2
    return 1
  fi
}

seat_init() {
  SEAT_ISOLATE=()
  if [ "$(id -u)" = "0" ]; then
    case "$SEAT_DIR" in
      # The private /dev/shm of an isolated run would hide a directory below it.
      /dev/shm/*) ;;
      *) SEAT_ISOLATE=(--isolate) ;;
    esac
  fi
}

# seat_setup BUILD_DIR PARENT_DIR: checks that BUILD_DIR holds ktpd_http and frontend_sim,
# makes the scratch directory SEAT_DIR below PARENT_DIR (removed when the script ends) and
# a frontend_sim installation SEAT_HOME in it, with the per-block trace lines (levels 4
# and 5) off as in production logging. Sets SEAT_FE and SEAT_WORKER.
seat_setup() {
  SEAT_FE="$1/tools/frontend_sim/frontend_sim"
  SEAT_WORKER="$1/src/ktpd/ktpd_http"
  [ -x "$SEAT_FE" ] && [ -x "$SEAT_WORKER" ] || { echo "build ktpd_http and frontend_sim first ($1)" >&2; exit 1; }
  SEAT_DIR="$(mktemp -d "$2/ktpd_bench.XXXXXX")"
  trap 'rm -rf "$SEAT_DIR"' EXIT
  SEAT_HOME="$SEAT_DIR/home"
  seat_init
  "$SEAT_FE" init "$SEAT_HOME" >/dev/null 2>&1
  sed -i "s/^Log_Levels=.*/Log_Levels=0123/" "$SEAT_HOME/ktpd.ini" "$SEAT_HOME/kelva.ini"
}

# seat_make_tool SEAT BACKUP_COMMAND RESTORE_COMMAND: a seat that runs the first command
# for BACKUP and the second for RESTORE, e.g. "cat <&3 >FILE" and "cat FILE >&3".
seat_make_tool() {
  cat >"$1" <<TOOL
#!/usr/bin/env bash
if [ "\$1" = BACKUP ]; then exec $2; else exec $3; fi
TOOL
  chmod +x "$1"
}

# seat_make_watcher PROGRAM PEAK_FILE SEAT: a seat that runs PROGRAM with the seat's
# arguments and appends its peak resident memory (KiB) to PEAK_FILE. GNU time reads it
# from the kernel when the program ends; without it, a loop samples VmHWM.
seat_make_watcher() {
  if [ -x /usr/bin/time ]; then
    cat >"$3" <<WRAP
#!/usr/bin/env bash
exec /usr/bin/time -q -a -f %M -o "$2" "$1" "\$@"
WRAP
  else
    cat >"$3" <<WRAP
#!/usr/bin/env bash
"$1" "\$@" &
pid=\$!
peak=0
while kill -0 \$pid 2>/dev/null; do
  v=\$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' /proc/\$pid/status 2>/dev/null || true)
  [ -n "\$v" ] && [ "\$v" -gt "\$peak" ] && peak=\$v
  sleep 0.02
done
wait \$pid
rc=\$?
echo "\$peak" >>"$2"
exit \$rc
WRAP
  fi
  chmod +x "$3"
}

# seat_peak PEAK_FILE: the highest peak recorded, in KiB.
seat_peak() { grep -E '^[0-9]+$' "$1" | sort -n | tail -n 1; }

seat_now() { date +%s.%N; }

# seat_time SEAT IN OUT SYNC_FILE ARGS...: one transfer through frontend_sim with SEAT in
# the worker's place (on the worker's CPUs once seat_cpus has chosen them), standard input from IN, standard
# output to OUT. The time ends with
# an fsync of SYNC_FILE, the file the transfer wrote, so its write-back counts but other
# programs' dirty pages on a shared machine do not. Before the clock starts, everything
# written so far goes to disk, so that no side's transfer runs beside the write-back of
# an earlier one (the input stream, another side's store or restored file). Prints the
# seconds; fails the benchmark when the transfer did not end with exit 0.
seat_time() {
  local seat=$1 in=$2 out=$3 sync_file=$4 t0 t1
  shift 4
  local err
  err="$SEAT_DIR/$(basename "$seat").err"
  sync
  t0=$(seat_now)
  seat_pin "$SEAT_FE" run --home "$SEAT_HOME" "${SEAT_ISOLATE[@]}" --worker "$seat" -- "$@" <"$in" >"$out" 2>"$err" || true
  sync "$sync_file"
  t1=$(seat_now)
  if ! grep -q '^exit: 0$' "$err"; then
    echo "$(basename "$seat") $1 failed:" >&2
    cat "$err" >&2
    return 1
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}

# seat_restore_time SEAT REFERENCE ARGS...: one restore through frontend_sim with SEAT in
# the worker's place, whose output frontend_sim compares with REFERENCE (the stream backed
# up) as it arrives. No file is written: a restored file needs as much new memory as the
# stream, and on a virtual machine whose host takes back memory left unused, the first
# touch of such pages costs several times the copy (seen here: 1 GiB at 250 MiB/s against
# 1,700), so whichever side found memory unused for a while paid for it. A pipe into cmp
# is no way out either: a pipe moves only about 650 MiB/s here. Prints the seconds; fails
# the benchmark when the transfer failed or the bytes differ.
seat_restore_time() {
  local seat=$1 ref=$2 t0 t1
  shift 2
  local err
  err="$SEAT_DIR/$(basename "$seat").err"
  sync
  t0=$(seat_now)
  seat_pin "$SEAT_FE" run --home "$SEAT_HOME" "${SEAT_ISOLATE[@]}" --worker "$seat" --compare "$ref" -- "$@" \
    </dev/null >/dev/null 2>"$err" || true
  t1=$(seat_now)
  if ! grep -q '^exit: 0$' "$err"; then
    echo "$(basename "$seat") $1 failed:" >&2
    cat "$err" >&2
    return 1
  fi
  if ! grep -q '^compare: same$' "$err"; then
    echo "$(basename "$seat") $1: the restored bytes are not the stream backed up ($(grep '^compare:' "$err"))" >&2
    return 1
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}

# seat_ratio REFERENCE_SECONDS SECONDS: reference time / time (1.00 = as fast).
seat_ratio() { awk -v r="$1" -v t="$2" 'BEGIN { printf "%.2f", r / t }'; }

# seat_rate BYTES SECONDS: MiB/s.
seat_rate() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.0f", b / 1048576 / t }'; }

# seat_stats < values: median, min and max of one value a line.
seat_stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    printf "median %.2f (min %.2f, max %.2f, %d rounds)",
      (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR], NR }'
}
# seat_restic_restore REPO DIR: `restic restore` of REPO's latest snapshot into
# DIR/restic_target, on the worker's CPUs, checked against DIR/stream; its seconds.
seat_restic_restore() {
  local repo="$1" dir="$2" t0 t1
  rm -rf "$dir/restic_target"
  t0=$(seat_now)
  seat_pin restic -r "$repo" restore -q latest --target "$dir/restic_target" >/dev/null || return 1
  t1=$(seat_now)
  seat_check "$dir/restic_target/stream" "$dir/stream" "restic restore" || return 1
  rm -rf "$dir/restic_target"
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
