# Sourced by the benchmark scripts that pin what they time. pin_setup sets:
#   PIN_ONE_CPU   the last CPU this script may use, where one-thread items and their
#                 references run side by side
#   PIN_FOUR_CPUS the last four of them (all, when fewer), for items with threads
#   PIN_ONE, PIN_FOUR  the taskset prefixes for those (empty without taskset)
pin_setup() {
  local list
  # Expands "0-3,6" into one CPU number a line.
  list=$(taskset -cp $$ 2>/dev/null | sed 's/^.*: //' | tr ',' '\n' |
    awk -F- '{ e = (NF > 1) ? $2 : $1; for (i = $1; i <= e; i++) print i }')
  PIN_ONE_CPU=$(tail -n 1 <<<"$list")
  PIN_FOUR_CPUS=$(tail -n 4 <<<"$list" | paste -sd,)
  PIN_ONE=()
  PIN_FOUR=()
  if command -v taskset >/dev/null && [ -n "$PIN_ONE_CPU" ]; then
    PIN_ONE=(taskset -c "$PIN_ONE_CPU")
    PIN_FOUR=(taskset -c "$PIN_FOUR_CPUS")
  fi
}
