# Sourced by the plain-file and disk-store benches after bench/lib/seat.sh: the worker's
# CPU time per transfer, which a loaded machine sways much less than its wall time.

# cpu_make_watcher PROGRAM PEAK_FILE SEAT: seat_make_watcher's seat that also appends
# "cpu USER SYSTEM" (seconds) after each transfer's peak line in PEAK_FILE.
cpu_make_watcher() {
  if [ -x /usr/bin/time ]; then
    cat >"$3" <<WRAP
#!/usr/bin/env bash
exec /usr/bin/time -q -a -f '%M
cpu %U %S' -o "$2" "$1" "\$@"
WRAP
    chmod +x "$3"
  else
    seat_make_watcher "$@"
  fi
}

# cpu_last PEAK_FILE: the user + system seconds of the last transfer (nothing without them).
cpu_last() { awk '$1 == "cpu" { v = $2 + $3 } END { if (v != "") print v }' "$1"; }

# cpu_per_gib BYTES < seconds: the median CPU seconds per GiB, or "n/a".
cpu_per_gib() {
  sort -g | awk -v b="$1" '{ v[NR] = $1 } END {
    if (NR == 0) { print "n/a"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f s", m * 1073741824 / b }'
}
