#!/usr/bin/env bash
# Builds the analyser benchmarks without sanitizers and runs them next to "cpio -it"
# and "tar -tf" listing archives of the same 100,000 members.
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
"$bin" "$@"
