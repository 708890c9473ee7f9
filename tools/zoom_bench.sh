#!/usr/bin/env bash
# The cost of presentation: runs each image in the real program of a Release build, in a window
# on a 24-bit Xvfb screen, paced as a person plays it, and prints the share of one core that the
# program takes at each zoom (1-5, stepped with F9).
# Usage: tools/zoom_bench.sh [-s SECONDS] IMAGE...   (SECONDS measured per zoom, default 5;
# BUILD_DIR defaults to build-release; HEXCART=PROGRAM measures that program instead, unbuilt).
# Needs xvfb-run, xdotool and xwininfo.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=5
if [ "${1:-}" = "-s" ]; then
  seconds="${2:?seconds}"
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "usage: tools/zoom_bench.sh [-s SECONDS] IMAGE..." >&2
  exit 2
fi
for tool in xvfb-run xdotool xwininfo; do
  command -v "$tool" > /dev/null || { echo "zoom_bench: $tool missing" >&2; exit 2; }
done
program="${HEXCART:-}"
if [ -z "$program" ]; then
  build="${BUILD_DIR:-$root/build-release}"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DHEXCART_SANITIZE=OFF -DHEXCART_TESTS=OFF > /dev/null
  cmake --build "$build" -j3 --target hexcart > /dev/null
  program="$build/hexcart"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The part run under Xvfb: one image, its figures on standard output.
cat > "$work/measure.sh" <<'EOF'
set -u
B=$1 IMAGE=$2 SECONDS_PER_ZOOM=$3 W=$4
export SDL_AUDIODRIVER=dummy
cd "$W"
rm -f in; mkfifo in
"$B" < in > out 2> err & pid=$!
exec 4> in
trap 'kill -KILL $pid 2>/dev/null' EXIT
w=""
for i in $(seq 300); do
  w=$(xdotool search --classname '^hexcart$' 2>/dev/null | head -1); [ -n "$w" ] && break
  sleep 0.1
done
[ -n "$w" ] || { echo "no window"; exit 1; }
xdotool mousemove --window "$w" 5 5
printf '%s\n' "$IMAGE" >&4
size() { xwininfo -id "$w" | awk '/Width:/ {x = $2} /Height:/ {y = $2} END {print x "x" y}'; }
# Processor time of the program in clock ticks (user + system, fields 14 and 15).
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
last=512x272
for zoom in 1 2 3 4 5; do
  for i in $(seq 300); do s=$(size); [ "$s" != "$last" ] && break; sleep 0.1; done
  [ "$s" != "$last" ] || { echo "zoom $zoom: the window did not change"; exit 1; }
  last=$s
  sleep 1
  t0=$(ticks); n0=$(date +%s%N)
  sleep "$SECONDS_PER_ZOOM"
  t1=$(ticks); n1=$(date +%s%N)
  awk -v z="$zoom" -v s="$s" -v t=$((t1 - t0)) -v hz="$hz" -v ns=$((n1 - n0)) \
    'BEGIN { printf "  zoom %d (%s): %.1f%% of a core\n", z, s, 100 * t / hz / (ns / 1e9) }'
  xdotool key --delay 0 F9
done
xdotool key --delay 0 Escape
for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
EOF

status=0
for image in "$@"; do
  echo "$image:"
  mkdir -p "$work/run"
  if ! xvfb-run -a -s '-screen 0 1400x1200x24 -noreset' \
      bash "$work/measure.sh" "$program" "$(realpath "$image")" "$seconds" "$work/run"; then
    echo "  cannot run"
    status=1
  fi
done
exit $status
