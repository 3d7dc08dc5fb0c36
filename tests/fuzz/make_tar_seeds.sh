#!/usr/bin/env bash
# Writes the tar seeds of the cpio/tar analyser's fuzz corpus: GNU long names, sparse
# members with extension blocks, pax headers, an incremental archive with a volume
# label, and base-256 numbers. Each seed is one control byte (chunking and listing
# mode) before the archive. Usage: tests/fuzz/make_tar_seeds.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
corpus="$here/corpus/cpio"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
long="t/$(printf 'a%.0s' $(seq 150))/$(printf 'b%.0s' $(seq 150))"
mkdir -p "$long"
printf 'long' > "$long/file"
printf 'ü' > 't/Grüße'
printf 'nl' > 't/new
line'
ln -s file "$long/sym"
truncate -s 48K t/sparse
for o in 0 8 16 24 32 40; do printf "r$o" | dd of=t/sparse bs=1024 seek=$o conv=notrunc status=none; done
touch -d '1960-01-02 00:00:00 UTC' t/sparse
seed() {  # control byte, name, archive
  { printf "\\x$1"; cat "$3"; } > "$corpus/$2"
}
tar -b 1 --format=gnu --sparse -cf a t && seed 01 seed_tar_gnu_sparse a
tar -b 1 --format=posix --sparse --sparse-version=1.0 -cf a t && seed 13 seed_tar_pax_sparse a
tar -b 1 --format=oldgnu -V label --listed-incremental=snar -cf a t && seed 0e seed_tar_incremental a
python3 -c "import tarfile; f=tarfile.open('a','w',format=tarfile.GNU_FORMAT); f.add('t'); f.close()" && seed 22 seed_tar_python_gnu a
