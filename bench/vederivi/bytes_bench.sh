#!/usr/bin/env bash
# Write Bytes and Read Bytes (64 KiB, 1 MiB, 4 MiB; digests and compression off and on)
# against the appliance simulator, next to a loopback TCP copy of the same bytes and one
# core's MD5 rate in the same run; then `openssl speed -evp md5` for reference. Builds
# without sanitizers. Goals: digests and compression off, at least 0.7 x the copy from
# 1 MiB up; digests on at ThreadCount 4, at least one core's MD5 rate.
# Digests and compression start worker threads inside every call, so on a busy machine
# the wait for a new thread to be scheduled dominates: BENCH_REALTIME=1 runs the
# benchmark (not the build) under a real-time policy to show the rates without it.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
# Pinned: the items with threads to four CPUs, one-core references to one of them.
. "$root/bench/lib/pin.sh"
pin_setup
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKX_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target vederivi_bytes_bench >/dev/null
run=()
if [[ "${BENCH_REALTIME:-0}" == 1 ]]; then run=(chrt -f 5); fi
"${run[@]}" "${PIN_FOUR[@]}" "$build/bench/vederivi/vederivi_bytes_bench" --benchmark_min_time=1 "$@"
"${PIN_ONE[@]}" openssl speed -evp md5 -bytes 1048576 -seconds 2 2>/dev/null | tail -1
