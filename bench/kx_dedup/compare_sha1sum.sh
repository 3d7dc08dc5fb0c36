#!/usr/bin/env bash
# Runs the kx_dedup benchmarks next to sha1sum on 256 MiB of random data and prints
# each rate and its ratio to sha1sum's. Build without sanitizers for real numbers:
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel -j3 --target kx_dedup_bench
#   bench/kx_dedup/compare_sha1sum.sh build-rel/bench/kx_dedup/kx_dedup_bench
set -euo pipefail
bench="${1:-build-rel/bench/kx_dedup/kx_dedup_bench}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

head -c $((256 * 1024 * 1024)) /dev/urandom >"$tmp/data"
cat "$tmp/data" >/dev/null  # warm the page cache
start=$(date +%s.%N)
sha1sum "$tmp/data" >/dev/null
end=$(date +%s.%N)
sha1_mbs=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", 256 * 1.048576 / (e - s) }')

"$bench" --benchmark_format=json >"$tmp/out.json"

python3 - "$tmp/out.json" "$sha1_mbs" <<'PY'
import json, sys
res = json.load(open(sys.argv[1]))["benchmarks"]
sha = float(sys.argv[2])
print(f"{'benchmark':<20}{'MB/s':>10}{'x sha1sum':>12}")
print(f"{'sha1sum':<20}{sha:>10.1f}{1.0:>12.2f}")
for b in res:
    mbs = b["bytes_per_second"] / 1e6
    print(f"{b['name']:<20}{mbs:>10.1f}{mbs / sha:>12.2f}")
PY
