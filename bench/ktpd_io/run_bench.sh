#!/usr/bin/env bash
# Backup and restore of a generated stream through ktpd_http to the disk data store disk1,
# next to cat of the same stream in the worker's seat (bench/lib/seat.sh): frontend_sim
# starts cat instead of ktpd_http, with the same client socket on descriptor 3, and cat
# writes or reads a file in the store's own directory. A compressed-mode backup runs next
# to gzip -1 in the same seat. Every backup ends with an fsync of the file it wrote; a
# restore's bytes are compared with the input as they arrive, with no file written
# (seat_restore_time in bench/lib/seat.sh says why).
# Each round times every side, alternating which goes first; median, min and max of the
# ratios (tool time / ktpd_http time, 1.00 = as fast), the worker's CPU seconds per GiB
# (user + system, median) next to cat's in the same rounds, and its peak memory follow.
#   bench/ktpd_io/run_bench.sh [BUILD_DIR] [SIZE_MIB] [ROUNDS]
# Goals: plain backup and restore at least 0.9 of cat's throughput; compressed backup at
# least as fast as gzip -1; peak memory under 48 MiB. Use an optimised build (not the
# sanitizer build). The files go below ${KX_BENCH_DIR:-/tmp}.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
. "$here/bench/lib/seat.sh"
. "$here/bench/ktpd_io/worker_cpu.sh"
build="${1:-$here/build}"
mib="${2:-1024}"
rounds="${3:-3}"
seat_setup "$build" "${KX_BENCH_DIR:-/tmp}"
# frontend_sim and the program in its seat share the lower half of the CPUs (or
# BENCH_WORKER_CPUS), whichever program that is: left to the scheduler on a machine of
# many CPUs, where the two ends of the socket land changes from run to run, and a
# restore's rate with it.
seat_cpus
dir="$SEAT_DIR"
worker="$SEAT_WORKER"
store="$SEAT_HOME/storage/disk1/DISK-/DISK-00001"
mkdir -p "$store"
set_level() { sed -i "s/^Compresslevel=.*/Compresslevel=$1/" "$SEAT_HOME/ktpd.ini"; }

seat_make_tool "$dir/cat_tool" "cat <&3 >'$store/cat.out'" "cat '$store/cat.out' >&3"
seat_make_tool "$dir/gzip_tool" "gzip -1 -c <&3 >'$store/gzip.out'" "false"
cpu_make_watcher "$worker" "$dir/peak_ktpd" "$dir/seat_ktpd"
cpu_make_watcher "$dir/cat_tool" "$dir/peak_cat" "$dir/seat_cat"
seat_make_watcher "$dir/gzip_tool" "$dir/peak_gzip" "$dir/seat_gzip"

# Half compressible text, half random: a stream with something for gzip to do.
input="$dir/input"
python3 - "$input" "$mib" <<'PY'
import os, sys
path, mib = sys.argv[1], int(sys.argv[2])
chunk = 1 << 20
text = (b"ktpd benchmark line with some repeated words and numbers 0123456789\n" * 20000)[:chunk]
with open(path, "wb") as f:
    for i in range(mib):
        f.write(text if i % 2 == 0 else os.urandom(chunk))
PY
bytes=$(stat -c %s "$input")
sync "$input"

# ktpd_cpu LIST: appends the CPU seconds of the worker's last transfer to LIST.
ktpd_cpu() { cpu_last "$dir/peak_ktpd" >>"$1"; }
# cat_cpu LIST: the same for cat's last transfer (its seat's shell included).
cat_cpu() { cpu_last "$dir/peak_cat" >>"$1"; }

backup() {  # SEAT SAVESET FILE_IT_WRITES
  # Each side writes a new file: neither pays for truncating the last round's.
  rm -f "$3"
  seat_time "$dir/seat_$1" "$input" /dev/null "$3" BACKUP VMQ:DS@disk1 "$2:bench:none:1:DISK-00001" backup backup localhost
}
restore() {  # SEAT SAVESET: its bytes checked against the input as they arrive
  seat_restore_time "$dir/seat_$1" "$input" RESTORE VMQ:DS@disk1 "$2:0:0:DISK-00001:1:none" backup backup localhost
}

