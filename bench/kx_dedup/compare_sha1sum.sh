#!/usr/bin/env bash
# Runs a Google Benchmark binary next to sha1sum (on 256 MiB of random data) and
# `openssl speed -evp sha1 -bytes 8192`, and prints each benchmark's rate and its ratio
# to both. Each round times the two references right before the benchmarks, so all see
# the same machine load; the last lines give each ratio's spread over the rounds.
# All three rates are wall-clock rates: openssl speed divides by user CPU time unless
# given -elapsed, which on a busy machine would set a preempted benchmark against an
# unpreempted reference. Where the binary has a BM_Sha1 item (SHA-1 alone in the same
# process, moments apart), each rate is also set against it: that ratio sees the same
# load, where the references above were timed a few seconds earlier. Benchmark counters
# other than the standard ones are printed after the name.
# One core is set against one core: the one-thread items (SHA-1 alone, the chunker, the
# chunker with SHA-1) run pinned to one CPU, the last this script may use, for at least
# 3 s each, and sha1sum (four passes over the data) and openssl run pinned to the same
# CPU; the items that start threads of their own (whole backups, with their loopback
# peer) run pinned to four CPUs, the last four this script may use (all when fewer).
# Build without sanitizers for real numbers:
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel -j3 --target kx_dedup_bench
#   bench/kx_dedup/compare_sha1sum.sh [benchmark binary] [rounds] [benchmark filter] [more benchmark arguments...]
set -euo pipefail
bench="${1:-build-rel/bench/kx_dedup/kx_dedup_bench}"
rounds="${2:-3}"
filter="${3:-.}"
shift $(($# < 3 ? $# : 3))
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

head -c $((256 * 1024 * 1024)) /dev/urandom >"$tmp/data"
. "$(dirname "$0")/../lib/pin.sh"
pin_setup
one_cpu="$PIN_ONE_CPU"
pin=("${PIN_ONE[@]}")
pin4=("${PIN_FOUR[@]}")
names=$("$bench" --benchmark_list_tests --benchmark_filter="$filter")
single=$(grep -E '^BM_(Sha1|Chunking|ChunkingSha1)(/|$)' <<<"$names" || true)
multi=$(grep -vE '^BM_(Sha1|Chunking|ChunkingSha1)(/|$)' <<<"$names" || true)
# anchored NAMES: one filter that matches exactly the names given, one a line.
anchored() { echo "^($(paste -sd'|' <<<"$1"))\$"; }
for r in $(seq "$rounds"); do
    cat "$tmp/data" >/dev/null  # warm the page cache
    start=$(date +%s.%N)
    "${pin[@]}" sha1sum "$tmp/data" "$tmp/data" "$tmp/data" "$tmp/data" >/dev/null
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f\n", 4 * 256 * 1.048576 / (e - s) }' >"$tmp/sha.$r"
    # Its rate line reads "sha1 <thousands of bytes per second>k".
    "${pin[@]}" openssl speed -elapsed -seconds 3 -evp sha1 -bytes 8192 2>/dev/null |
        awk '$1 == "sha1" && $NF ~ /k$/ { v = $NF; sub(/k$/, "", v); printf "%.1f\n", v / 1000 }' >"$tmp/ossl.$r"
    echo '{"benchmarks": []}' >"$tmp/one.$r.json"
    echo '{"benchmarks": []}' >"$tmp/multi.$r.json"
    if [ -n "$single" ]; then
        "${pin[@]}" "$bench" --benchmark_filter="$(anchored "$single")" --benchmark_min_time=3 \
            --benchmark_format=json "$@" >"$tmp/one.$r.json"
    fi
    if [ -n "$multi" ]; then
        "${pin4[@]}" "$bench" --benchmark_filter="$(anchored "$multi")" --benchmark_format=json "$@" >"$tmp/multi.$r.json"
    fi
    python3 -c 'import json, sys; a, b = (json.load(open(f)) for f in sys.argv[1:3]); a["benchmarks"] += b["benchmarks"]; json.dump(a, open(sys.argv[3], "w"))' \
        "$tmp/one.$r.json" "$tmp/multi.$r.json" "$tmp/out.$r.json"
done
[ -n "$single" ] && echo "one-thread items, sha1sum and openssl pinned to CPU ${one_cpu:-(any)}"
[ -n "$multi" ] && echo "items with threads of their own pinned to CPUs ${PIN_FOUR_CPUS:-(any)}"

python3 - "$tmp" "$rounds" <<'PY'
import json, sys
tmp, rounds = sys.argv[1], int(sys.argv[2])
standard = {"name", "run_name", "run_type", "family_index", "per_family_instance_index", "repetitions",
            "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
            "bytes_per_second", "items_per_second", "aggregate_name", "aggregate_unit", "label",
            "error_occurred", "error_message"}
ratios = {}
for r in range(1, rounds + 1):
    sha = float(open(f"{tmp}/sha.{r}").read())
    ossl_text = open(f"{tmp}/ossl.{r}").read().strip()
    if not ossl_text:
        sys.exit("openssl speed printed no sha1 rate")
    ossl = float(ossl_text)
    res = json.load(open(f"{tmp}/out.{r}.json"))["benchmarks"]
    same = [b["bytes_per_second"] / 1e6 for b in res
            if b["name"].split("/")[0] == "BM_Sha1" and "bytes_per_second" in b and not b.get("error_occurred")]
    same = same[0] if same else None
    print(f"round {r}")
    print(f"  {'benchmark':<40}{'MB/s':>10}{'x sha1sum':>12}{'x openssl':>12}" + (f"{'x BM_Sha1':>12}" if same else ""))
    print(f"  {'sha1sum':<40}{sha:>10.1f}{1.0:>12.2f}{sha / ossl:>12.2f}")
    print(f"  {'openssl speed sha1 8192':<40}{ossl:>10.1f}{ossl / sha:>12.2f}{1.0:>12.2f}")
    for b in res:
        if b.get("run_type") == "aggregate":
            continue
        name = b["name"]
        extra = " ".join(f"{k}={v:g}" for k, v in b.items()
                         if k not in standard and isinstance(v, (int, float)))
        if b.get("error_occurred"):
            print(f"  {name:<40}  error: {b.get('error_message', '')}")
            continue
        if "bytes_per_second" not in b:
            print(f"  {name:<40}{'-':>10}  {extra}")
            continue
        mbs = b["bytes_per_second"] / 1e6
        col = f"{mbs / same:>12.2f}" if same else ""
        print(f"  {name:<40}{mbs:>10.1f}{mbs / sha:>12.2f}{mbs / ossl:>12.2f}{col}  {extra}".rstrip())
        ratios.setdefault(name, []).append((mbs / sha, mbs / ossl, mbs / same if same else None))
def spread(xs):
    xs = sorted(xs)
    return f"{xs[0]:>8.2f}{xs[len(xs) // 2]:>8.2f}{xs[-1]:>8.2f}"
print("ratios over the rounds (min / median / max)")
with_same = any(c is not None for v in ratios.values() for _, _, c in v)
print(f"  {'benchmark':<40}{'x sha1sum':>24}{'x openssl':>24}" + (f"{'x BM_Sha1':>24}" if with_same else ""))
for name, v in ratios.items():
    same = [c for _, _, c in v if c is not None]
    print(f"  {name:<40}{spread(a for a, _, _ in v)}{spread(b for _, b, _ in v)}" + (spread(same) if same else ""))
PY
