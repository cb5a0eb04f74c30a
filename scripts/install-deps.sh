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
  libc6:arm64 libstdc++6:arm64 libbenchmark-dev:arm64
)

# Foreign architectures: i386 for wine32, arm64 for the arm64 tree's benchmark library.
need_arch=()
for a in i386 arm64; do
  if ! dpkg --print-foreign-architectures | grep -qx "$a"; then
    need_arch+=("$a")
  fi
done

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ ${#need_arch[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
for a in "${need_arch[@]}"; do
  dpkg --add-architecture "$a"
done
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
