#!/usr/bin/env bash
# Emulation speed: runs each image in the headless runner of a Release build, unpaced, and prints
# its frames per second.
# Usage: tools/bench.sh [-n FRAMES] IMAGE...   (FRAMES defaults to 5000; BUILD_DIR to build-release)
# A busy Neo Geo Pocket cartridge of the tests' own is written by
#   HEXCART_NGP_BUSY_CART=/tmp/busy.ngc build-test/tests/ngp_driver_test --gtest_filter='*Busy*'
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
frames=5000
if [ "${1:-}" = "-n" ]; then
  frames="${2:?frame count}"
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "usage: tools/bench.sh [-n FRAMES] IMAGE..." >&2
  exit 2
fi
build="${BUILD_DIR:-$root/build-release}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DHEXCART_SANITIZE=OFF -DHEXCART_TESTS=OFF > /dev/null
cmake --build "$build" -j"$(nproc)" --target hexcart-run > /dev/null
base="$(mktemp -d)"
trap 'rm -rf "$base"' EXIT
status=0
for image in "$@"; do
  if out="$("$build/tools/hexcart-run" --frames "$frames" --base "$base" "$image")"; then
    fps="$(printf '%s\n' "$out" | sed -n 's/^fps: //p')"
    ran="$(printf '%s\n' "$out" | sed -n 's/^frames: //p')"
    printf '%s: %s frames, %s fps\n' "$image" "$ran" "$fps"
  else
    printf '%s: cannot run\n' "$image"
    status=1
  fi
done
exit $status
