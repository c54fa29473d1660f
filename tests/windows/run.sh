#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: the unit suite, then marbek.exe end to end
# beside the Linux build.
#
#   tests/windows/run.sh WINDOWS_TEST_BUILD LINUX_MARBEK
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "$1" && pwd)
linux=$(realpath "$2")
export WINE=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all
export WINEPREFIX=$build/wine-prefix
# No window system here; console programs need none. No prompts for Mono or Gecko either.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot --init >/dev/null 2>&1 || true
fi
# The tests that cannot run under Wine skip themselves with their reason (MARBEK_LINUX_ONLY).
echo "unit tests under Wine"
"$WINE" "$build/marbek_tests.exe" "$@"
echo "end-to-end runs under Wine"
/usr/bin/python3 tests/windows/e2e.py "$build" "$linux"
