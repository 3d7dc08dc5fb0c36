#!/usr/bin/env bash
# Backup and restore of 256 MiB (or the MiB given) through the teaming layer to three
# simulator members with D = 0 and D = 1 and to one member, in the same run; prints MB/s
# and the ratios to the one-member rates, the restores' CPU time and the team map's
# regions and read pieces. Builds without sanitizers.
#   teaming_bench.sh [MiB] [rounds] [sticky length KiB] [section KiB]
# Goals: three members with D = 0 at least 0.7 x the one-member rate both ways; D = 1 at
# least 0.5 x.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
# Pinned: the items with threads to four CPUs, one-core references to one of them.
. "$root/bench/lib/pin.sh"
pin_setup
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target vederivi_teaming_bench >/dev/null
"${PIN_FOUR[@]}" "$build/bench/vederivi/vederivi_teaming_bench" "$@"
