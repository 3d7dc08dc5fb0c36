#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. Extra arguments go to ctest (for example: -L q4dedup).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

scripts/install-deps.sh

build="${KX_BUILD_DIR:-$here/build-test}"
jobs="$(nproc)"
rm -rf "$build"
# -O1 with light debug info: sanitizer builds of the generated service code take
# a third of the time they take at -O2, and stack traces stay readable.
# Ninja schedules the whole build as one graph (no per-directory make passes).
generator=()
if command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake "${generator[@]}" -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DKX_SANITIZE=ON -DKX_WERROR=ON -DKX_BENCH=ON
cmake --build "$build" -j "$jobs"

# The fuzz harnesses (clang, libFuzzer): every one over its seed corpus, then fuzzed for a
# few seconds (stream analysers, Vederivi records, decompression, replies and frame
# checks, the dedup clients' reply readers).
FUZZ_SECONDS="${FUZZ_SECONDS:-4}" FUZZ_BUILD_DIR="$build/fuzz" bash tests/fuzz/run.sh

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The worker's libraries keep to their layers and their object files form no cycle.
scripts/check-layering.sh "$build"

cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
