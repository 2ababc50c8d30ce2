#!/usr/bin/env bash
# Installs the Debian packages Halvoria builds and tests with, when any is missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libncurses-dev libvterm-dev
      libgtest-dev libgmock-dev libbenchmark-dev faketime socat telnet clang
      libclang-rt-14-dev scdoc dpkg-dev file man-db systemd libcrypt-dev
      openssh-server openssh-client rsh-redone-client libnss-wrapper
      websockify chromium fonts-dejavu-core)
# The web page's terminal and the browser driver of its test come from npm: Debian's npm
# unless the machine has a node with its own npm already.
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
