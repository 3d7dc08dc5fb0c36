#!/usr/bin/env bash
# The data path's rates on random data and on a tar of system files, each next to its
# reference, with the ratio and the goal:
#   TTTD alone, one thread              goal 1000 MB/s per core
#   LZO over the chunks, one thread     goal 0.95 x `lzop -1 -c` on the same file
#   SHA-1 over the chunks, one thread   goal 0.9 x `openssl speed -elapsed -evp sha1 -bytes 4096`
#   low-bandwidth write of new data     goal 1000 MB/s with 4 workers (1, 2, 4, 8 printed)
#   scratchpad write, 64 KiB records    goal 0.8 x `lzop -1 -c` on the same file
# Rates are wall-clock MB/s (10^6 bytes); the one-thread items also print their CPU-time
# rate, which a busy machine's preemptions do not lower. Build without sanitizers:
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel -j3 --target vederivi_datapath_bench
#   bench/vederivi/datapath_compare.sh [build dir] [MiB per file]
set -euo pipefail
build="${1:-build-rel}"
mib="${2:-1024}"
bench="$build/bench/vederivi/vederivi_datapath_bench"
[ -x "$bench" ] || { echo "build vederivi_datapath_bench first ($bench)" >&2; exit 1; }
command -v lzop >/dev/null || { echo "lzop is missing (scripts/install-deps.sh)" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

head -c $((mib * 1024 * 1024)) /dev/urandom >"$tmp/random"
tar cf - /usr/lib /usr/share /usr/include 2>/dev/null | head -c $((mib * 1024 * 1024)) >"$tmp/tar" || true

rate() {  # seconds elapsed -> MB/s of the file
    awk -v b="$(stat -c %s "$1")" -v s="$2" 'BEGIN { printf "%.1f", b / 1e6 / s }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() { printf "  %-24s %10s MB/s  %-34s %10s  %s\n" "$@"; }

# Its rate line reads "sha1 ... <thousands of bytes per second>k" for the last size given.
ossl=$(openssl speed -elapsed -evp sha1 -bytes 4096 2>/dev/null |
    awk '$1 == "sha1" && $NF ~ /k$/ { v = $NF; sub(/k$/, "", v); printf "%.1f", v / 1000 }')

for f in random tar; do
    file="$tmp/$f"
    cat "$file" >/dev/null
    echo "$f ($(stat -c %s "$file") bytes)"
    row item rate reference ratio goal
    read -r _ tttd tttd_cpu _ < <("$bench" tttd "$file")
    row tttd "$tttd" "1000 MB/s per core" "$(ratio "$tttd" 1000)" ">= 1.00 (${tttd_cpu})"
    start=$(date +%s.%N)
    lzop -1 -c "$file" >/dev/null
    end=$(date +%s.%N)
    lz=$(rate "$file" "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')")
    read -r _ lzo lzo_cpu lzo_ratio < <("$bench" lzo "$file")
    row osCltLzo_Compress "$lzo" "lzop -1 -c: $lz MB/s" "$(ratio "$lzo" "$lz")" ">= 0.95 (${lzo_cpu} ${lzo_ratio})"
    read -r _ spw spw_cpu spw_ratio < <("$bench" spwrite "$file")
    row osCltSP_PartitionWrite "$spw" "lzop -1 -c: $lz MB/s" "$(ratio "$spw" "$lz")" ">= 0.80 (${spw_cpu} ${spw_ratio})"
    read -r _ hash hash_cpu < <("$bench" hash "$file")
    row osCltHsh_CalculateHash "$hash" "openssl speed sha1 4096: $ossl MB/s" "$(ratio "$hash" "$ossl")" ">= 0.90 (${hash_cpu})"
    for w in 1 2 4 8; do
        read -r _ wr < <("$bench" write "$file" "$w")
        goal=""
        [ "$w" = 4 ] && goal=">= 1.00"
        row "low-bw write, $w workers" "$wr" "1000 MB/s" "$(ratio "$wr" 1000)" "$goal"
    done
done
