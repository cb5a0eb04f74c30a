#!/usr/bin/env bash
# Stages the Unity package: both stripped native libraries from dist/ go into
# the package's Runtime/Plugins/x86_64 and the WebGL plugin into
# Runtime/Plugins/WebGL (ignored by git there; their .meta files are
# committed), the package is copied to dist/unity/ and packed as the tarball
# the Package Manager installs. Called by scripts/stage-dist.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

name=com.korvella.worldnative
package=bindings/unity/$name
plugins=Runtime/Plugins/x86_64
libraries=(dist/windows-x64/worldnative.dll dist/linux-x64/libworldnative.so)
webgl=dist/webgl/libworldnative.a

for library in "${libraries[@]}" "$webgl"; do
  if [ ! -f "$library" ]; then
    echo "stage-unity-package: $library is missing; run scripts/stage-dist.sh" >&2
    exit 1
  fi
done

mkdir -p "$package/$plugins" "$package/Runtime/Plugins/WebGL"
cp "${libraries[@]}" "$package/$plugins/"
cp "$webgl" "$package/Runtime/Plugins/WebGL/"

staged=dist/unity/$name
rm -rf "$staged" dist/unity/$name-*.tgz
mkdir -p dist/unity
cp -R "$package" "$staged"
# Dot files serve git only; Unity skips them anyway.
find "$staged" -name '.*' -exec rm -rf {} +

# npm's layout: every file under package/. Sorted, with fixed owners and times,
# so the same staged folder always packs to the same bytes.
version=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' "$staged/package.json")
tarball=dist/unity/$name-$version.tgz
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 --mode='u+rw,go+r,go-w' \
  --transform "s|^$name|package|" -C dist/unity -cf - "$name" | gzip -n -9 > "$tarball"
echo "stage-unity-package: $tarball"
