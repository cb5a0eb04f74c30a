#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, in one of two sets:
#   install-deps.sh demo   what `make demo` needs: the compilers of the trees that
#                          dist/ is made from, and what the demo runs
#   install-deps.sh [test] everything: also the test frameworks, sanitizer and
#                          fuzzing toolchain, Wine, Xvfb and qemu-user
# Both also install the viewer page's npm packages (three.js, playwright-core)
# from viewer/package-lock.json. Idempotent: checks each package first and does
# nothing when all are present.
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
  chromium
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

# The viewer's npm packages, exactly as its lock file has them; playwright-core
# drives Debian's chromium and never downloads a browser. Debian 12's nodejs
# comes without npm, which is then installed too; a Node.js with its own keeps it.
viewer_npm() {
  local viewer
  viewer="$(dirname "$0")/../viewer"
  if [ -f "$viewer/node_modules/.package-lock.json" ] &&
     [ "$viewer/node_modules/.package-lock.json" -nt "$viewer/package-lock.json" ]; then
    return 0
  fi
  if ! command -v npm >/dev/null; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "install-deps: npm not found; run as root to install it" >&2
      exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm >/dev/null
  fi
  echo "install-deps: npm ci --prefix viewer"
  npm ci --prefix "$viewer" --no-audit --no-fund >/dev/null
}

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
  viewer_npm
  exit 0
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ ${#need_arch[@]} -eq 0 ]; then
  viewer_npm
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
viewer_npm
