#!/usr/bin/env bash
# Builds the analyser benchmarks without sanitizers and runs them next to "cpio -it"
# and "tar -tf" listing archives of the same 100,000 members. Without arguments the
# benchmarks run in repetitions, tar and cpio interleaved so that a busy machine
# slows both alike, and the items per second of the tar road are shown against the
# cpio road's (the tar road should keep at least as many). Arguments go to the
# benchmark binary instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target ktpd_analysers_bench >/dev/null
bin="$build/bench/ktpd_analysers/ktpd_analysers_bench"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$bin" --write-cpio="$tmp/small.cpio"
echo "== cpio -it over the same 100,000-member archive ($(stat -c %s "$tmp/small.cpio") bytes)"
start=$(date +%s.%N)
cpio -it --quiet < "$tmp/small.cpio" > /dev/null
end=$(date +%s.%N)
echo "cpio -it: $(echo "$end - $start" | bc) s, $(echo "100000 / ($end - $start)" | bc) items/s"
"$bin" --write-tar="$tmp/small.tar"
echo "== tar -tf over the same number of members in GNU tar format ($(stat -c %s "$tmp/small.tar") bytes)"
start=$(date +%s.%N)
tar -tf "$tmp/small.tar" > /dev/null
end=$(date +%s.%N)
echo "tar -tf: $(echo "$end - $start" | bc) s, $(echo "100000 / ($end - $start)" | bc) items/s"
echo "== analysers (BM_TarSmallFiles next to BM_CpioSmallFiles)"
if [ $# -gt 0 ]; then
    "$bin" "$@"
    exit 0
fi
"$bin" --benchmark_repetitions="${BENCH_REPETITIONS:-9}" --benchmark_enable_random_interleaving=true \
    --benchmark_out="$tmp/runs.csv" --benchmark_out_format=csv
# items/s of every repetition of the two small-file roads: lowest, median, highest.
awk -F, '
    $1 == "\"BM_TarSmallFiles\"" { t[nt++] = $NF }
    $1 == "\"BM_CpioSmallFiles\"" { c[nc++] = $NF }
    function sort(a, n,   i, j, x) {
        for (i = 1; i < n; i++) { x = a[i]; for (j = i - 1; j >= 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    }
    function med(a, n) { return n % 2 ? a[(n - 1) / 2] : (a[n / 2 - 1] + a[n / 2]) / 2 }
    END {
        if (nt == 0 || nc == 0) exit 1
        sort(t, nt); sort(c, nc)
        printf "tar road:  items/s %.0f .. %.0f, median %.0f\n", t[0], t[nt - 1], med(t, nt)
        printf "cpio road: items/s %.0f .. %.0f, median %.0f\n", c[0], c[nc - 1], med(c, nc)
        printf "tar / cpio items per second: median %.2f, best runs %.2f\n", med(t, nt) / med(c, nc), t[nt - 1] / c[nc - 1]
    }' "$tmp/runs.csv"
