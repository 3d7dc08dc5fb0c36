#!/usr/bin/env bash
# The q4dedup benchmarks next to sha1sum and OpenSSL's SHA-1, through the shared comparison
# script. Goals: BM_Chunking at least 1000 MB/s on one core; BM_ChunkingSha1 at least
# 0.6 x openssl; BM_BackupNewData at least 0.6 x sha1sum; the repeat backup's
# appended_bytes is 0. BM_Chunking/0, /1 and /2 are the portable, the AVX-512 and the AVX2
# scan (where the CPU has both vector sets, the AVX-512 one is used); BM_Sha1 is SHA-1 alone
# in the same run, a reference that sees the same load. Build without sanitizers for real numbers:
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel -j3 --target q4dedup_bench
#   bench/q4dedup/run.sh [benchmark binary] [rounds] [benchmark filter]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../kx_dedup/compare_sha1sum.sh" "${1:-build-rel/bench/q4dedup/q4dedup_bench}" "${@:2}"
