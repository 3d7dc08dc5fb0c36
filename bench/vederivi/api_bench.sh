#!/usr/bin/env bash
# Backup and restore through the public byte calls against one simulator member: 1 GiB
# (BENCH_MIB) written in low bandwidth and in high bandwidth and read back through the
# read-ahead ramp, next to sha1sum of the same file in the same run. Prints each step's
# rate and its ratio to sha1sum's. Goal: every ratio at least 0.5. Builds without
# sanitizers in its own directory (BENCH_BUILD_DIR). BENCH_PLAIN=1 turns frame digests and
# payload compression off; BENCH_LOW_BUFFER_MIB sets the low-bandwidth section size (the
# library's default, 20).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
# Pinned: the bench and its simulator to four CPUs, sha1sum to one of them.
. "$root/bench/lib/pin.sh"
pin_setup
mib="${BENCH_MIB:-1024}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target vederivi_api_bench >/dev/null
bin="$build/bench/vederivi/vederivi_api_bench"
data="$(mktemp /tmp/vdv_api_bench_data.XXXXXX)"
trap 'rm -f "$data"' EXIT
"$bin" --make "$data" "$mib"
sha1sum "$data" >/dev/null  # into the page cache, as the driver will find it
t0=$(date +%s.%N)
"${PIN_ONE[@]}" sha1sum "$data" >/dev/null
t1=$(date +%s.%N)
sha_rate=$(awk -v b=$((mib * 1048576)) -v a="$t0" -v z="$t1" 'BEGIN { printf "%.1f", b / 1048576 / (z - a) }')
printf '%-12s %10s MiB/s\n' sha1sum "$sha_rate"
"${PIN_FOUR[@]}" "$bin" "$data" low high | while read -r step bytes secs rate; do
    ratio=$(awk -v r="$rate" -v s="$sha_rate" 'BEGIN { printf "%.2f", r / s }')
    printf '%-12s %10s MiB/s  ratio %s (goal >= 0.5)\n' "$step" "$rate" "$ratio"
done
