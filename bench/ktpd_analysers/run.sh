#!/usr/bin/env bash
# Builds the analyser benchmarks without sanitizers and runs them next to "cpio -it"
# and "tar -tf" listing archives of the same 100,000 members. Without arguments the two
# small-file roads run in repetitions, tar and cpio interleaved so that a busy machine
# slows both alike, everything pinned to one CPU (the last this script may use), and the
# items per second of the tar road are shown against the cpio road's (the tar road
# should keep at least as many). Repetitions come in batches of BENCH_REPETITIONS (15),
# up to BENCH_MAX_REPETITIONS (60) in all, until each road's spread (the middle half of
# its repetitions, as a share of its median) is smaller than the gap between the two
# medians; the end says whether it got there. Arguments go to the benchmark binary
# instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target ktpd_analysers_bench >/dev/null
bin="$build/bench/ktpd_analysers/ktpd_analysers_bench"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
. "$root/bench/lib/pin.sh"
pin_setup
one_cpu="$PIN_ONE_CPU"
pin=("${PIN_ONE[@]}")
"$bin" --write-cpio="$tmp/small.cpio"
echo "== cpio -it over the same 100,000-member archive ($(stat -c %s "$tmp/small.cpio") bytes)"
start=$(date +%s.%N)
"${pin[@]}" cpio -it --quiet < "$tmp/small.cpio" > /dev/null
end=$(date +%s.%N)
echo "cpio -it: $(echo "$end - $start" | bc) s, $(echo "100000 / ($end - $start)" | bc) items/s"
"$bin" --write-tar="$tmp/small.tar"
echo "== tar -tf over the same number of members in GNU tar format ($(stat -c %s "$tmp/small.tar") bytes)"
start=$(date +%s.%N)
"${pin[@]}" tar -tf "$tmp/small.tar" > /dev/null
end=$(date +%s.%N)
echo "tar -tf: $(echo "$end - $start" | bc) s, $(echo "100000 / ($end - $start)" | bc) items/s"
echo "== analysers (BM_TarSmallFiles next to BM_CpioSmallFiles), pinned to CPU ${one_cpu:-(any)}"
if [ $# -gt 0 ]; then
    "$bin" "$@"
    exit 0
fi
batch="${BENCH_REPETITIONS:-15}"
cap="${BENCH_MAX_REPETITIONS:-60}"
: >"$tmp/all.csv"
# summary CSV: the two roads' items/s (lowest, quartiles, median, highest), the tar/cpio
# ratio of the medians and "yes" when both roads' middle halves are narrower than the gap.
summary() {
    awk -F, '
    $1 == "\"BM_TarSmallFiles\"" { t[nt++] = $NF }
    $1 == "\"BM_CpioSmallFiles\"" { c[nc++] = $NF }
    function sort(a, n,   i, j, x) {
        for (i = 1; i < n; i++) { x = a[i]; for (j = i - 1; j >= 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    }
    function q(a, n, f,   k) { k = (n - 1) * f; return a[int(k)] + (a[int(k) + (k > int(k))] - a[int(k)]) * (k - int(k)) }
    END {
        if (nt == 0 || nc == 0) exit 1
        sort(t, nt); sort(c, nc)
        mt = q(t, nt, 0.5); mc = q(c, nc, 0.5)
        st = (q(t, nt, 0.75) - q(t, nt, 0.25)) / mt; sc = (q(c, nc, 0.75) - q(c, nc, 0.25)) / mc
        gap = mt / mc - 1; if (gap < 0) gap = -gap
        printf "tar road:  items/s %.0f .. %.0f, median %.0f, middle half %.1f %% of it (%d runs)\n", t[0], t[nt - 1], mt, 100 * st, nt
        printf "cpio road: items/s %.0f .. %.0f, median %.0f, middle half %.1f %% of it (%d runs)\n", c[0], c[nc - 1], mc, 100 * sc, nc
        printf "tar / cpio items per second: median %.3f (gap %.1f %%), best runs %.3f\n", mt / mc, 100 * gap, t[nt - 1] / c[nc - 1]
        printf "spread below the gap: %s\n", (st < gap && sc < gap) ? "yes" : "no"
    }' "$1"
}
done_runs=0
while [ "$done_runs" -lt "$cap" ]; do
    "${pin[@]}" "$bin" --benchmark_filter='^BM_(Tar|Cpio)SmallFiles$' --benchmark_repetitions="$batch" \
        --benchmark_enable_random_interleaving=true --benchmark_out="$tmp/runs.csv" --benchmark_out_format=csv >/dev/null
    cat "$tmp/runs.csv" >>"$tmp/all.csv"
    done_runs=$((done_runs + batch))
    summary "$tmp/all.csv" >"$tmp/summary"
    grep -q '^spread below the gap: yes' "$tmp/summary" && break
done
cat "$tmp/summary"
