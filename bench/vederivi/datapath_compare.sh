#!/usr/bin/env bash
# The data path's rates on random data and on a tar of system files, each next to its
# reference, with the ratio and the goal:
#   TTTD alone, one thread              goal 1000 MB/s per core: the whole file's CPU rate
#                                       (the best 32 MiB slices and the wall rate follow),
#                                       cut one by one, then many at once as a chunk step does
#   LZO over the chunks, one thread     goal 0.95 x `lzop -1 -F` on the same file: the
#                                       compression step of new chunks, each chunk's LZO1X-1
#                                       form kept where smaller, as lzop keeps a block that
#                                       does not shrink as it is; below it osCltLzo_Compress
#                                       alone over every chunk, and lzop's own loop run in
#                                       this process (liblzo2 over 256 KiB blocks, no file
#                                       I/O at all), which shows what compressing each chunk
#                                       on its own costs
#   SHA-1 over the chunks, one thread   goal 0.9 x `openssl speed -evp sha1 -bytes 4096`
#   low-bandwidth write of new data     goal 1000 MB/s with 4 workers (1, 2, 4, 8 printed),
#                                       all pinned to the same 4 CPUs, with the chunker's own
#                                       rate inside it and the CPU of all threads per byte;
#                                       a later pipeline of a session, whose buffers are in
#                                       already, and (4 workers) the session's first, cold
#   scratchpad write, 64 KiB records    goal 0.8 x `lzop -1 -F` on the same file, taken in
#                                       turns with it (wall clock; the write on the 4 CPUs,
#                                       lzop on one of them); then both pinned to one CPU,
#                                       the pipeline's CPU cost (no goal)
# The one-thread items are compared one core with one core: both sides run pinned to the
# same CPU (the last this script may use), our CPU-time rate next to the reference's
# CPU-time rate (`openssl speed` counts CPU time; lzop's user+system time), which a shared
# machine's preemptions lower on neither side; their wall-clock rates follow in brackets.
# lzop runs as the program itself, no shell around it, without its checksum (-F), from a
# file in memory (tmpfs when /dev/shm is there, else the page cache) to /dev/null: what
# is left of its I/O is the read() of its input, which lzop cannot go without.
# Every figure is the median of ROUNDS runs (3), our side and the reference taken in turns
# within each round; the lowest and highest follow where a ratio is printed. Build without
# sanitizers:
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DKX_BENCH=ON && cmake --build build-rel -j3 --target vederivi_datapath_bench
#   bench/vederivi/datapath_compare.sh [build dir] [MiB per file]
set -euo pipefail
build="${1:-build-rel}"
mib="${2:-1024}"
bench="$build/bench/vederivi/vederivi_datapath_bench"
[ -x "$bench" ] || { echo "build vederivi_datapath_bench first ($bench)" >&2; exit 1; }
command -v lzop >/dev/null || { echo "lzop is missing (scripts/install-deps.sh)" >&2; exit 1; }
rounds="${ROUNDS:-3}"
# In memory: lzop then reads its input without touching a disk, as ours holds it.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp="$(mktemp -d /dev/shm/datapath_compare.XXXXXX)"; else tmp="$(mktemp -d)"; fi
trap 'rm -rf "$tmp"' EXIT

head -c $((mib * 1024 * 1024)) /dev/urandom >"$tmp/random"
tar cf - /usr/lib /usr/share /usr/include 2>/dev/null | head -c $((mib * 1024 * 1024)) >"$tmp/tar" || true

# The one-thread rows run on one CPU, the multi-threaded items on four (bench/lib/pin.sh).
. "$(dirname "$0")/../lib/pin.sh"
pin_setup
one_cpu="${PIN_ONE_CPU:-0}"
four_cpus="$PIN_FOUR_CPUS"
pin=("${PIN_ONE[@]}")
pin4=("${PIN_FOUR[@]}")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() { printf "  %-26s %-24s %-44s %6s  %s\n" "$@"; }
# median < values: the median of one value a line.
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# spread A_FILE B_FILE: "min-max" of the round-by-round ratios a/b of two files of one
# value a line, taken in the same rounds.
spread() {
    paste "$1" "$2" | awk '{ r = $1 / $2; if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r }
        END { printf "%.2f-%.2f", lo, hi }'
}
# field LINE N: the value of the Nth field of a bench line ("name=value" or a bare value).
field() { awk -v f="$2" '{ v = $f; sub(/^[a-z_]*=/, "", v); print v }' <<<"$1"; }

