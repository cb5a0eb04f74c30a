#!/usr/bin/env bash
# Stages every deliverable under dist/ from the build trees.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf dist
mkdir -p dist/windows-x64 dist/linux-x64 dist/linux-arm64 dist/windows-x86
cp build/win64/bin/worldnative.dll build/win64/bin/worldnative-tool.exe dist/windows-x64/
cp build/linux/bin/libworldnative.so build/linux/bin/worldnative-tool dist/linux-x64/
cp build/linux-arm64/bin/libworldnative.so dist/linux-arm64/
if [ -f build/win32/bin/Korvella32.exe ]; then
  cp build/win32/bin/Korvella32.exe dist/windows-x86/
fi
if [ -x scripts/stage-unity-package.sh ]; then
  bash scripts/stage-unity-package.sh
fi
find dist -type f | sort
