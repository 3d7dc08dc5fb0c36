#!/usr/bin/env bash
# Backs up and restores 1 GiB (or $1 MiB) through ktpd_http and frontend_sim, times cat
# moving the same stream to the same file system in the same run, and prints the
# throughput ratio (worker / cat) and the worker's peak resident memory.
# Goal: ratio at least 0.9 for both directions, peak memory under 64 MiB.
#   bench/ktpd/backup_restore_vs_cat.sh [MiB] [build dir]   (use an optimised build)
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
mib="${1:-1024}"
build="${2:-$here/build}"
fe="$build/tools/frontend_sim/frontend_sim"
worker="$build/src/ktpd/ktpd_http"
[ -x "$fe" ] && [ -x "$worker" ] || { echo "build ktpd_http and frontend_sim first ($build)" >&2; exit 1; }

dir="$(mktemp -d "${TMPDIR:-/tmp}/ktpd_bench_XXXXXX")"
trap 'rm -rf "$dir"' EXIT
"$fe" init "$dir/home" >/dev/null
# Per-block trace lines (levels 4 and 5) are off, as in production logging.
sed -i "s/^Log_Levels=.*/Log_Levels=0123/" "$dir/home/ktpd.ini" "$dir/home/kelva.ini"
isolate=()
[ "$(id -u)" = "0" ] && isolate=(--isolate)

# The worker runs under a small watcher that samples its peak resident memory.
cat >"$dir/measured_worker" <<WRAP
#!/usr/bin/env bash
"$worker" "\$@" &
pid=\$!
peak=0
while kill -0 \$pid 2>/dev/null; do
  v=\$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' /proc/\$pid/status 2>/dev/null || true)
  [ -n "\$v" ] && [ "\$v" -gt "\$peak" ] && peak=\$v
  sleep 0.02
done
wait \$pid
rc=\$?
echo "\$peak" >>"$dir/peak_kib"
exit \$rc
WRAP
chmod +x "$dir/measured_worker"

head -c $((mib * 1024 * 1024)) /dev/urandom >"$dir/stream"
now() { date +%s.%N; }
rate() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.1f", b / 1048576 / t }'; }
bytes=$((mib * 1024 * 1024))

t0=$(now); cat "$dir/stream" >"$dir/home/work/ktpd/cat_copy"; sync; t1=$(now)
cat_backup=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
t0=$(now)
"$fe" run --home "$dir/home" "${isolate[@]}" --worker "$dir/measured_worker" \
  -- BACKUP . bench.dat backup backup localhost <"$dir/stream" >/dev/null 2>"$dir/backup.err"
sync; t1=$(now)
ktpd_backup=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')

t0=$(now); cat "$dir/home/work/ktpd/cat_copy" >"$dir/cat_restored"; sync; t1=$(now)
cat_restore=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
t0=$(now)
"$fe" run --home "$dir/home" "${isolate[@]}" --worker "$dir/measured_worker" \
  -- RESTORE . bench.dat backup backup localhost >"$dir/restored" 2>"$dir/restore.err" </dev/null
sync; t1=$(now)
ktpd_restore=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')

cmp -s "$dir/stream" "$dir/restored" && same=yes || same=NO
peak=$(sort -n "$dir/peak_kib" | tail -n 1)
echo "stream: $mib MiB, restored bytes identical: $same"
echo "backup : cat $(rate $bytes "$cat_backup") MiB/s, ktpd_http $(rate $bytes "$ktpd_backup") MiB/s, ratio $(awk -v c="$cat_backup" -v k="$ktpd_backup" 'BEGIN { printf "%.2f", c / k }')"
echo "restore: cat $(rate $bytes "$cat_restore") MiB/s, ktpd_http $(rate $bytes "$ktpd_restore") MiB/s, ratio $(awk -v c="$cat_restore" -v k="$ktpd_restore" 'BEGIN { printf "%.2f", c / k }')"
echo "ktpd_http peak resident memory: $((peak / 1024)) MiB ($peak KiB)"
