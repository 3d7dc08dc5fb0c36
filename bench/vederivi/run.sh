#!/usr/bin/env bash
# Region-wise buffer compression next to lzop on the same files in the same run: a tar
# of /usr/include (cut at 200 MB) and 64 MB of random data. Builds the benchmark without
# sanitizers, takes the median of five rounds on each side, taken in turns, and prints
# rates and sizes as ratios to "lzop -1 -F" (compression) and "lzop -d -F" (decompression).
# lzop runs as the program itself (no shell), without its checksum, from a file in memory
# (tmpfs when /dev/shm is there) to /dev/null, pinned to one CPU; one thread of ours runs
# on that CPU, four threads on four CPUs ending with it. Both sides' times are wall
# clock. Every round trip of ours is checked to give back the file's bytes.
# Goals: one thread >= 1.0 x lzop -1; four threads >= 2 x lzop -1 on four cores;
# decompression >= 1.0 x lzop -d; compressed size <= 1.02 x lzop's.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
command -v lzop >/dev/null || { echo "lzop is missing (scripts/install-deps.sh)" >&2; exit 1; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target vederivi_compress_bench >/dev/null
bin="$build/bench/vederivi/vederivi_compress_bench"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp="$(mktemp -d /dev/shm/vederivi_run.XXXXXX)"; else tmp="$(mktemp -d)"; fi
trap 'rm -rf "$tmp"' EXIT
rounds=5

tar -cf - -C / usr/include 2>/dev/null | head -c 209715200 >"$tmp/include.tar" || true
head -c 67108864 /dev/urandom >"$tmp/random.bin"

. "$root/bench/lib/pin.sh"
pin_setup
pin1=("${PIN_ONE[@]}")
pin4=("${PIN_FOUR[@]}")

# wall COMMAND...: seconds of COMMAND, its output to /dev/null.
wall() {
  local s e
  s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
mbs() { printf '%.0f' "$(echo "$1 / $2 / 1048576" | bc -l)"; }

for f in include.tar random.bin; do
  in="$tmp/$f"
  bytes=$(stat -c %s "$in")
  cat "$in" >/dev/null  # into memory before anything is timed
  lzop -1 -F -c "$in" >"$tmp/in.lzo"
  lzsize=$(stat -c %s "$tmp/in.lzo")
  : >"$tmp/lzc"; : >"$tmp/lzd"; : >"$tmp/c1"; : >"$tmp/d1"; : >"$tmp/c4"; : >"$tmp/d4"
  for _ in $(seq "$rounds"); do
    wall "${pin1[@]}" lzop -1 -F -c "$in" >>"$tmp/lzc"
    wall "${pin1[@]}" lzop -d -F -c "$tmp/in.lzo" >>"$tmp/lzd"
    for threads in 1 4; do
      pin=("${pin1[@]}")
      [ "$threads" = 4 ] && pin=("${pin4[@]}")
      read -r c d _ size < <("${pin[@]}" "$bin" "$in" "$threads" 1)
      echo "$c" >>"$tmp/c$threads"
      echo "$d" >>"$tmp/d$threads"
    done
  done
  lzc=$(median <"$tmp/lzc")
  lzd=$(median <"$tmp/lzd")
  echo "== $f ($bytes bytes); lzop -1 -F: $(mbs "$bytes" "$lzc") MB/s, $lzsize bytes; lzop -d -F: $(mbs "$bytes" "$lzd") MB/s"
  for threads in 1 4; do
    c=$(median <"$tmp/c$threads")
    d=$(median <"$tmp/d$threads")
    read -r _ _ _ size < <("${pin1[@]}" "$bin" "$in" 1 1)
    echo "  $threads thread(s): compress $(mbs "$bytes" "$c") MB/s = $(ratio "$lzc" "$c") x lzop -1;" \
      "decompress $(mbs "$bytes" "$d") MB/s = $(ratio "$lzd" "$d") x lzop -d;" \
      "size $size = $(ratio "$size" "$lzsize") x lzop's"
  done
done
echo "goals: 1 thread >= 1.0 x lzop -1, 4 threads >= 2 x on four cores, decompress >= 1.0 x lzop -d, size <= 1.02 x"
