#!/usr/bin/env bash
# Stages the Unity package: both native libraries go into the package's
# Runtime/Plugins/x86_64 (ignored by git there), then the package is copied to
# dist/unity/. Called by scripts/stage-dist.sh after the build trees exist.
set -euo pipefail
cd "$(dirname "$0")/.."

name=com.korvella.worldnative
package=bindings/unity/$name
plugins=Runtime/Plugins/x86_64
libraries=(build/win64/bin/worldnative.dll build/linux/bin/libworldnative.so)

for library in "${libraries[@]}"; do
  if [ ! -f "$library" ]; then
    echo "stage-unity-package: $library is missing; build the win64 and linux trees first" >&2
    exit 1
  fi
done

mkdir -p "$package/$plugins"
cp "${libraries[@]}" "$package/$plugins/"

staged=dist/unity/$name
rm -rf "$staged"
mkdir -p dist/unity
cp -R "$package" "$staged"
# Dot files serve git only; Unity skips them anyway.
find "$staged" -name '.git*' -delete
