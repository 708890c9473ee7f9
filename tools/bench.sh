#!/usr/bin/env bash
# Emulation speed: runs each image in the headless runner of a Release build, unpaced, and prints
# its frames per second. With -z ENTRIES, also the time the runner takes to load each image from a
# zip archive of ENTRIES entries (empty text entries around the image, which stands in the
# middle), built with python3.
# Usage: tools/bench.sh [-n FRAMES] [-z ENTRIES] IMAGE...
#   (FRAMES defaults to 5000; BUILD_DIR to build-release)
# A busy Neo Geo Pocket cartridge of the tests' own is written by
#   HEXCART_NGP_BUSY_CART=/tmp/busy.ngc build-test/tests/ngp_driver_test --gtest_filter='*Busy*'
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
frames=5000
zip_entries=0
while [ $# -gt 0 ]; do
  case "$1" in
    -n) frames="${2:?frame count}"; shift 2 ;;
    -z) zip_entries="${2:?entry count}"; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: tools/bench.sh [-n FRAMES] [-z ENTRIES] IMAGE..." >&2
  exit 2
fi
if [ "$zip_entries" -gt 0 ] && ! command -v python3 > /dev/null; then
  echo "tools/bench.sh: -z needs python3 to build the archive" >&2
  exit 2
fi
build="${BUILD_DIR:-$root/build-release}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DHEXCART_SANITIZE=OFF -DHEXCART_TESTS=OFF > /dev/null
cmake --build "$build" -j"$(nproc)" --target hexcart-run > /dev/null
base="$(mktemp -d)"
trap 'rm -rf "$base"' EXIT
status=0

# Writes an archive of $2 entries to $3, the image $1 among them at the middle.
make_archive() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys, zipfile
image, entries, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
    for i in range(entries):
        if i == entries // 2:
            z.write(image, os.path.basename(image), zipfile.ZIP_DEFLATED)
        else:
            z.writestr("n/%d.txt" % i, b"")
PY
}

now() { date +%s.%N; }

for image in "$@"; do
  if out="$("$build/tools/hexcart-run" --frames "$frames" --base "$base" "$image")"; then
    fps="$(printf '%s\n' "$out" | sed -n 's/^fps: //p')"
    ran="$(printf '%s\n' "$out" | sed -n 's/^frames: //p')"
    printf '%s: %s frames, %s fps\n' "$image" "$ran" "$fps"
  else
    printf '%s: cannot run\n' "$image"
    status=1
    continue
  fi
  if [ "$zip_entries" -gt 0 ]; then
    archive="$base/many.zip"
    make_archive "$image" "$zip_entries" "$archive"
    plain_crc="$("$build/tools/hexcart-run" --frames 1 --base "$base" "$image" | sed -n 's/^frame_crc: //p')"
    start="$(now)"
    if zipped="$("$build/tools/hexcart-run" --frames 1 --base "$base" "$archive")"; then
      took="$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')"
      zipped_crc="$(printf '%s\n' "$zipped" | sed -n 's/^frame_crc: //p')"
      same="the same first frame"
      [ "$zipped_crc" = "$plain_crc" ] || { same="ANOTHER first frame"; status=1; }
      printf '%s: from an archive of %s entries in %.3f s (1 frame, %s)\n' "$image" "$zip_entries" "$took" "$same"
    else
      printf '%s: cannot run from an archive of %s entries\n' "$image" "$zip_entries"
      status=1
    fi
    rm -f "$archive"
  fi
done
exit $status
