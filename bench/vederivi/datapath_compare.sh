#!/usr/bin/env bash
# The data path's rates on random data and on a tar of system files, each next to its
# reference, with the ratio and the goal:
#   TTTD alone, one thread              goal 1000 MB/s per core (the best pass of each
#                                       32 MiB slice; whole-file CPU and wall rates follow),
#                                       cut one by one, then many at once as a chunk step does
#   LZO over the chunks, one thread     goal 0.95 x `lzop -1 -F -c` on the same file, less
#                                       the time lzop spends reading the file (that of cat)
#   SHA-1 over the chunks, one thread   goal 0.9 x `openssl speed -evp sha1 -bytes 4096`
#   low-bandwidth write of new data     goal 1000 MB/s with 4 workers (1, 2, 4, 8 printed),
#                                       with the chunker's own rate inside it and the CPU
#                                       of all threads per byte
#   scratchpad write, 64 KiB records    goal 0.8 x `lzop -1 -F -c` on the same file, taken in
#                                       turns with it (wall clock); then both pinned to one
#                                       CPU, the pipeline's CPU cost (no goal); after it,
#                                       the per-record timeline of one worker per record
#                                       (vederivi_handoff_bench, when built): thread start,
#                                       compression and join, each record's share of the wall
# The one-thread items are compared one core with one core: both sides run pinned to the
# same CPU (the last this script may use), our CPU-time rate next to the reference's
# CPU-time rate (`openssl speed` counts CPU time; lzop's user+system time), which a shared
# machine's preemptions lower on neither side; their wall-clock rates follow in brackets.
# lzop runs without its own checksum (-F), as our LZO pass sums nothing, and the cost of
# reading its input file (cat of the same file, taken right after) is taken off its time,
# as ours compresses from memory. Each SHA-1 rate comes from a whole file's pass (ours) or
# 3 s (openssl), long enough to be steady.
# The multi-threaded items are wall-clock rates, the scratchpad next to lzop's wall clock.
# Each rate is the best of ROUNDS runs (3). Build without sanitizers:
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DKX_BENCH=ON && cmake --build build-rel -j3 --target vederivi_datapath_bench
#   bench/vederivi/datapath_compare.sh [build dir] [MiB per file]
set -euo pipefail
build="${1:-build-rel}"
mib="${2:-1024}"
bench="$build/bench/vederivi/vederivi_datapath_bench"
[ -x "$bench" ] || { echo "build vederivi_datapath_bench first ($bench)" >&2; exit 1; }
command -v lzop >/dev/null || { echo "lzop is missing (scripts/install-deps.sh)" >&2; exit 1; }
rounds="${ROUNDS:-3}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

head -c $((mib * 1024 * 1024)) /dev/urandom >"$tmp/random"
tar cf - /usr/lib /usr/share /usr/include 2>/dev/null | head -c $((mib * 1024 * 1024)) >"$tmp/tar" || true

# The last CPU this script may use: the one both sides are pinned to for the per-core rows.
one_cpu=$(taskset -cp $$ 2>/dev/null | awk -F': ' '{ n = split($2, r, ","); m = split(r[n], e, "-"); print e[m] }')
one_cpu="${one_cpu:-0}"
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$one_cpu")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }
row() { printf "  %-26s %-22s %-40s %6s  %s\n" "$@"; }

# best FIELD ARGS...: the highest value of the bench's output field FIELD (2 = wall MB/s,
# 3 = CPU MB/s) over the rounds.
best() {
    local field="$1" v b=0; shift
    for _ in $(seq "$rounds"); do
        v=$("${pin[@]}" "$bench" "$@" | awk -v f="$field" 'NR == 1 { v = $f; sub(/^[a-z_]*=/, "", v); print v }')
        b=$(max "$b" "$v")
    done
    echo "$b"
}

