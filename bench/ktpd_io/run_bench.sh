#!/usr/bin/env bash
# Backup and restore of a generated stream through ktpd_http to the disk data store
# disk1, next to cat of the same stream on the same file system; a compressed backup
# next to gzip -1 of the same input. Prints the ratios and the worker's peak memory.
#   bench/ktpd_io/run_bench.sh [BUILD_DIR] [SIZE_MIB]
# Goals: plain backup and restore at least 0.9 of cat's throughput; compressed backup
# at least as fast as gzip -1. Use an optimised build (not the sanitizer build).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
mib="${2:-1024}"
fe="$build/tools/frontend_sim/frontend_sim"
worker="$build/src/ktpd/ktpd_http"
[ -x "$fe" ] && [ -x "$worker" ] || { echo "run_bench: build ktpd_http and frontend_sim in $build first" >&2; exit 1; }

work="$(mktemp -d "${KX_BENCH_DIR:-/tmp}/ktpd_io_bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
home="$work/home"
"$fe" init "$home" >/dev/null
mkdir -p "$home/storage/disk1/DISK-/DISK-00001"
# Per-block trace lines are not part of what is measured.
sed -i "s/^Log_Levels=.*/Log_Levels=01/" "$home/ktpd.ini" "$home/kelva.ini"
isolate=()
[ "$(id -u)" = "0" ] && isolate=(--isolate)

# Half compressible text, half random: a stream with something for gzip to do.
input="$work/input"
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
sync

now() { date +%s.%N; }
secs() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", e - s }'; }
mibs() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.1f", b / 1048576 / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }
set_level() { sed -i "s/^Compresslevel=.*/Compresslevel=$1/" "$home/ktpd.ini"; }

run_worker() {  # name, then the command; prints seconds and peak RSS (KiB) of frontend_sim and its worker
  local tag=$1; shift
  local t0 t1
  t0=$(now)
  /usr/bin/time -f "%M" -o "$work/$tag.rss" "$fe" run --home "$home" "${isolate[@]}" --worker "$worker" -- "$@" \
    >"$work/$tag.out" 2>"$work/$tag.err" || { tail -5 "$work/$tag.err" >&2; echo "run_bench: $tag failed" >&2; exit 1; }
  t1=$(now)
  echo "$(secs "$t0" "$t1") $(cat "$work/$tag.rss")"
}

t0=$(now); cat "$input" >"$work/cat.out"; sync; t1=$(now)
cat_s=$(secs "$t0" "$t1")
rm -f "$work/cat.out"

set_level 0
read -r bck_s bck_rss < <(run_worker backup BACKUP VMQ:DS@disk1 B1:bench:none:1:DISK-00001 backup backup localhost <"$input")
sync
read -r rst_s rst_rss < <(run_worker restore RESTORE VMQ:DS@disk1 B1:0:0:DISK-00001:1:none backup backup localhost </dev/null)
cmp -s "$input" "$work/restore.out" || { echo "run_bench: restored bytes differ" >&2; exit 1; }
rm -f "$work/restore.out"

set_level 1
read -r cbk_s cbk_rss < <(run_worker cbackup BACKUP VMQ:DS@disk1 C1:bench:none:1:DISK-00001 backup backup localhost <"$input")
t0=$(now); gzip -1 -c "$input" >"$work/gzip.out"; sync; t1=$(now)
gz_s=$(secs "$t0" "$t1")

echo "stream: $bytes bytes"
echo "cat:                $cat_s s  $(mibs "$cat_s") MiB/s"
echo "backup (plain):     $bck_s s  $(mibs "$bck_s") MiB/s  ratio to cat $(ratio "$bck_s" "$cat_s")  peak RSS ${bck_rss} KiB"
echo "restore (plain):    $rst_s s  $(mibs "$rst_s") MiB/s  ratio to cat $(ratio "$rst_s" "$cat_s")  peak RSS ${rst_rss} KiB"
echo "gzip -1:            $gz_s s  $(mibs "$gz_s") MiB/s"
echo "backup (level 1):   $cbk_s s  $(mibs "$cbk_s") MiB/s  ratio to gzip -1 $(ratio "$cbk_s" "$gz_s")  peak RSS ${cbk_rss} KiB"
echo "goals: plain ratios >= 0.90, compressed ratio >= 1.00"
