#!/usr/bin/env bash
# Builds the libraries marbek links for Windows x86-64, static, with MinGW-w64, from Debian's own
# source packages. The prefix is keyed by the source versions, the compiler and this script, and
# a complete prefix is reused as it is. Prints the prefix on its last line.
#
#   cmake/windows/build-deps.sh [PREFIX_ROOT]
#
# PREFIX_ROOT defaults to $MARBEK_WINDOWS_DEPS or ~/.cache/marbek/windows-deps.
set -euo pipefail
shopt -s inherit_errexit

# Everything is in main, so that bash has read the whole script before it runs any of it.
main() {

here=$(cd "$(dirname "$0")" && pwd)
root=${1:-${MARBEK_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/marbek/windows-deps}}
host=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}

# Source package -> a binary package of it that `make deps` installs for Linux, whose source
# version tells which source apt-get will fetch.
sources=(yaml-cpp:libyaml-cpp-dev re2:libre2-dev fmtlib:libfmt-dev pugixml:libpugixml-dev
         curl:libcurl4-openssl-dev libarchive:libarchive-dev libjpeg-turbo:libjpeg62-turbo-dev
         libpng1.6:libpng-dev giflib:libgif-dev tiff:libtiff-dev googletest:libgtest-dev)

versions() {
  for s in "${sources[@]}"; do
    dpkg-query -W -f='${source:Package}=${source:Version}\n' "${s#*:}"
  done
  $host-g++-posix --version | head -1
  sha256sum "$0" "$here/toolchain.cmake" | cut -d' ' -f1
}
key=$(versions | sha256sum | cut -c1-16)
prefix=$root/$key
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

work=$root/work-$key
mkdir -p "$prefix" "$work/src"
log=$work/build.log
echo "building Windows libraries into $prefix (log: $log)" >&2
start=$(date +%s)

fetch() {  # fetch SOURCE: unpacked source tree of SOURCE in $work/src
  local name=$1
  local dir
  dir=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$name-*" | head -1)
  if [ -z "$dir" ]; then
    # The newest version first; a security update whose files the mirror lacks falls back
    # to the release's own version.
    local version ok=
    for version in $(apt-cache showsrc --only-source "$name" | sed -n 's/^Version: //p' | sort -rVu); do
      rm -f "$work/src/${name}_"*
      if (cd "$work/src" && apt-get source --download-only "$name=$version" >>"$log" 2>&1); then
        ok=1
        break
      fi
    done
    [ -n "$ok" ] || { echo "cannot fetch the source of $name" >&2; return 1; }
    local dsc
    dsc=$(ls "$work/src/${name}_"*.dsc | head -1)
    (cd "$work/src" && dpkg-source --no-check -x "$dsc" >>"$log" 2>&1)
    dir=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$name-*" | head -1)
  fi
  echo "$dir"
}

enable_deb_src() {
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    local f=/etc/apt/sources.list.d/debian.sources
    sed 's/^Types: deb$/Types: deb-src/' "$f" >/etc/apt/sources.list.d/marbek-deb-src.sources
  fi
  apt-get update -qq >>"$log" 2>&1
}

# A check that runs a test program (libarchive's ZLIB_WINAPI) gets "failed" from /bin/false
# instead of crashing CMake 3.25, which it does when no emulator is set.
cmake_configure() {  # cmake_configure NAME SOURCE_DIR ARGS...: configure into $work/build-NAME
  local name=$1 src=$2
  shift 2
  local b=$work/build-$name
  rm -rf "$b"
  MARBEK_WINDOWS_PREFIX=$prefix cmake -S "$src" -B "$b" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCMAKE_CROSSCOMPILING_EMULATOR=/bin/false \
    "$@" >>"$log" 2>&1
}

cmake_build() {  # cmake_build NAME SOURCE_DIR ARGS...: configure, build and install with CMake
  cmake_configure "$@"
  cmake --build "$work/build-$1" -j "$jobs" >>"$log" 2>&1
  cmake --install "$work/build-$1" >>"$log" 2>&1
}

step() {  # step NAME FUNCTION: run FUNCTION once per prefix
  local name=$1
  if [ ! -f "$prefix/.done-$name" ]; then
    echo "  $name" >&2
    "$2"
    touch "$prefix/.done-$name"
  fi
}

pc() {  # pc NAME CFLAGS LIBS [REQUIRES]: write a pkg-config file
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/$1.pc" <<PC
prefix=$prefix
Name: $1
Description: $1 for marbek's Windows build
Version: 0
Requires: ${4:-}
Cflags: -I\${prefix}/include $2
Libs: $3
PC
}

