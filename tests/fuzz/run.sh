#!/usr/bin/env bash
# Builds the fuzz harnesses (stream analysers, Vederivi wire records, buffer
# decompression, transport replies with their payloads, frame checks, the Fibre Channel
# link's answer readers, the Thrift client's replies and fsck dumps, the REST client's
# replies, the reading of "VI://" device names, a RESTORE's argument fields and
# selection lines) with clang (libFuzzer, ASan, UBSan)
# outside the main build and runs each over its seed corpus.
# FUZZ_SECONDS=N then fuzzes each harness for N seconds (new inputs go to a scratch
# corpus, not the seeds). FUZZ_ONLY="name ..." limits the run to those harnesses
# (all are still built). An input that crashes or hangs a harness is kept as
# <build dir>/artifacts/<harness>/crash-* (or timeout-*, leak-*).
set -euo pipefail
shopt -s nullglob
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
mkdir -p "$out"
CXX="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I"$root/src" -I"$root/src/common" -I"$here" $(pkg-config --cflags ossp-uuid libpcre2-8))
# The listing library (analysers, listing helpers), the records below it and the common
# runtime they log through.
srcs=("$root"/src/ktpd/listing/*.cpp "$root"/src/ktpd/records/*.cpp "$root"/src/common/*.cpp)
libs=(-lssl -lcrypto -lz $(pkg-config --libs ossp-uuid libpcre2-8) -lpthread)
# Compiles run side by side, one per core (FUZZ_JOBS overrides).
jobs="${FUZZ_JOBS:-$(nproc)}"

# compile_all OBJDIR SOURCE... (extra compiler flags in the array cflags): every source to
# an object in OBJDIR named by its path under the root; fails when any compile failed.
compile_all() {
  local dir="$1" running=0 failed=0 s
  shift
  for s in "$@"; do
    [ -n "$s" ] || continue
    "$CXX" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" "${cflags[@]}" -c "$s" \
      -o "$dir/$(echo "${s#$root/}" | tr '/' '_').o" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return "$failed"
}

if [ ! -f "$out/libana.a" ] || [ -n "$(find "${srcs[@]}" "$root"/src/ktpd/listing/*.hpp -newer "$out/libana.a" 2>/dev/null | head -1)" ]; then
  rm -rf "$out/obj" && mkdir -p "$out/obj"
  cflags=()
  # A failed compile must fail the run, not just leave an object out.
  compile_all "$out/obj" "${srcs[@]}"
  rm -f "$out/libana.a" && ar rcs "$out/libana.a" "$out"/obj/*.o
fi

status=0

# wanted NAME: whether FUZZ_ONLY leaves the harness in.
wanted() {
  [ -z "${FUZZ_ONLY:-}" ] && return 0
  case " $FUZZ_ONLY " in *" $1 "*) return 0 ;; esac
  return 1
}

# fuzz_run NAME MAX_LEN CORPUS...: the seed corpora replayed, then with FUZZ_SECONDS set
# fuzzed that long into a scratch corpus of its own.
fuzz_run() {
  local name="$1" max_len="$2"
  shift 2
  wanted "$name" || return 0
  # Inputs that crash or hang go to the build directory, never into the caller's one.
  local artifacts="$out/artifacts/$name/"
  mkdir -p "$artifacts"
  echo "== $name: seed corpus"
  "$out/${name}_fuzz" -close_fd_mask=2 -runs=0 -timeout=10 -artifact_prefix="$artifacts" "$@" || status=1
  if [ -n "${FUZZ_SECONDS:-}" ]; then
    echo "== $name: fuzzing for $FUZZ_SECONDS s"
    mkdir -p "$out/corpus_$name"
    "$out/${name}_fuzz" -close_fd_mask=2 -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts" "$out/corpus_$name" "$@" || status=1
  fi
}

for h in cpio mtf sidf; do
  "$CXX" "${flags[@]}" "$here/${h}_fuzz.cpp" "$out/libana.a" "${libs[@]}" -o "$out/${h}_fuzz" || status=1
  fuzz_run "$h" 300000 "$here/corpus/$h"
done

# Wire-record readers of the Vederivi library: the codec engine and its tables with the
# runtime they log through; the seeds are every record of the table framed empty.
vdv_inc=(-I"$root/src/vederivi/include" -I"$root/src/vederivi" -I"$here")
# Of the data path only the LZO wrappers, which the buffer decompressor calls.
vdv_dirs=("$root"/src/vederivi/{runtime,protocol,vaze,transport})
vdv_srcs=("$root"/src/vederivi/datapath/hash_lzo.cpp)
for d in "${vdv_dirs[@]}"; do vdv_srcs+=("$d"/*.cpp); done
mkdir -p "$out/corpus_records_seed"
if [ ! -f "$out/libvdv.a" ] || [ -n "$(find "${vdv_srcs[@]}" "$root/src/vederivi/include" "${vdv_dirs[@]}" "$root/src/vederivi/datapath" \
     -newer "$out/libvdv.a" 2>/dev/null | head -1)" ]; then
  rm -rf "$out/vdv_obj" "$out/libvdv.a" && mkdir -p "$out/vdv_obj"
  vdv_ok=1
  cflags=("${vdv_inc[@]}")
  compile_all "$out/vdv_obj" "${vdv_srcs[@]}" || vdv_ok=0
  # A failed compile fails the run and leaves no library behind to look up to date.
  if [ "$vdv_ok" = 1 ]; then ar rcs "$out/libvdv.a" "$out"/vdv_obj/*.o; else status=1; fi
fi
vdv_objs=("$out/libvdv.a")
vdv_libs=(-lcrypto -llzo2 $(pkg-config --libs libisal) -lpthread)
"$CXX" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=}" "${vdv_inc[@]}" "$here/records_seeds.cpp" "${vdv_objs[@]}" "${vdv_libs[@]}" \
  -o "$out/records_seeds" && "$out/records_seeds" "$out/corpus_records_seed" || status=1
"$CXX" "${flags[@]}" "${vdv_inc[@]}" "$here/records_fuzz.cpp" "${vdv_objs[@]}" "${vdv_libs[@]}" -o "$out/records_fuzz" || status=1
fuzz_run records 40000 "$out/corpus_records_seed"

# The Vederivi buffer decompressor on appliance bytes, and a compress/decompress round
# trip, over the same library.
"$CXX" "${flags[@]}" "${vdv_inc[@]}" "$here/buffer_compress_fuzz.cpp" "${vdv_objs[@]}" "${vdv_libs[@]}" \
  -o "$out/buffer_compress_fuzz" || status=1
fuzz_run buffer_compress 300000 "$here/corpus/buffer_compress"
# The Fibre Channel link's readers of discovery answers and INQUIRY page 83h.
"$CXX" "${flags[@]}" "${vdv_inc[@]}" "$here/vaze_readers_fuzz.cpp" "${vdv_objs[@]}" "${vdv_libs[@]}" \
  -o "$out/vaze_readers_fuzz" || status=1
fuzz_run vaze_readers 4096 "$here/corpus/vaze_readers"
# Appliance replies read by the transport sessions over loopback: logins, server
# properties, and every data exchange whose reply carries a payload; the seeds of the
# payload replies are framed by the library's own writer.
transport_inc=("${vdv_inc[@]}" -I"$root/src/vederivi/transport" -I"$root/tests/vederivi")
mkdir -p "$out/corpus_transport_reply_seed"
"$CXX" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=}" "${transport_inc[@]}" "$here/transport_reply_seeds.cpp" \
  "${vdv_objs[@]}" "${vdv_libs[@]}" -o "$out/transport_reply_seeds" &&
  "$out/transport_reply_seeds" "$out/corpus_transport_reply_seed" || status=1
"$CXX" "${flags[@]}" "${transport_inc[@]}" "$here/transport_reply_fuzz.cpp" "${vdv_objs[@]}" "${vdv_libs[@]}" \
  -o "$out/transport_reply_fuzz" || status=1
fuzz_run transport_reply 300000 "$here/corpus/transport_reply" "$out/corpus_transport_reply_seed"
# The frame checks of both ends: the library's digest checks and decompressor against
# the appliance simulator's own, on the same frames.
sim_srcs=("$root/tools/vederivi_sim/wire.cpp" "$root/tools/vederivi_sim/work_pool.cpp")
"$CXX" "${flags[@]}" "${vdv_inc[@]}" -I"$root/tools/vederivi_sim" "$here/frame_checks_fuzz.cpp" "${sim_srcs[@]}" \
  "${vdv_objs[@]}" "${vdv_libs[@]}" -o "$out/frame_checks_fuzz" || status=1
fuzz_run frame_checks 300000 "$here/corpus/frame_checks"

# The Thrift dedup client: its service stubs generated here, the client library and the
# common runtime its trace line goes through.
dedup_gen="$out/dedup_gen"
dedup_srcs=("$root"/src/dedup/*.cpp)
# Its source locations need a stand-in under clang 14 (see the header).
# Thrift's readers write wire bytes unchecked into its enumerations of types, which every
# reader of them then loads: clang's enum check (which g++ does not have) is left out
# here. The pointer check is made recoverable, so the suppressions below can let through
# the Thrift headers' own case (see thrift_ubsan.supp); halt_on_error keeps every other
# report fatal.
q4_inc=(-I"$root/src/dedup" -I"$root/src" -isystem "$dedup_gen" -I"$here" -include "$here/source_location_shim.hpp"
        -fno-sanitize=enum -fsanitize-recover=pointer-overflow)
if [ ! -f "$out/libq4.a" ] || [ -n "$(find "$root/src/dedup" "$root/src/dedup_util" -newer "$out/libq4.a" 2>/dev/null | head -1)" ]; then
  rm -rf "$dedup_gen" "$out/q4_obj" "$out/libq4.a" && mkdir -p "$dedup_gen" "$out/q4_obj"
  q4_ok=1
  thrift --gen cpp:no_skeleton -out "$dedup_gen" "$root/src/dedup/dedup.thrift" || q4_ok=0
  cflags=("${q4_inc[@]}")
  compile_all "$out/q4_obj" "${dedup_srcs[@]}" "$dedup_gen/DedupService.cpp" "$dedup_gen/dedup_types.cpp" \
    "$root"/src/dedup_util/*.cpp || q4_ok=0
  if [ "$q4_ok" = 1 ]; then ar rcs "$out/libq4.a" "$out"/q4_obj/*.o; else status=1; fi
fi
q4_libs=("$out/libq4.a" "$out/libana.a" -lthrift -lboost_filesystem "${libs[@]}")
mkdir -p "$out/corpus_thrift_reply_seed" "$out/corpus_fsck_dump_seed"
for s in thrift_reply fsck_dump; do
  "$CXX" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=}" "${q4_inc[@]}" "$here/${s}_seeds.cpp" "${q4_libs[@]}" \
    -o "$out/${s}_seeds" && "$out/${s}_seeds" "$out/corpus_${s}_seed" || status=1
  "$CXX" "${flags[@]}" "${q4_inc[@]}" "$here/${s}_fuzz.cpp" "${q4_libs[@]}" -o "$out/${s}_fuzz" || status=1
done
saved_ubsan="${UBSAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$here/thrift_ubsan.supp"
fuzz_run thrift_reply 300000 "$out/corpus_thrift_reply_seed"
fuzz_run fsck_dump 100000 "$out/corpus_fsck_dump_seed"
export UBSAN_OPTIONS="$saved_ubsan"

# The REST dedup client's reply readers: JSON, reply texts, and HTTP heads and bodies
# over loopback.
kxd_srcs=("$root"/src/kx_dedup/*.cpp "$root"/src/dedup_util/*.cpp)
if [ ! -f "$out/libkxd.a" ] || [ -n "$(find "$root/src/kx_dedup" "$root/src/dedup_util" -newer "$out/libkxd.a" 2>/dev/null | head -1)" ]; then
  rm -rf "$out/kxd_obj" "$out/libkxd.a" && mkdir -p "$out/kxd_obj"
  kxd_ok=1
  # Asio looks for coroutines where clang 14 does not keep them; they are there all the same.
  cflags=(-I"$root/src/kx_dedup" -I"$root/src" -DBOOST_ASIO_NO_DEPRECATED -DBOOST_ASIO_HAS_CO_AWAIT=1 -DBOOST_ASIO_HAS_STD_COROUTINE=1)
  compile_all "$out/kxd_obj" "${kxd_srcs[@]/*async_transport.cpp/}" || kxd_ok=0
  # clang 14 cannot emit the Asio coroutines with UBSan's checks ("Cannot represent a
  # difference across sections"): this one file keeps ASan and coverage only.
  "$CXX" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" "${cflags[@]}" -fno-sanitize=undefined \
    -c "$root/src/kx_dedup/async_transport.cpp" -o "$out/kxd_obj/src_kx_dedup_async_transport.cpp.o" || kxd_ok=0
  if [ "$kxd_ok" = 1 ]; then ar rcs "$out/libkxd.a" "$out"/kxd_obj/*.o; else status=1; fi
fi
"$CXX" "${flags[@]}" -I"$root/src/kx_dedup" -I"$root/src" "$here/rest_reply_fuzz.cpp" "$out/libkxd.a" \
  $(pkg-config --libs libcurl jansson) -lcrypto -lpthread -o "$out/rest_reply_fuzz" || status=1
fuzz_run rest_reply 20000 "$here/corpus/rest_reply"

# The readers of a RESTORE's argument fields and selection lines.
"$CXX" "${flags[@]}" "$here/restore_request_fuzz.cpp" "$root/src/ktpd/io/restore_request.cpp" \
  "$root/src/ktpd/io/transfer_args.cpp" "$out/libana.a" "${libs[@]}" -o "$out/restore_request_fuzz" || status=1
fuzz_run restore_request 40000 "$here/corpus/restore_request"

# Device-name reading of "VI://" names; the harness checks that no key byte is shown.
"$CXX" "${flags[@]}" "$here/vi_name_fuzz.cpp" "$root/src/ktpd/datastore/vi_name.cpp" -o "$out/vi_name_fuzz" || status=1
fuzz_run vi_name 4096 "$here/corpus/vi_name"
exit $status
