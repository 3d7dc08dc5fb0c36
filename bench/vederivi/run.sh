#!/usr/bin/env bash
# Region-wise buffer compression next to lzop on the same files in the same run: a tar
# of /usr/include (cut at 200 MB) and 64 MB of random data. Builds the benchmark without
# sanitizers, takes the best of three rounds on each side, and prints rates and sizes as
# ratios to "lzop -1" (compression) and "lzop -d" (decompression).
# Goals: one thread >= 1.0 x lzop -1; four threads >= 2 x lzop -1 on four cores;
# decompression >= 1.0 x lzop -d; compressed size <= 1.02 x lzop's.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
command -v lzop >/dev/null || { echo "lzop is missing (scripts/install-deps.sh)" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target vederivi_compress_bench >/dev/null
bin="$build/bench/vederivi/vederivi_compress_bench"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

tar -cf - -C / usr/include 2>/dev/null | head -c 209715200 >"$tmp/include.tar" || true
head -c 67108864 /dev/urandom >"$tmp/random.bin"

# best_of N COMMAND...: the shortest wall time of N runs, in seconds.
best_of() {
  local n="$1" best="" s e t; shift
  for _ in $(seq "$n"); do
    s=$(date +%s.%N); "$@"; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
mbs() { printf '%.0f' "$(echo "$1 / $2 / 1048576" | bc -l)"; }

for f in include.tar random.bin; do
  in="$tmp/$f"
  bytes=$(stat -c %s "$in")
  cat "$in" >/dev/null  # into the page cache before anything is timed
  lzc=$(best_of 3 sh -c "lzop -1 -c '$in' >'$tmp/out.lzo'")
  lzsize=$(stat -c %s "$tmp/out.lzo")
  lzd=$(best_of 3 sh -c "lzop -d -c '$tmp/out.lzo' >/dev/null")
  echo "== $f ($bytes bytes); lzop -1: $(mbs "$bytes" "$lzc") MB/s, $lzsize bytes; lzop -d: $(mbs "$bytes" "$lzd") MB/s"
  for threads in 1 4; do
    read -r c d _ size < <("$bin" "$in" "$threads" 3)
    echo "  $threads thread(s): compress $(mbs "$bytes" "$c") MB/s = $(ratio "$lzc" "$c") x lzop -1;" \
      "decompress $(mbs "$bytes" "$d") MB/s = $(ratio "$lzd" "$d") x lzop -d;" \
      "size $size = $(ratio "$size" "$lzsize") x lzop's"
  done
done
echo "goals: 1 thread >= 1.0 x lzop -1, 4 threads >= 2 x on four cores, decompress >= 1.0 x lzop -d, size <= 1.02 x"
