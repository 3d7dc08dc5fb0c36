#!/usr/bin/env bash
# Data-port GetServerProperties round trips (compression off, digests on, one thread)
# against the appliance simulator, next to a loopback TCP ping-pong of the same byte
# counts in the same run. Builds without sanitizers and prints the ratio of the times
# per exchange. Goal: at most 3 x the ping-pong.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
# Pinned: the items with threads to four CPUs, one-core references to one of them.
. "$root/bench/lib/pin.sh"
pin_setup
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target vederivi_transport_bench >/dev/null
"${PIN_FOUR[@]}" "$build/bench/vederivi/vederivi_transport_bench" --benchmark_min_time=2 "$@"
