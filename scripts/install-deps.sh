#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, in one of two sets:
#   install-deps.sh demo   what `make demo` needs: the compilers of the trees that
#                          dist/ is made from, and what the demo runs
#   install-deps.sh [test] everything: also the test frameworks, sanitizer and
#                          fuzzing toolchain, Wine, Xvfb and qemu-user
# Idempotent: checks each package first and does nothing when all are present.
set -euo pipefail

set_name=${1:-test}

demo_pkgs=(
  build-essential cmake ninja-build make git pkg-config
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  g++-aarch64-linux-gnu libc6-dev-arm64-cross
  libstb-dev
  emscripten nodejs
  mono-mcs mono-runtime
  python3 python3-matplotlib
)
test_pkgs=(
  "${demo_pkgs[@]}"
  googletest libgtest-dev libbenchmark-dev
  libnunit-cil-dev nunit-console
  wine wine64 wine32:i386 fonts-wine
  xvfb xdotool x11-utils imagemagick
  python3-pefile
  libmeshoptimizer-dev libpng-dev
  clang libclang-rt-14-dev llvm
  qemu-user
  libc6:arm64 libstdc++6:arm64 libbenchmark-dev:arm64
)

case "$set_name" in
  demo)
    pkgs=("${demo_pkgs[@]}")
    archs=()
    ;;
  test)
    pkgs=("${test_pkgs[@]}")
    # i386 for wine32, arm64 for the arm64 tree's runtime and benchmark library.
    archs=(i386 arm64)
    ;;
  *)
    echo "usage: install-deps.sh [demo|test]" >&2
    exit 2
    ;;
esac

need_arch=()
for a in "${archs[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$a"; then
    need_arch+=("$a")
  fi
done

# One query answers the usual case, every package installed (a line each);
# otherwise each package is looked up on its own.
statuses=$(dpkg-query -W -f='${Status}\n' "${pkgs[@]}" 2>/dev/null || echo missing)
if [ ${#need_arch[@]} -eq 0 ] && [ "$(grep -cx 'install ok installed' <<<"$statuses")" -eq ${#pkgs[@]} ] &&
   [ "$(wc -l <<<"$statuses")" -eq ${#pkgs[@]} ]; then
  exit 0
fi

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
