#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test every deliverable.
# Idempotent: checks each package first and does nothing when all are present.
set -euo pipefail

pkgs=(
  build-essential cmake ninja-build make git pkg-config
  googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine wine64 wine32:i386 fonts-wine
  xvfb xdotool x11-utils imagemagick
  mono-mcs mono-runtime
  python3 python3-pefile python3-matplotlib
  libmeshoptimizer-dev libpng-dev libstb-dev
  clang libclang-rt-14-dev llvm
  g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user
)

need_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_i386=1
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
if [ $need_i386 -eq 1 ]; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
