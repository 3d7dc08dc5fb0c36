#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake make ninja-build lld pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libcurl4-openssl-dev zlib1g-dev
  libthrift-dev thrift-compiler
  libboost-dev libboost-filesystem-dev libboost-system-dev
  libjansson-dev libpcre2-dev libossp-uuid-dev liblzo2-dev nlohmann-json3-dev libisal-dev libdeflate-dev
  clang libclang-rt-14-dev
  cpio tar libarchive-tools util-linux procps coreutils python3 gzip lzop bc restic strace
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
failed=()
for p in "${missing[@]}"; do
  if ! apt-cache show "$p" >/dev/null 2>&1; then
    failed+=("$p")
  fi
done
if [ "${#failed[@]}" -ne 0 ]; then
  echo "install-deps: ERROR: package(s) not available: ${failed[*]}" >&2
  exit 1
fi
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

for p in "${missing[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "install-deps: ERROR: package not installed: $p" >&2
    exit 1
  fi
done
echo "install-deps: done"