echo "stream: $mib MiB in $dir, $rounds rounds; ratio = tool time / ktpd_http time"
echo "CPUs: frontend_sim and the seat ${SEAT_CPUS:-any}"
: >"$dir/r_backup"
: >"$dir/r_restore"
: >"$dir/r_gzip"
: >"$dir/cpu_backup"
: >"$dir/cpu_restore"
: >"$dir/cpu_gzip"
: >"$dir/cat_backup"
: >"$dir/cat_restore"
for r in $(seq 1 "$rounds"); do
  set_level 0
  if [ $((r % 2)) -eq 1 ]; then
    cb=$(backup cat B1 "$store/cat.out"); cat_cpu "$dir/cat_backup"; kb=$(backup ktpd B1 "$store/B1.data"); ktpd_cpu "$dir/cpu_backup"
    kr=$(restore ktpd B1); ktpd_cpu "$dir/cpu_restore"; cr=$(restore cat B1); cat_cpu "$dir/cat_restore"
  else
    kb=$(backup ktpd B1 "$store/B1.data"); ktpd_cpu "$dir/cpu_backup"; cb=$(backup cat B1 "$store/cat.out"); cat_cpu "$dir/cat_backup"
    cr=$(restore cat B1); cat_cpu "$dir/cat_restore"; kr=$(restore ktpd B1); ktpd_cpu "$dir/cpu_restore"
  fi
  rm -f "$store/cat.out"
  set_level 1
  if [ $((r % 2)) -eq 1 ]; then
    gz=$(backup gzip C1 "$store/gzip.out"); kc=$(backup ktpd C1 "$store/C1.data"); ktpd_cpu "$dir/cpu_gzip"
  else
    kc=$(backup ktpd C1 "$store/C1.data"); ktpd_cpu "$dir/cpu_gzip"; gz=$(backup gzip C1 "$store/gzip.out")
  fi
  rm -f "$store/gzip.out"
  rb=$(seat_ratio "$cb" "$kb")
  rr=$(seat_ratio "$cr" "$kr")
  rg=$(seat_ratio "$gz" "$kc")
  echo "$rb" >>"$dir/r_backup"
  echo "$rr" >>"$dir/r_restore"
  echo "$rg" >>"$dir/r_gzip"
  echo "round $r: backup cat $(seat_rate "$bytes" "$cb") MiB/s, ktpd_http $(seat_rate "$bytes" "$kb") MiB/s, ratio $rb;" \
    "restore cat $(seat_rate "$bytes" "$cr") MiB/s, ktpd_http $(seat_rate "$bytes" "$kr") MiB/s, ratio $rr;" \
    "gzip -1 $(seat_rate "$bytes" "$gz") MiB/s, compressed backup $(seat_rate "$bytes" "$kc") MiB/s, ratio $rg"
done
peak=$(seat_peak "$dir/peak_ktpd")
echo "plain backup  to disk1, ratio to cat:     $(seat_stats <"$dir/r_backup")"
echo "plain restore from disk1, ratio to cat:   $(seat_stats <"$dir/r_restore")"
echo "compressed backup (level 1), to gzip -1:  $(seat_stats <"$dir/r_gzip")"
echo "ktpd_http CPU (user + system) per GiB: plain backup $(cpu_per_gib "$bytes" <"$dir/cpu_backup")," \
  "plain restore $(cpu_per_gib "$bytes" <"$dir/cpu_restore"), compressed backup $(cpu_per_gib "$bytes" <"$dir/cpu_gzip")"
echo "cat's CPU per GiB, same rounds: backup $(cpu_per_gib "$bytes" <"$dir/cat_backup"), restore $(cpu_per_gib "$bytes" <"$dir/cat_restore")"
echo "ktpd_http peak resident memory: $((peak / 1024)) MiB ($peak KiB); cat's seat: $(seat_peak "$dir/peak_cat") KiB"
echo "goals: plain ratios >= 0.90, compressed ratio >= 1.00, peak memory < 48 MiB"
