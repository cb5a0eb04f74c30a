#!/usr/bin/env bash
# The chunk-seams picture: a C# program compiled with the Unity package's
# sources (as a Linux player compiles them) meshes and simplifies 2 x 2
# terrain chunks with rims locked and with rims free against the staged
# library; worldnative-tool draws the two results side by side.
# Usage: scripts/chunk-seams.sh OUTPUT_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "$1" && pwd)
dist=${WN_DIST:-$root/dist/linux-x64}  # the staged library and tool
library=$dist/libworldnative.so
mcs -noconfig -unsafe -warnaserror+ -define:UNITY_STANDALONE_LINUX -target:exe -out:"$out/ChunkSeams.exe" \
  "$root"/bindings/unity/com.korvella.worldnative/Runtime/*.cs "$root/bindings/demo/ChunkSeams.cs"
printf '<configuration>\n  <dllmap dll="worldnative" target="%s" />\n</configuration>\n' "$library" \
  > "$out/ChunkSeams.exe.config"
mono "$out/ChunkSeams.exe" "$out"
"$dist/worldnative-tool" render "$out/rims-locked.obj" "$out/rims-free.obj" \
  --png "$out/chunk-seams.png" --width 800 --height 600 >/dev/null
echo "  picture: $out/chunk-seams.png"
