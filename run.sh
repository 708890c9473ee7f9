#!/usr/bin/env bash
# Installs what is missing, builds the Release program into build/ and starts it here.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/tools/deps.sh" run
# Configured once; later builds re-run the configuration themselves when a CMakeLists.txt or the
# set of source files changes.
if [ ! -f "$root/build/CMakeCache.txt" ] || { [ ! -f "$root/build/Makefile" ] && [ ! -f "$root/build/build.ninja" ]; }; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DHEXCART_TESTS=OFF > /dev/null
fi
cmake --build "$root/build" -j"$(nproc)" --target hexcart hexcart-run
exec "$root/build/hexcart"