# cpu_time COMMAND...: "<wall s> <user+system s>" of COMMAND, its output to /dev/null.
cpu_time() {
    local out
    out=$( { TIMEFORMAT='%3R %3U %3S'; time "$@" >/dev/null; } 2>&1)
    awk '{ printf "%s %.3f\n", $1, $2 + $3 }' <<<"$out"
}
# mbs BYTES SECONDS
mbs() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.1f\n", b / 1e6 / t }'; }

for f in random tar; do
    file="$tmp/$f"
    bytes=$(stat -c %s "$file")
    cat "$file" >/dev/null
    echo "$f ($bytes bytes), median of $rounds rounds; one-thread rows on CPU $one_cpu, the others on CPUs ${four_cpus:-(any)}"
    row item "rate MB/s" reference ratio goal
    : >"$tmp/t_cpu"; : >"$tmp/t_wall"; : >"$tmp/t_slices"; : >"$tmp/t_many"
    : >"$tmp/o_cpu"; : >"$tmp/o_wall"; : >"$tmp/c_cpu"; : >"$tmp/l_cpu"; : >"$tmp/l_wall"; : >"$tmp/b_cpu"
    : >"$tmp/h_cpu"; : >"$tmp/h_wall"; : >"$tmp/s_cpu"; : >"$tmp/s_wall"
    : >"$tmp/sp"; : >"$tmp/sp_lz"; : >"$tmp/sp1"; : >"$tmp/sp1_lz"
    for _ in $(seq "$rounds"); do
        line=$("${pin[@]}" "$bench" tttd "$file")
        field "$line" 3 >>"$tmp/t_cpu"; field "$line" 2 >>"$tmp/t_wall"
        field "$line" 5 >>"$tmp/t_slices"; field "$line" 6 >>"$tmp/t_many"
        line=$("${pin[@]}" "$bench" lzo "$file")
        field "$line" 3 >>"$tmp/o_cpu"; field "$line" 2 >>"$tmp/o_wall"; field "$line" 5 >>"$tmp/c_cpu"
        read -r w c < <(cpu_time "${pin[@]}" lzop -1 -F -c "$file")
        mbs "$bytes" "$c" >>"$tmp/l_cpu"; mbs "$bytes" "$w" >>"$tmp/l_wall"
        line=$("${pin[@]}" "$bench" lzo_blocks "$file")
        field "$line" 3 >>"$tmp/b_cpu"
        line=$("${pin[@]}" "$bench" hash "$file")
        field "$line" 3 >>"$tmp/h_cpu"; field "$line" 2 >>"$tmp/h_wall"
        # Its rate line reads "sha1 ... <thousands of bytes per second>k" for the size given.
        for mode in cpu wall; do
            extra=()
            [ "$mode" = wall ] && extra=(-elapsed)
            "${pin[@]}" openssl speed "${extra[@]}" -seconds 3 -evp sha1 -bytes 4096 2>/dev/null |
                awk '$1 == "sha1" && $NF ~ /k$/ { v = $NF; sub(/k$/, "", v); printf "%.1f\n", v / 1000 }' >>"$tmp/s_$mode"
        done
        "${pin4[@]}" "$bench" spwrite "$file" | awk 'NR == 1 { print $2 }' >>"$tmp/sp"
        read -r w c < <(cpu_time "${pin[@]}" lzop -1 -F -c "$file")
        mbs "$bytes" "$w" >>"$tmp/sp_lz"
        if [ ${#pin[@]} -gt 0 ]; then
            "${pin[@]}" "$bench" spwrite "$file" | awk 'NR == 1 { print $2 }' >>"$tmp/sp1"
            read -r w c < <(cpu_time "${pin[@]}" lzop -1 -F -c "$file")
            mbs "$bytes" "$w" >>"$tmp/sp1_lz"
        fi
    done
    m() { median <"$tmp/$1"; }
    row tttd "$(m t_cpu) ($(m t_wall))" "1000 MB/s per core" "$(ratio "$(m t_cpu)" 1000)" ">= 1.00"
    echo "    best 32 MiB slices: one by one $(m t_slices) MB/s, many at once $(m t_many) MB/s"
    row "LZO step over the chunks" "$(m o_cpu) ($(m o_wall))" "lzop -1 -F: $(m l_cpu) ($(m l_wall))" \
        "$(ratio "$(m o_cpu)" "$(m l_cpu)")" ">= 0.95 (rounds $(spread "$tmp/o_cpu" "$tmp/l_cpu"))"
    row "  osCltLzo_Compress alone" "$(m c_cpu)" "lzop -1 -F: $(m l_cpu)" \
        "$(ratio "$(m c_cpu)" "$(m l_cpu)")" "(every chunk compressed; rounds $(spread "$tmp/c_cpu" "$tmp/l_cpu"))"
    row "  lzop's loop in process" "$(m b_cpu)" "liblzo2 over 256 KiB blocks" \
        "$(ratio "$(m c_cpu)" "$(m b_cpu)")" "(the call per chunk against per block)"
    row osCltHsh_CalculateHash "$(m h_cpu) ($(m h_wall))" "openssl sha1 4096: $(m s_cpu) ($(m s_wall))" \
        "$(ratio "$(m h_cpu)" "$(m s_cpu)")" ">= 0.90 (rounds $(spread "$tmp/h_cpu" "$tmp/s_cpu"))"
    row osCltSP_PartitionWrite "$(m sp)" "lzop -1 -F: $(m sp_lz)" "$(ratio "$(m sp)" "$(m sp_lz)")" \
        ">= 0.80 (wall clock; rounds $(spread "$tmp/sp" "$tmp/sp_lz"))"
    if [ -s "$tmp/sp1" ]; then
        row "  both pinned to CPU $one_cpu" "$(m sp1)" "lzop -1 -F: $(m sp1_lz)" "$(ratio "$(m sp1)" "$(m sp1_lz)")" \
            "(the pipeline's CPU cost)"
    fi
    for w in 1 2 4 8; do
        : >"$tmp/wr"; : >"$tmp/wr_lines"
        for _ in $(seq "$rounds"); do
            line=$("${pin4[@]}" "$bench" write "$file" "$w" | head -n1)
            field "$line" 2 >>"$tmp/wr"
            echo "$line" >>"$tmp/wr_lines"
        done
        goal=""
        [ "$w" = 4 ] && goal=">= 1.00"
        wr=$(m wr)
        row "low-bw write, $w workers" "$wr" "1000 MB/s" "$(ratio "$wr" 1000)" "$goal"
        # The round whose rate is the median's (the nearest one).
        mid=$(awk -v m="$wr" '{ d = $2 - m; if (d < 0) d = -d; if (NR == 1 || d < b) { b = d; l = $0 } } END { print l }' "$tmp/wr_lines")
        echo "    median run: chunker $(field "$mid" 3) MB/s inside the pipeline, CPU of all threads $(field "$mid" 4) ns/byte;" \
            "rounds $(sort -g "$tmp/wr" | head -n1)-$(sort -g "$tmp/wr" | tail -n1) MB/s"
        if [ "$w" = 4 ]; then
            : >"$tmp/wr_cold"
            for _ in $(seq "$rounds"); do "${pin4[@]}" "$bench" write "$file" 4 20 cold | head -n1 | awk '{ print $2 }' >>"$tmp/wr_cold"; done
            row "  cold (first pipeline)" "$(m wr_cold)" "1000 MB/s" "$(ratio "$(m wr_cold)" 1000)" ""
        fi
    done
done
