#!/usr/bin/env bash
# Backs up and restores 1 GiB (or $1 MiB) through ktpd_http and frontend_sim, and in the
# same run moves the same stream with cat sitting in the worker's seat: frontend_sim starts
# cat instead of ktpd_http, with the same client socket on descriptor 3, the same password
# daemon and shared memory, the same target directory and the same final sync. So both
# sides pay for the harness (frontend_sim's copy between its standard streams and the
# socket, the start-up) and the ratio shows only what the worker costs over cat.
# A plain "cat file > file" without the socket is printed too, for reference only.
#
# Every round times both sides, alternating which goes first; each time ends with an
# fsync of the file it wrote (sync FILE), so the write-back to the file system counts, but
# other programs' dirty pages on a shared machine do not. The ratio is
# cat's time / the worker's time (1.00 = as fast as cat); median, min and max over the
# rounds are printed, with the worker's peak resident memory.
# Goal: ratio at least 0.9 in both directions, peak memory under 64 MiB.
#   bench/ktpd/backup_restore_vs_cat.sh [MiB] [build dir] [rounds]   (use an optimised build)
# The files go below ${TMPDIR:-/tmp}: point TMPDIR at the file system to measure.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
mib="${1:-1024}"
build="${2:-$here/build}"
rounds="${3:-3}"
fe="$build/tools/frontend_sim/frontend_sim"
worker="$build/src/ktpd/ktpd_http"
[ -x "$fe" ] && [ -x "$worker" ] || { echo "build ktpd_http and frontend_sim first ($build)" >&2; exit 1; }

dir="$(mktemp -d "${TMPDIR:-/tmp}/ktpd_bench_XXXXXX")"
trap 'rm -rf "$dir"' EXIT
"$fe" init "$dir/home" >/dev/null 2>&1
# Per-block trace lines (levels 4 and 5) are off, as in production logging.
sed -i "s/^Log_Levels=.*/Log_Levels=0123/" "$dir/home/ktpd.ini" "$dir/home/kelva.ini"
work="$dir/home/work/ktpd"
isolate=()
[ "$(id -u)" = "0" ] && isolate=(--isolate)
# The private /dev/shm of an isolated run would hide a bench directory below it.
case "$dir" in /dev/shm/*) isolate=() ;; esac

# cat in the worker's seat: the stream from descriptor 3 into a file below the work
# directory, or from that file to descriptor 3.
cat >"$dir/cat_worker" <<CATW
#!/usr/bin/env bash
if [ "\$1" = BACKUP ]; then exec cat <&3 >"$work/cat.dat"; else exec cat "$work/cat.dat" >&3; fi
CATW
chmod +x "$dir/cat_worker"

# Both seats run under the same small watcher, which samples peak resident memory.
make_watcher() {  # program, peak file, watcher path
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
  chmod +x "$3"
}
make_watcher "$worker" "$dir/peak_ktpd" "$dir/seat_ktpd"
make_watcher "$dir/cat_worker" "$dir/peak_cat" "$dir/seat_cat"

head -c $((mib * 1024 * 1024)) /dev/urandom >"$dir/stream"
sync "$dir/stream"
now() { date +%s.%N; }
bytes=$((mib * 1024 * 1024))

# timed SEAT VERB NAME: one transfer through frontend_sim, its seconds on stdout.
timed() {
  local seat="$1" verb="$2" name="$3" t0 t1
  t0=$(now)
  if [ "$verb" = BACKUP ]; then
    "$fe" run --home "$dir/home" "${isolate[@]}" --worker "$dir/seat_$seat" \
      -- BACKUP . "$name" backup backup localhost <"$dir/stream" >/dev/null 2>"$dir/$seat.err"
    sync "$work/$name"
  else
    "$fe" run --home "$dir/home" "${isolate[@]}" --worker "$dir/seat_$seat" \
      -- RESTORE . "$name" backup backup localhost >"$dir/restored_$seat" 2>"$dir/$seat.err" </dev/null
    sync "$dir/restored_$seat"
  fi
  t1=$(now)
  grep -q '^exit: 0$' "$dir/$seat.err" || { echo "$seat $verb failed:" >&2; cat "$dir/$seat.err" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
plain_cat() {
  local t0 t1
  t0=$(now); cat "$dir/stream" >"$work/plain.dat"; sync "$work/plain.dat"; t1=$(now)
  rm -f "$work/plain.dat"
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
rate() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.0f", b / 1048576 / t }'; }
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "median %.2f (min %.2f, max %.2f, %d rounds)", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR], NR }'; }

echo "stream: $mib MiB in $dir, $rounds rounds; ratio = cat time / ktpd_http time"
: >"$dir/ratios_backup"
: >"$dir/ratios_restore"
same=yes
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then
    cb=$(timed cat BACKUP cat.dat); kb=$(timed ktpd BACKUP bench.dat)
    kr=$(timed ktpd RESTORE bench.dat); cr=$(timed cat RESTORE cat.dat)
  else
    kb=$(timed ktpd BACKUP bench.dat); cb=$(timed cat BACKUP cat.dat)
    cr=$(timed cat RESTORE cat.dat); kr=$(timed ktpd RESTORE bench.dat)
  fi
  pc=$(plain_cat)
  cmp -s "$dir/stream" "$dir/restored_ktpd" || same=NO
  rb=$(awk -v c="$cb" -v k="$kb" 'BEGIN { printf "%.2f", c / k }')
  rr=$(awk -v c="$cr" -v k="$kr" 'BEGIN { printf "%.2f", c / k }')
  echo "$rb" >>"$dir/ratios_backup"
  echo "$rr" >>"$dir/ratios_restore"
  echo "round $r: backup cat $(rate "$cb") MiB/s, ktpd_http $(rate "$kb") MiB/s, ratio $rb;" \
    "restore cat $(rate "$cr") MiB/s, ktpd_http $(rate "$kr") MiB/s, ratio $rr;" \
    "plain cat without socket $(rate "$pc") MiB/s"
done
peak=$(sort -n "$dir/peak_ktpd" | tail -n 1)
echo "restored bytes identical: $same"
echo "backup  ratio: $(stats <"$dir/ratios_backup")"
echo "restore ratio: $(stats <"$dir/ratios_restore")"
echo "ktpd_http peak resident memory: $((peak / 1024)) MiB ($peak KiB); cat's seat: $(sort -n "$dir/peak_cat" | tail -n 1) KiB"
