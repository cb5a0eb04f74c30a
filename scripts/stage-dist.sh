#!/usr/bin/env bash
# Stages every deliverable under dist/ from the build trees. What dist/ ships
# carries no debug sections: the debug information of each file built with it
# (the libraries) goes to dist/symbols/<platform>/<file>.debug, and the shipped
# file names it in a .gnu_debuglink section (gdb, addr2line and Wine's debugger follow it), so an
# address from a crash report still resolves against the symbol file.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf dist
mkdir -p dist/windows-x64 dist/linux-x64 dist/linux-arm64 dist/windows-x86

# stage OBJCOPY SOURCE PLATFORM: copies SOURCE to dist/PLATFORM without debug
# sections or unneeded symbols; a file built with debug information (the
# libraries) leaves it in dist/symbols/PLATFORM, named by a debug link.
stage() {
  local objcopy=$1 source=$2 platform=$3
  local name
  name=$(basename "$source")
  # grep reads all of objdump's output (-q would close the pipe early and fail it).
  if ! "${objcopy%objcopy}objdump" -h "$source" | grep ' \.debug_info ' >/dev/null; then
    "$objcopy" --strip-unneeded "$source" "dist/$platform/$name"
    return
  fi
  mkdir -p "dist/symbols/$platform"
  "$objcopy" --only-keep-debug "$source" "dist/symbols/$platform/$name.debug"
  # The link is made from inside the symbols folder so that it records the bare
  # file name, which debuggers look up beside the binary and in .debug/.
  (cd "dist/symbols/$platform" &&
    "$objcopy" --strip-unneeded --add-gnu-debuglink="$name.debug" "$OLDPWD/$source" "$OLDPWD/dist/$platform/$name")
}

stage x86_64-w64-mingw32-objcopy build/win64/bin/worldnative.dll windows-x64
stage x86_64-w64-mingw32-objcopy build/win64/bin/worldnative-tool.exe windows-x64
stage objcopy build/linux/bin/libworldnative.so linux-x64
stage objcopy build/linux/bin/worldnative-tool linux-x64
stage aarch64-linux-gnu-objcopy build/linux-arm64/bin/libworldnative.so linux-arm64
# The WebGL plugin ships as built: an archive of WebAssembly objects without
# debug sections, the bytes the wasm tree's tests link.
mkdir -p dist/webgl
cp build/wasm/bin/libworldnative.a dist/webgl/
if [ -f build/win32/bin/Korvella32.exe ]; then
  stage i686-w64-mingw32-objcopy build/win32/bin/Korvella32.exe windows-x86
fi
if [ -x scripts/stage-unity-package.sh ]; then
  bash scripts/stage-unity-package.sh
fi
find dist -type f | sort
