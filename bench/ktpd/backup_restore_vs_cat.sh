#!/usr/bin/env bash
# Backs up and restores 1 GiB (or $1 MiB) through ktpd_http and frontend_sim (a plain file
# below the work directory), and in the same run moves the same stream with cat sitting
# in the worker's seat (bench/lib/seat.sh): the same client socket on descriptor 3, the
# same password daemon and shared memory, the same target directory and, for a backup,
# the same final fsync; a restore's bytes are compared with the stream as they arrive,
# with no restored file written (seat_restore_time says why). A plain "cat file > file"
# without the socket is printed too, for reference only.
#
# Every round times both sides, alternating which goes first. The ratio is
# cat's time / the worker's time (1.00 = as fast as cat); median, min and max over the
# rounds are printed, with the worker's CPU seconds per GiB (user + system, median) and
# its peak resident memory.
# Goal: ratio at least 0.9 in both directions, peak memory under 48 MiB.
#   bench/ktpd/backup_restore_vs_cat.sh [MiB] [build dir] [rounds] [KiB]   (use an optimised build)
# KiB sets the worker's transfer block (KTPD_BUFSIZE, default 64). cat moves 128 KiB per
# call; a backup reads one block a call, and a restore reads and writes 256 KiB a call
# (blocks that lie back to back in its buffer), so 128 compares a backup's reads with
# cat's at one size.
# The files go below ${TMPDIR:-/tmp}: point TMPDIR at the file system to measure.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
. "$here/bench/lib/seat.sh"
. "$here/bench/ktpd_io/worker_cpu.sh"
mib="${1:-1024}"
build="${2:-$here/build}"
rounds="${3:-3}"
block_kib="${4:-}"
seat_setup "$build" "${TMPDIR:-/tmp}"
# frontend_sim and the program in its seat share the lower half of the CPUs (or
# BENCH_WORKER_CPUS), whichever program that is: left to the scheduler on a machine of
# many CPUs, where the two ends of the socket land changes from run to run, and a
# restore's rate with it.
seat_cpus
dir="$SEAT_DIR"
worker="$SEAT_WORKER"
[ -z "$block_kib" ] || sed -i "s/^KTPD_BUFSIZE=.*/KTPD_BUFSIZE=$block_kib/" "$SEAT_HOME/ktpd.ini"
work="$SEAT_HOME/work/ktpd"

seat_make_tool "$dir/cat_tool" "cat <&3 >'$work/cat.dat'" "cat '$work/cat.dat' >&3"
cpu_make_watcher "$worker" "$dir/peak_ktpd" "$dir/seat_ktpd"
seat_make_watcher "$dir/cat_tool" "$dir/peak_cat" "$dir/seat_cat"

head -c $((mib * 1024 * 1024)) /dev/urandom >"$dir/stream"
sync "$dir/stream"
bytes=$((mib * 1024 * 1024))

# timed SEAT VERB NAME: one transfer of the stream, its seconds on stdout.
timed() {
  if [ "$2" = BACKUP ]; then
    seat_time "$dir/seat_$1" "$dir/stream" /dev/null "$work/$3" BACKUP . "$3" backup backup localhost
  else
    seat_restore_time "$dir/seat_$1" "$dir/stream" RESTORE . "$3" backup backup localhost
  fi
}
plain_cat() {
  local t0 t1
  t0=$(seat_now); cat "$dir/stream" >"$work/plain.dat"; sync "$work/plain.dat"; t1=$(seat_now)
  rm -f "$work/plain.dat"
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}

echo "stream: $mib MiB in $dir, $rounds rounds, worker block ${block_kib:-64} KiB; ratio = cat time / ktpd_http time"
echo "CPUs: frontend_sim and the seat ${SEAT_CPUS:-any}"
: >"$dir/ratios_backup"
: >"$dir/ratios_restore"
: >"$dir/cpu_backup"
: >"$dir/cpu_restore"
ktpd_cpu() { cpu_last "$dir/peak_ktpd" >>"$1"; }
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then
    cb=$(timed cat BACKUP cat.dat); kb=$(timed ktpd BACKUP bench.dat); ktpd_cpu "$dir/cpu_backup"
    kr=$(timed ktpd RESTORE bench.dat); ktpd_cpu "$dir/cpu_restore"; cr=$(timed cat RESTORE cat.dat)
  else
    kb=$(timed ktpd BACKUP bench.dat); ktpd_cpu "$dir/cpu_backup"; cb=$(timed cat BACKUP cat.dat)
    cr=$(timed cat RESTORE cat.dat); kr=$(timed ktpd RESTORE bench.dat); ktpd_cpu "$dir/cpu_restore"
  fi
  pc=$(plain_cat)
  rb=$(seat_ratio "$cb" "$kb")
  rr=$(seat_ratio "$cr" "$kr")
  echo "$rb" >>"$dir/ratios_backup"
  echo "$rr" >>"$dir/ratios_restore"
  echo "round $r: backup cat $(seat_rate "$bytes" "$cb") MiB/s, ktpd_http $(seat_rate "$bytes" "$kb") MiB/s, ratio $rb;" \
    "restore cat $(seat_rate "$bytes" "$cr") MiB/s, ktpd_http $(seat_rate "$bytes" "$kr") MiB/s, ratio $rr;" \
    "plain cat without socket $(seat_rate "$bytes" "$pc") MiB/s"
done
peak=$(seat_peak "$dir/peak_ktpd")
echo "restored bytes identical: yes (every restore checked)"
echo "backup  ratio: $(seat_stats <"$dir/ratios_backup")"
echo "restore ratio: $(seat_stats <"$dir/ratios_restore")"
echo "ktpd_http CPU (user + system) per GiB: backup $(cpu_per_gib "$bytes" <"$dir/cpu_backup"), restore $(cpu_per_gib "$bytes" <"$dir/cpu_restore")"
echo "ktpd_http peak resident memory: $((peak / 1024)) MiB ($peak KiB); cat's seat: $(seat_peak "$dir/peak_cat") KiB"
