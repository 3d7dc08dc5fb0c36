#!/usr/bin/env bash
# Fails when a lower ktpd library or Vederivi layer uses an upper one (includes, link lines,
# symbols), when the dedup clients, the helpers they share or Vederivi use kx_common or ktpd, or
# when object files of the ktpd libraries or across Vederivi layers call each other in a circle.
# Usage: scripts/check-layering.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
exec python3 "$here/scripts/check_layering.py" "$here" "${1:-${KX_BUILD_DIR:-$here/build-test}}"
