#!/usr/bin/env bash
# The fan-out and device benchmarks headless and again with the operator's main window shown
# on a virtual screen (Xvfb), side by side: reports/s of each and the windowed share.
#   scripts/bench-window.sh [RUNS] [BUILD_DIR]      (RUNS: 3; the medians are compared)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
runs="${1:-3}"
build="${2:-$root/build}"
bench="$build/bin/roadwise-bench"
source "$here/packages.sh"
source "$here/xvfb.sh"
ensure_packages xvfb
[ -x "$bench" ] || { echo "no benchmark program at $bench (build the roadwise-bench target)" >&2; exit 1; }
work="$(mktemp -d)"
xvfb_pid=""
trap 'stop_xvfb; rm -rf "$work"' EXIT
start_xvfb "$work/xvfb.log"

# figure MODE PATTERN [--window]: the reports/s of one run (the number before "reports/s").
figure() {
  local mode="$1" pattern="$2"; shift 2
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bench" "$@" "$mode" 2>/dev/null \
    | grep -m1 "$pattern" | grep -o '[0-9.]* reports/s' | head -1 | cut -d' ' -f1
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for entry in "fanout|fan-out throughput" "devices|device fan-out throughput"; do
  mode="${entry%%|*}" pattern="${entry#*|}"
  : >"$work/headless" ; : >"$work/window"
  for _ in $(seq "$runs"); do
    figure "$mode" "$pattern" >>"$work/headless"
    figure "$mode" "$pattern" --window >>"$work/window"
  done
  h=$(median <"$work/headless") w=$(median <"$work/window")
  printf '%-8s headless %8.0f reports/s   window shown %8.0f reports/s   %5.1f %%   (medians of %s runs)\n' \
    "$mode" "$h" "$w" "$(awk -v h="$h" -v w="$w" 'BEGIN { print (h > 0) ? 100 * w / h : 0 }')" "$runs"
done
