#!/usr/bin/env bash
# Runs the demo against the staged Linux library, in a scratch folder for the
# files it writes, then charts the fluid totals it recorded.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=build/demo-output
mkdir -p "$out"
cd "$out"
LD_LIBRARY_PATH="$root/dist/linux-x64" ../linux/bin/worldnative_demo
# Charts through matplotlib; Debian's python3 has it (scripts/install-deps.sh).
/usr/bin/python3 "$root/demo/plot_fluid_total.py" fluid-total.csv fluid-total.png
echo "  picture: $(pwd)/fluid-total.png"
# Chunks meshed and simplified one by one through the Unity package's C# code
# under Mono, rims locked beside rims free.
bash "$root/scripts/chunk-seams.sh" .
# The viewer page (viewer/) in headless Chromium: the sample chunk simplified
# in the browser and the dam break after a hundred steps.
node "$root/viewer/screenshot.mjs" "$root/build/wasm/viewer" "$(pwd)/viewer.png"
