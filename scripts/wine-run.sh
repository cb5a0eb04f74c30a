#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix inside the build tree, so
# runs never depend on the home folder or on each other. WINEPREFIX is set by
# the test (CTest ENVIRONMENT); without it the prefix is ./wineprefix.
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-$PWD/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono/Gecko install prompts: nothing we run needs them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"
# Debian's `wine` starts the 32-bit loader, which some kernels cannot execute
# (no IA-32 emulation); 64-bit programs then go to wine64 directly.
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  exec wine "$@"
fi
export WINELOADER=/usr/lib/wine/wine64
exec /usr/lib/wine/wine64 "$@"
