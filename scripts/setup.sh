#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again:
# nothing is downloaded when every package is already present.
set -euo pipefail
packages=(g++ cmake make pkg-config libgtest-dev libncurses-dev tmux libsqlite3-dev liblmdb-dev man-db)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
