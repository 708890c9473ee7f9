#!/usr/bin/env bash
# Installs the Debian packages that hexcart needs and that are missing.
# Usage: tools/deps.sh run|test
set -euo pipefail
need=(cmake g++ pkg-config libsdl1.2-dev libx11-dev zlib1g-dev libminizip-dev libmad0-dev
  libreadline-dev)
if [ "${1:-run}" = test ]; then
  # script (bsdutils) gives the program tests a terminal.
  need+=(libgtest-dev xvfb xauth xdotool x11-utils lame imagemagick bsdutils)
fi
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq < /dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" < /dev/null
