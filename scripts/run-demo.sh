#!/usr/bin/env bash
# Runs the demo against the staged Linux library, in a scratch folder for the
# files it writes.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/demo-output
mkdir -p "$out"
cd "$out"
LD_LIBRARY_PATH="$(pwd)/../../dist/linux-x64" ../linux/bin/worldnative_demo
