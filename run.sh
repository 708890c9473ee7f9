#!/usr/bin/env bash
# Installs what is missing, builds the Release program into build/ and starts it here.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/tools/deps.sh" run
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DHEXCART_TESTS=OFF > /dev/null
cmake --build "$root/build" -j"$(nproc)" --target hexcart hexcart-run
exec "$root/build/hexcart"