# TTTD over FILE: "<wall MB/s> <CPU MB/s> <best-slices MB/s> <best-slices MB/s, many at
# once>", each the best of the rounds.
tttd_rates() {
    local w=0 c=0 b=0 m=0 line
    for _ in $(seq "$rounds"); do
        line=$("${pin[@]}" "$bench" tttd "$1")
        w=$(max "$w" "$(awk '{ print $2 }' <<<"$line")")
        c=$(max "$c" "$(awk '{ v = $3; sub(/^[a-z_]*=/, "", v); print v }' <<<"$line")")
        b=$(max "$b" "$(awk '{ v = $5; sub(/^[a-z_]*=/, "", v); print v }' <<<"$line")")
        m=$(max "$m" "$(awk '{ v = $6; sub(/^[a-z_]*=/, "", v); print v }' <<<"$line")")
    done
    echo "$w $c $b $m"
}

# less_read BYTES SECONDS READ_SECONDS: MB/s of BYTES in SECONDS less the file's read time;
# a read time too close to the whole (a preempted cat) is not taken off.
less_read() {
    awk -v b="$1" -v t="$2" -v c="$3" 'BEGIN { d = t - c; if (d < t / 4) d = t; printf "%.1f", b / 1e6 / d }'
}

# lzop -1 -F on FILE, pinned, less the time cat takes to read FILE: "<wall MB/s> <CPU
# MB/s>", the best of the rounds.
lzop_rates() {
    local bytes wall=0 cpu=0 out cat_out
    bytes=$(stat -c %s "$1")
    for _ in $(seq "$rounds"); do
        out=$( { TIMEFORMAT='%R %U %S'; time "${pin[@]}" lzop -1 -F -c "$1" >/dev/null; } 2>&1)
        cat_out=$( { TIMEFORMAT='%R %U %S'; time "${pin[@]}" cat "$1" >/dev/null; } 2>&1)
        read -r r u s <<<"$out"
        read -r cr cu cs <<<"$cat_out"
        wall=$(max "$wall" "$(less_read "$bytes" "$r" "$cr")")
        cpu=$(max "$cpu" "$(less_read "$bytes" "$(awk -v a="$u" -v b="$s" 'BEGIN { print a + b }')" \
            "$(awk -v a="$cu" -v b="$cs" 'BEGIN { print a + b }')")")
    done
    echo "$wall $cpu"
}

# The scratchpad write and `lzop -1 -F -c` (less cat's read of FILE) on FILE taken in turns, so that both see the same
# machine, each run under PREFIX... (e.g. taskset) when given: "<write MB/s> <lzop MB/s>",
# wall-clock rates, each the best of the rounds.
spwrite_rates() {
    local file="$1" w=0 l=0 bytes out c
    shift
    bytes=$(stat -c %s "$file")
    for _ in $(seq "$rounds"); do
        w=$(max "$w" "$("$@" "$bench" spwrite "$file" | awk 'NR == 1 { print $2 }')")
        out=$( { TIMEFORMAT='%R'; time "$@" lzop -1 -F -c "$file" >/dev/null; } 2>&1)
        c=$( { TIMEFORMAT='%R'; time "$@" cat "$file" >/dev/null; } 2>&1)
        l=$(max "$l" "$(less_read "$bytes" "$out" "$c")")
    done
    echo "$w $l"
}
# Its rate line reads "sha1 ... <thousands of bytes per second>k" for the last size given.
openssl_sha1() {
    "${pin[@]}" openssl speed "$@" -seconds 3 -evp sha1 -bytes 4096 2>/dev/null |
        awk '$1 == "sha1" && $NF ~ /k$/ { v = $NF; sub(/k$/, "", v); printf "%.1f", v / 1000 }'
}

