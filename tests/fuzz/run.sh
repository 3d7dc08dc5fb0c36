#!/usr/bin/env bash
# Builds the fuzz harnesses (stream analysers, Vederivi wire records, buffer
# decompression, transport replies, the Fibre Channel link's answer readers and the reading
# of "VI://" device names) with clang
# (libFuzzer, ASan, UBSan) outside the main build and runs each over its seed corpus only.
# FUZZ_SECONDS=N fuzzes each harness for N seconds instead (new inputs go to a scratch
# corpus, not the seeds).
set -euo pipefail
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
for h in cpio mtf sidf; do
  "$CXX" "${flags[@]}" "$here/${h}_fuzz.cpp" "$out/libana.a" "${libs[@]}" -o "$out/${h}_fuzz"
  if [ -n "${FUZZ_SECONDS:-}" ]; then
    mkdir -p "$out/corpus_$h"
    "$out/${h}_fuzz" -close_fd_mask=2 -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
      -max_len=300000 -print_final_stats=1 "$out/corpus_$h" "$here/corpus/$h" || status=1
  else
    echo "== $h: seed corpus"
    "$out/${h}_fuzz" -close_fd_mask=2 -runs=0 -timeout=10 "$here/corpus/$h" || status=1
  fi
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
if [ -n "${FUZZ_SECONDS:-}" ]; then
  mkdir -p "$out/corpus_records"
  "$out/records_fuzz" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -max_len=40000 \
    -print_final_stats=1 "$out/corpus_records" "$out/corpus_records_seed" || status=1
else
  echo "== records: seed corpus"
  "$out/records_fuzz" -runs=0 -timeout=10 "$out/corpus_records_seed" || status=1
fi

# The Vederivi buffer decompressor on appliance bytes, and a compress/decompress round
# trip, over the same library.
"$CXX" "${flags[@]}" "${vdv_inc[@]}" "$here/buffer_compress_fuzz.cpp" "${vdv_objs[@]}" "${vdv_libs[@]}" \
  -o "$out/buffer_compress_fuzz" || status=1
if [ -n "${FUZZ_SECONDS:-}" ]; then
  mkdir -p "$out/corpus_buffer_compress"
  "$out/buffer_compress_fuzz" -close_fd_mask=2 -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
    -max_len=300000 -print_final_stats=1 "$out/corpus_buffer_compress" "$here/corpus/buffer_compress" || status=1
else
  echo "== buffer_compress: seed corpus"
  "$out/buffer_compress_fuzz" -close_fd_mask=2 -runs=0 -timeout=10 "$here/corpus/buffer_compress" || status=1
fi
# The Fibre Channel link's readers of discovery answers and INQUIRY page 83h.
"$CXX" "${flags[@]}" "${vdv_inc[@]}" "$here/vaze_readers_fuzz.cpp" "${vdv_objs[@]}" "${vdv_libs[@]}" \
  -o "$out/vaze_readers_fuzz" || status=1
if [ -n "${FUZZ_SECONDS:-}" ]; then
  mkdir -p "$out/corpus_vaze_readers"
  "$out/vaze_readers_fuzz" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 "$out/corpus_vaze_readers" "$here/corpus/vaze_readers" || status=1
else
  echo "== vaze_readers: seed corpus"
  "$out/vaze_readers_fuzz" -runs=0 -timeout=10 "$here/corpus/vaze_readers" || status=1
fi
# Appliance replies to logins and server-properties requests, read by the transport
# sessions over loopback.
"$CXX" "${flags[@]}" "${vdv_inc[@]}" -I"$root/src/vederivi/transport" -I"$root/tests/vederivi" \
  "$here/transport_reply_fuzz.cpp" "${vdv_objs[@]}" "${vdv_libs[@]}" \
  -o "$out/transport_reply_fuzz" || status=1
if [ -n "${FUZZ_SECONDS:-}" ]; then
  mkdir -p "$out/corpus_transport_reply"
  "$out/transport_reply_fuzz" -close_fd_mask=2 -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
    -max_len=20000 -print_final_stats=1 "$out/corpus_transport_reply" "$here/corpus/transport_reply" || status=1
else
  echo "== transport_reply: seed corpus"
  "$out/transport_reply_fuzz" -close_fd_mask=2 -runs=0 -timeout=10 "$here/corpus/transport_reply" || status=1
fi
# Device-name reading of "VI://" names; the harness checks that no key byte is shown.
"$CXX" "${flags[@]}" "$here/vi_name_fuzz.cpp" "$root/src/ktpd/datastore/vi_name.cpp" -o "$out/vi_name_fuzz" || status=1
if [ -n "${FUZZ_SECONDS:-}" ]; then
  mkdir -p "$out/corpus_vi_name"
  "$out/vi_name_fuzz" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 "$out/corpus_vi_name" "$here/corpus/vi_name" || status=1
else
  echo "== vi_name: seed corpus"
  "$out/vi_name_fuzz" -runs=0 -timeout=10 "$here/corpus/vi_name" || status=1
fi
exit $status
