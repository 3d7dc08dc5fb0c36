#!/usr/bin/env bash
# Runs the q4dedup benchmarks next to sha1sum (on 256 MiB of random data) and
# `openssl speed -evp sha1 -bytes 8192`, and prints each benchmark's MB/s with
# its ratio to both references and to the goal it has. Each round measures the
# references right before the benchmarks, so all see the same machine load.
# Build without sanitizers for real numbers:
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel -j3 --target q4dedup_bench
#   bench/q4dedup/run.sh build-rel/bench/q4dedup/q4dedup_bench [rounds] [benchmark filter]
set -euo pipefail
bench="${1:-build-rel/bench/q4dedup/q4dedup_bench}"
rounds="${2:-3}"
filter="${3:-.}"
[ -x "$bench" ] || { echo "no benchmark binary at $bench" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

head -c $((256 * 1024 * 1024)) /dev/urandom >"$tmp/data"
for r in $(seq "$rounds"); do
    cat "$tmp/data" >/dev/null  # warm the page cache
    start=$(date +%s.%N)
    sha1sum "$tmp/data" >/dev/null
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f\n", 256 * 1.048576 / (e - s) }' >"$tmp/sha1sum.$r"
    # The 8192-byte column, in units of 1000 bytes per second.
    openssl speed -evp sha1 -bytes 8192 -seconds 2 2>/dev/null |
        awk '$1 == "sha1" || $1 == "SHA1" { v = $NF; sub(/k$/, "", v); printf "%.1f\n", v / 1000 }' >"$tmp/openssl.$r"
    "$bench" --benchmark_filter="$filter" --benchmark_format=json >"$tmp/out.$r.json"
done

python3 - "$tmp" "$rounds" <<'PY'
import json, sys
tmp, rounds = sys.argv[1], int(sys.argv[2])
# Goals: (reference, factor); chunking alone is an absolute 1000 MB/s.
goals = {
    "BM_Chunking": ("absolute", 1000.0),
    "BM_ChunkingSha1": ("openssl", 0.6),
    "BM_BackupNewData": ("sha1sum", 0.6),
}
summary = {}
for r in range(1, rounds + 1):
    sha = float(open(f"{tmp}/sha1sum.{r}").read())
    ossl = float(open(f"{tmp}/openssl.{r}").read())
    res = json.load(open(f"{tmp}/out.{r}.json"))["benchmarks"]
    print(f"round {r}")
    print(f"  {'':<40}{'MB/s':>10}{'x sha1sum':>11}{'x openssl':>11}  goal")
    print(f"  {'sha1sum':<40}{sha:>10.1f}{1.0:>11.2f}{sha / ossl:>11.2f}")
    print(f"  {'openssl speed -evp sha1 (8192 bytes)':<40}{ossl:>10.1f}{ossl / sha:>11.2f}{1.0:>11.2f}")
    for b in res:
        name = b["name"].split("/")[0]
        mbs = b["bytes_per_second"] / 1e6
        goal = ""
        if name in goals:
            ref, factor = goals[name]
            want = factor if ref == "absolute" else factor * (sha if ref == "sha1sum" else ossl)
            goal = f"{'met' if mbs >= want else 'MISSED'} (>= {want:.0f} MB/s)"
        extra = f"  appended bytes {int(b['appended_bytes'])}" if "appended_bytes" in b else ""
        print(f"  {name:<40}{mbs:>10.1f}{mbs / sha:>11.2f}{mbs / ossl:>11.2f}  {goal}{extra}")
        summary.setdefault(name, []).append((mbs / sha, mbs / ossl))
print("ratios over the rounds (median x sha1sum, median x openssl)")
for name, v in summary.items():
    a = sorted(x for x, _ in v)
    o = sorted(y for _, y in v)
    print(f"  {name:<40}{a[len(a) // 2]:>8.2f}{o[len(o) // 2]:>8.2f}")
PY