# SHA-1 over FILE's chunks and `openssl speed` taken in turns, so that both see the same
# machine: "<ours CPU> <ours wall> <openssl CPU> <openssl wall>", each the best of the rounds.
sha1_rates() {
    local oc=0 ow=0 rc=0 rw=0 line
    for _ in $(seq "$rounds"); do
        line=$("${pin[@]}" "$bench" hash "$1")
        ow=$(max "$ow" "$(awk '{ print $2 }' <<<"$line")")
        oc=$(max "$oc" "$(awk '{ v = $3; sub(/^[a-z_]*=/, "", v); print v }' <<<"$line")")
        rc=$(max "$rc" "$(openssl_sha1)")
        rw=$(max "$rw" "$(openssl_sha1 -elapsed)")
    done
    echo "$oc $ow $rc $rw"
}

# The low-bandwidth write on FILE with W workers: "<best wall MB/s> <its chunker MB/s> <its
# CPU ns/byte>". The chunker is one thread for the whole stream, so its rate bounds the write's.
write_rates() {
    local b=0 v line best_line=""
    for _ in $(seq "$rounds"); do
        line=$("$bench" write "$1" "$2" | head -n1)
        v=$(awk '{ print $2 }' <<<"$line")
        if awk -v a="$v" -v b="$b" 'BEGIN { exit !(a > b) }'; then b="$v"; best_line="$line"; fi
    done
    awk '{ c = $3; n = $4; sub(/^[a-z_]*=/, "", c); sub(/^[a-z_]*=/, "", n); print $2, c, n }' <<<"$best_line"
}

for f in random tar; do
    file="$tmp/$f"
    cat "$file" >/dev/null
    echo "$f ($(stat -c %s "$file") bytes), best of $rounds"
    row item "rate MB/s" reference ratio goal
    read -r tttd tttd_cpu tttd_slices tttd_many < <(tttd_rates "$file")
    row tttd "$tttd_slices ($tttd_cpu, $tttd)" "1000 MB/s per core" "$(ratio "$tttd_slices" 1000)" ">= 1.00"
    row "  many at once" "$tttd_many" "1000 MB/s per core" "$(ratio "$tttd_many" 1000)" ">= 1.00"
    read -r lz_wall lz_cpu < <(lzop_rates "$file")
    lzo_cpu=$(best 3 lzo "$file")
    lzo=$(best 2 lzo "$file")
    row osCltLzo_Compress "$lzo_cpu ($lzo)" "lzop -1 -F -c: $lz_cpu ($lz_wall)" "$(ratio "$lzo_cpu" "$lz_cpu")" ">= 0.95"
    read -r hash_cpu hash ossl_cpu ossl_wall < <(sha1_rates "$file")
    row osCltHsh_CalculateHash "$hash_cpu ($hash)" "openssl sha1 4096: $ossl_cpu ($ossl_wall)" \
        "$(ratio "$hash_cpu" "$ossl_cpu")" ">= 0.90"
    read -r spw sp_lz < <(spwrite_rates "$file")
    row osCltSP_PartitionWrite "$spw" "lzop -1 -F -c: $sp_lz" "$(ratio "$spw" "$sp_lz")" ">= 0.80 (wall clock)"
    if command -v taskset >/dev/null; then
        read -r spw1 sp_lz1 < <(spwrite_rates "$file" taskset -c "$one_cpu")
        row "  both pinned to CPU $one_cpu" "$spw1" "lzop -1 -F -c: $sp_lz1" "$(ratio "$spw1" "$sp_lz1")" "(the pipeline's CPU cost)"
    fi
    handoff="$build/bench/vederivi/vederivi_handoff_bench"
    [ -x "$handoff" ] && "$handoff" "$file" 1 | sed 's/^/    /'
    for w in 1 2 4 8; do
        read -r wr chunker nsb < <(write_rates "$file" "$w")
        goal=""
        [ "$w" = 4 ] && goal=">= 1.00"
        row "low-bw write, $w workers" "$wr" "1000 MB/s" "$(ratio "$wr" 1000)" "$goal"
        echo "    best run: chunker $chunker MB/s inside the pipeline, CPU of all threads $nsb ns/byte"
    done
done