build_zlib() {
  # zlib comes ready-made with libz-mingw-w64-dev; a copy in the prefix keeps the prefix whole.
  mkdir -p "$prefix/lib" "$prefix/include"
  cp /usr/$host/lib/libz.a "$prefix/lib/"
  cp /usr/$host/include/zlib.h /usr/$host/include/zconf.h "$prefix/include/"
  pc zlib "" "-L\${prefix}/lib -lz"
}

build_headers() {
  # Header-only libraries come from the Debian -dev packages; stb_image gets one compiled unit.
  mkdir -p "$prefix/include" "$prefix/lib"
  cp -r /usr/include/CLI /usr/include/nlohmann "$prefix/include/"
  mkdir -p "$prefix/include/stb" && cp /usr/include/stb/stb_image.h "$prefix/include/stb/"
  printf '#define STB_IMAGE_IMPLEMENTATION\n#include <stb_image.h>\n' >"$work/stb_image.c"
  $host-gcc-posix -O2 -I"$prefix/include/stb" -c "$work/stb_image.c" -o "$work/stb_image.o"
  $host-ar rcs "$prefix/lib/libstb.a" "$work/stb_image.o"
  pc CLI11 "" ""
  pc nlohmann_json "" ""
  pc stb "-I\${prefix}/include/stb" "-L\${prefix}/lib -lstb"
}

build_yaml_cpp() {
  cmake_build yaml-cpp "$(fetch yaml-cpp)" -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
    -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF
}

build_re2() {
  # Debian's source leaves out the generated Unicode tables; make them from unicode-data as
  # Debian's own build does.
  local src
  src=$(fetch re2)
  (cd "$src" && perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    /usr/bin/python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
    /usr/bin/python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
  cmake_build re2 "$src" -DRE2_BUILD_TESTING=OFF
  [ -f "$prefix/lib/pkgconfig/re2.pc" ] || pc re2 "" "-L\${prefix}/lib -lre2"
}

build_fmt() {
  cmake_build fmt "$(fetch fmtlib)" -DFMT_DOC=OFF -DFMT_TEST=OFF
}

build_pugixml() {
  cmake_build pugixml "$(fetch pugixml)" -DPUGIXML_BUILD_TESTS=OFF
}

build_curl() {
  # Schannel: TLS through Windows' own certificate store, no OpenSSL.
  cmake_build curl "$(fetch curl)" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_MANUAL=OFF \
    -DCURL_ZLIB=ON -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
}

build_libarchive() {
  # Its CMake build makes a DLL besides the static library; only the static one is built.
  local src
  src=$(fetch libarchive)
  cmake_configure libarchive "$src" -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
    -DENABLE_TEST=OFF -DENABLE_OPENSSL=OFF -DENABLE_CNG=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF \
    -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LibGCC=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_ICONV=OFF -DENABLE_ZLIB=ON \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
  cmake --build "$work/build-libarchive" -j "$jobs" --target archive_static >>"$log" 2>&1
  cp "$work/build-libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$prefix/include/"
  pc libarchive "-DLIBARCHIVE_STATIC" "-L\${prefix}/lib -larchive -lz -lbcrypt -ladvapi32"
}

build_jpeg() {
  # Without the SIMD parts, which would need nasm.
  cmake_build jpeg "$(fetch libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=OFF -DWITH_JAVA=OFF -DWITH_TURBOJPEG=ON
}

build_png() {
  cmake_build png "$(fetch libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
}

build_gif() {
  # giflib has only a Makefile for Unix; the library is eight C files.
  local src
  src=$(fetch giflib)
  local o=$work/build-gif
  rm -rf "$o" && mkdir -p "$o"
  for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    $host-gcc-posix -O2 -c "$src/$f.c" -o "$o/$f.o"
  done
  $host-ar rcs "$prefix/lib/libgif.a" "$o"/*.o
  cp "$src/gif_lib.h" "$prefix/include/"
  pc libgif "" "-L\${prefix}/lib -lgif"
}

build_tiff() {
  cmake_build tiff "$(fetch tiff)" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
    -Dtiff-docs=OFF -Dcxx=OFF -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF \
    -Dlibdeflate=OFF -Djpeg=ON -Dold-jpeg=OFF -Dzlib=ON \
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
    -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$prefix/include"
}

build_gtest() {
  cmake_build gtest "$(fetch googletest)" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

enable_deb_src
step zlib build_zlib
step headers build_headers
step yaml-cpp build_yaml_cpp
step re2 build_re2
step fmt build_fmt
step pugixml build_pugixml
step curl build_curl
step libarchive build_libarchive
step jpeg build_jpeg
step png build_png
step gif build_gif
step tiff build_tiff
step gtest build_gtest

touch "$prefix/.complete"
rm -rf "$work"
echo "Windows libraries built in $(( $(date +%s) - start )) s" >&2
echo "$prefix"
}

main "$@"
