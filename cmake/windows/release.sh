#!/usr/bin/env bash
# Builds and packs the Windows build for sellers, signed for `update`: marbek-windows-amd64.zip
# with marbek-windows-amd64.exe (the member `update` looks for) and a short README, and beside
# it <zip>.sig, the Base64 Ed25519 signature that the update service gives as "signature". It
# signs the release manifest, not the zip alone, so that the signed zip cannot be offered as
# another version or for another platform:
#
#   marbek-update 1
#   version <VERSION without a leading v>
#   target windows-amd64
#   sha256 <hex SHA-256 of the zip>
#
# (each line ending in a line feed; the program writes the same text from the service's
# "version", its own platform and the downloaded bytes, and checks the signature against it).
#
#   MARBEK_RELEASE_KEY=path/to/release-key.pem cmake/windows/release.sh BUILD_DIR path/to/marbek-windows-amd64.zip VERSION
#
# The build embeds the public half of MARBEK_RELEASE_KEY (an Ed25519 private key in PEM), so
# the builds it makes install only archives signed with that key. Only openssl reads the
# private key; it is never printed or copied.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath -m "$1")
zip=$(realpath -m "$2")
version=${3:-}
version=${version#v}
if [ -z "$version" ] || [ "$version" = dev ]; then
  echo "the release needs its version (make windows-release VERSION=1.4.0): \`update\` installs only newer versions" >&2
  exit 1
fi
key=${MARBEK_RELEASE_KEY:-}
if [ -z "$key" ]; then
  echo "MARBEK_RELEASE_KEY is not set: it names the release's Ed25519 private key (PEM file)," \
       "which signs the zip for \`marbek update\` (docs/updates.md)" >&2
  exit 1
fi
if [ ! -r "$key" ]; then
  echo "MARBEK_RELEASE_KEY: cannot read $key" >&2
  exit 1
fi
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# The public key: an Ed25519 SubjectPublicKeyInfo is 44 bytes, a fixed 12-byte header and the raw key.
openssl pkey -in "$key" -pubout -outform DER -out "$stage/public.der"
if [ "$(head -c 12 "$stage/public.der" | od -An -tx1 | tr -d ' \n')" != 302a300506032b6570032100 ] ||
   [ "$(stat -c %s "$stage/public.der")" != 44 ]; then
  echo "MARBEK_RELEASE_KEY: $key is not an Ed25519 private key (make one with: openssl genpkey -algorithm ed25519)" >&2
  exit 1
fi
public=$(tail -c 32 "$stage/public.der" | base64 -w0)

make -C "$here/../.." --no-print-directory windows WINDOWS_BUILD="$build" UPDATE_PUBLIC_KEY="$public" VERSION="$version"
exe=$build/marbek.exe
if ! grep -qaF -- "$public" "$exe"; then
  echo "$exe does not embed the release key's public key $public" >&2
  exit 1
fi

cp "$exe" "$stage/marbek-windows-amd64.exe"
x86_64-w64-mingw32-strip "$stage/marbek-windows-amd64.exe"
cp "$here/README-windows.txt" "$stage/README.txt"
cp "$here/install.cmd" "$stage/install.cmd"
rm -f "$zip" "$zip.sig"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip marbek-windows-amd64.exe README.txt install.cmd)

sha256=$(sha256sum "$zip" | cut -d' ' -f1)
printf 'marbek-update 1\nversion %s\ntarget windows-amd64\nsha256 %s\n' "$version" "$sha256" >"$stage/manifest"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$stage/manifest" -out "$stage/signature"
openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey "$stage/public.der" -in "$stage/manifest" \
  -sigfile "$stage/signature" >/dev/null
signature=$(base64 -w0 "$stage/signature")
echo "$signature" >"$zip.sig"
echo "wrote $zip"
echo "wrote $zip.sig"
echo "The update service's answer for this zip carries:"
echo "  \"version\": \"$version\","
echo "  \"signature\": \"$signature\","
echo "  \"sha256\": \"$sha256\""
echo "Builds with the public key $public install it over versions older than $version."
