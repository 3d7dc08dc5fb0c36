#!/usr/bin/env bash
# Aggregate throughput of N = 1, 4 and 8 backups at once, each of its own random stream
# of $1 MiB (64 unless told) under its own name, through one front end (`frontend_sim
# serve`: one server record, one password daemon, a `run --attach` per backup) to one
# deduplication server (the Thrift test server, by a remote name) and to the disk store.
# Prints, per store and N, the bytes of all N streams over the time from the first start
# to the last end, and each N's figure over the single backup's (after one untimed backup
# per store). Every backup must end "reply: OK", or the script fails.
#   bench/ktpd/concurrent_backups.sh [MiB] [build dir]   (use an optimised build)
# Without root the run is made inside a user namespace of its own (unshare -r), where
# `frontend_sim serve --isolate` may make its IPC and mount namespaces.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
mib="${1:-64}"
build="$(cd "${2:-$here/build-rel}" && pwd)"
fe="$build/tools/frontend_sim/frontend_sim"
thrift_bin="$build/tools/dedup_server/dedup_server"
for b in "$fe" "$build/src/ktpd/ktpd_http" "$build/tools/passd_sim/passd_sim" "$thrift_bin"; do
  [ -x "$b" ] || { echo "missing $b: build frontend_sim, passd_sim, ktpd_http and dedup_server" >&2; exit 1; }
done

if [ "${KX_CONC_INNER:-}" != 1 ]; then
  dir="$(mktemp -d "${TMPDIR:-/tmp}/kx_conc_XXXXXX")"
  trap 'rm -rf "$dir"' EXIT
  "$fe" init "$dir/home" --stubs "$build/tools/stubs" >/dev/null
  sed -i 's/Log_Levels=012345/Log_Levels=0/' "$dir/home/ktpd.ini" "$dir/home/kelva.ini"
  mkdir -p "$dir/home/storage/disk1/DISK-/DISK-00001"
  for i in 1 2 3 4 5 6 7 8; do head -c "$((mib << 20))" /dev/urandom >"$dir/data$i"; done
  wrap=()
  [ "$(id -u)" = 0 ] || wrap=(unshare -r)
  KX_CONC_INNER=1 KX_CONC_DIR="$dir" "${wrap[@]}" "$fe" serve --home "$dir/home" --isolate --dns-auth 0 \
    -- bash "$0" "$mib" "$build"
  exit $?
fi

# Inside the front end's namespaces, with its record and daemon up.
dir="$KX_CONC_DIR"
server_pid=""
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true' EXIT
"$thrift_bin" >"$dir/thrift.out" 2>"$dir/thrift.err" &
server_pid=$!
port=""
for _ in $(seq 200); do
  port="$(sed -n 's/^port=//p' "$dir/thrift.out" | head -1)"
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the Thrift test server did not start: $(cat "$dir/thrift.err")" >&2; exit 1; }

now() { date +%s.%N; }
round=0
# backups STORE WORKDIR N: N backups at once; prints the aggregate MiB/s.
backups() {
  local store="$1" workdir="$2" n="$3" pids=() i t0 t1 failed=0
  round=$((round + 1))
  t0="$(now)"
  for i in $(seq "$n"); do
    "$fe" run --attach --home "$dir/home" -- BACKUP "$workdir" "C${round}N$i:info:none:1:DISK-00001" \
      backup backup localhost <"$dir/data$i" >/dev/null 2>"$dir/run$i.err" &
    pids+=("$!")
  done
  for i in $(seq "$n"); do
    wait "${pids[$((i - 1))]}" || failed=1
    grep -q '^reply: OK$' "$dir/run$i.err" || failed=1
  done
  t1="$(now)"
  [ "$failed" = 0 ] || { echo "a backup to $store failed: $(grep '^reply:' "$dir"/run*.err | head -3)" >&2; exit 1; }
  awk -v b="$((n * mib))" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.1f", b / (t1 - t0) }'
}

for store in "disk store:VMQ:DS@disk1" "dedup server:VMQ:DS@127.0.0.1+$port"; do
  name="${store%%:*}"
  workdir="${store#*:}"
  one=""
  backups "$name" "$workdir" 1 >/dev/null   # untimed: the first run after start-up pays for cold caches
  for n in 1 4 8; do
    rate="$(backups "$name" "$workdir" "$n")"
    [ -n "$one" ] || one="$rate"
    printf '%-13s N=%d  %d x %d MiB  aggregate %8s MiB/s  (%s x N=1)\n' "$name" "$n" "$n" "$mib" "$rate" \
      "$(awk -v a="$rate" -v b="$one" 'BEGIN { printf "%.2f", a / b }')"
  done
done
