#!/usr/bin/env bash
# Runs the kx_dedup benchmarks next to sha1sum on 256 MiB of random data and prints
# each rate and its ratio to sha1sum's. Each round times sha1sum right before the
# benchmarks, so both see the same machine load; the last lines give each ratio's
# spread over the rounds. Build without sanitizers for real numbers:
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel -j3 --target kx_dedup_bench
#   bench/kx_dedup/compare_sha1sum.sh build-rel/bench/kx_dedup/kx_dedup_bench [rounds] [benchmark filter]
set -euo pipefail
bench="${1:-build-rel/bench/kx_dedup/kx_dedup_bench}"
rounds="${2:-3}"
filter="${3:-.}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

head -c $((256 * 1024 * 1024)) /dev/urandom >"$tmp/data"
for r in $(seq "$rounds"); do
    cat "$tmp/data" >/dev/null  # warm the page cache
    start=$(date +%s.%N)
    sha1sum "$tmp/data" >/dev/null
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f\n", 256 * 1.048576 / (e - s) }' >"$tmp/sha.$r"
    "$bench" --benchmark_filter="$filter" --benchmark_format=json >"$tmp/out.$r.json"
done

python3 - "$tmp" "$rounds" <<'PY'
import json, sys
tmp, rounds = sys.argv[1], int(sys.argv[2])
ratios = {}
for r in range(1, rounds + 1):
    sha = float(open(f"{tmp}/sha.{r}").read())
    res = json.load(open(f"{tmp}/out.{r}.json"))["benchmarks"]
    print(f"round {r}")
    print(f"  {'benchmark':<40}{'MB/s':>10}{'x sha1sum':>12}")
    print(f"  {'sha1sum':<40}{sha:>10.1f}{1.0:>12.2f}")
    for b in res:
        mbs = b["bytes_per_second"] / 1e6
        print(f"  {b['name']:<40}{mbs:>10.1f}{mbs / sha:>12.2f}")
        ratios.setdefault(b["name"], []).append(mbs / sha)
print("ratio to sha1sum over the rounds (min / median / max)")
for name, v in ratios.items():
    v.sort()
    print(f"  {name:<40}{v[0]:>8.2f}{v[len(v) // 2]:>8.2f}{v[-1]:>8.2f}")
PY
