#!/usr/bin/env bash
# Packs the Windows build for sellers: marbek-windows-amd64.zip with
# marbek-windows-amd64.exe (the member `update` looks for) and a short README.
#
#   cmake/windows/release.sh path/to/marbek.exe path/to/marbek-windows-amd64.zip
set -euo pipefail
exe=$(realpath "$1")
zip=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/marbek-windows-amd64.exe"
x86_64-w64-mingw32-strip "$stage/marbek-windows-amd64.exe"
cp "$here/README-windows.txt" "$stage/README.txt"
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip marbek-windows-amd64.exe README.txt)
echo "wrote $zip"
