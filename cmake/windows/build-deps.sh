#!/usr/bin/env bash
# Builds the libraries marbek links for Windows x86-64, static, with MinGW-w64, from Debian's own
# source packages, and puts them together in one prefix. Prints the prefix on its last line.
#
#   cmake/windows/build-deps.sh [PREFIX_ROOT]
#
# PREFIX_ROOT defaults to $MARBEK_WINDOWS_DEPS or ~/.cache/marbek/windows-deps. Each library is
# built once into PREFIX_ROOT/lib/<name>-<key>, the key naming its source version, its recipe
# (its build function and the helpers it uses), the compiler, the toolchain file and the keys
# of the libraries it links; so a change to one recipe rebuilds that library and those that
# link it, and nothing else. The prefix, PREFIX_ROOT/<key of all>, is a copy of them all.
set -euo pipefail
shopt -s inherit_errexit

# main runs on the last line, so that bash has read the whole script before it runs any of it.
main() {

here=$(cd "$(dirname "$0")" && pwd)
root=${1:-${MARBEK_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/marbek/windows-deps}}
host=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}

# name|binary packages whose source versions it is built from|libraries it links|tools it needs
# besides the compiler, by the command that prints their version. A package that `make deps`
# does not install for Linux is keyed by the version apt offers.
recipes=(
  "zlib|zlib1g-dev||"
  "headers|libcli11-dev nlohmann-json3-dev libstb-dev||"
  "mimalloc|libmimalloc-dev||"
  "yaml-cpp|libyaml-cpp-dev||"
  "re2|libre2-dev||"
  "fmt|libfmt-dev||"
  "pugixml|libpugixml-dev||"
  "curl|libcurl4-openssl-dev|zlib|"
  "libarchive|libarchive-dev|zlib|"
  "jpeg|libjpeg62-turbo-dev||nasm -v"
  "png|libpng-dev|zlib|"
  "gif|libgif-dev||"
  "tiff|libtiff-dev|zlib jpeg|"
  "gtest|libgtest-dev||"
  "libsodium|libsodium-dev||autoreconf --version"
  "libdeflate|libdeflate-dev||"
  "simdjson|libsimdjson-dev||"
)
# The helpers every recipe is made of; a change to one is a change to every recipe.
shared=(cmake_configure cmake_build pc)

mkdir -p "$root"
# One build at a time in this cache: a second caller waits, then finds the libraries made.
exec 9>"$root/.lock"
flock 9

declare -A key
toolchain=$( ($host-gcc-posix --version; $host-g++-posix --version) | grep -i gcc
             sha256sum "$here/toolchain.cmake" | cut -d' ' -f1
             declare -f "${shared[@]}")
for recipe in "${recipes[@]}"; do
  IFS='|' read -r name packages links tools <<<"$recipe"
  key[$name]=$( (echo "$toolchain"
                 for p in $packages; do source_version "$p"; done
                 declare -f "build_${name//-/_}"
                 for l in $links; do echo "$l=${key[$l]}"; done
                 [ -z "$tools" ] || $tools) | sha256sum | cut -c1-16)
done
prefix=$root/$(for recipe in "${recipes[@]}"; do echo "${key[${recipe%%|*}]}"; done | sha256sum | cut -c1-16)
if [ -f "$prefix/.complete" ]; then echo "$prefix"; exit 0; fi

start=$(date +%s)
sources_ready=
for recipe in "${recipes[@]}"; do
  IFS='|' read -r name packages links tools <<<"$recipe"
  build_one "$name"
done
assemble
echo "Windows libraries ready in $(( $(date +%s) - start )) s" >&2
echo "$prefix"
}

source_version() {  # source_version PACKAGE: "source=version" of PACKAGE, installed or offered
  local v
  v=$(dpkg-query -W -f='${db:Status-Status} ${source:Package}=${source:Version}\n' "$1" 2>/dev/null |
      sed -n 's/^installed //p' || true)
  [ -n "$v" ] || v="$1=$(apt-cache policy "$1" | sed -n 's/^ *Candidate: //p')"
  echo "$v"
}

dep() {  # dep NAME: where the library NAME is installed
  echo "$root/lib/$1-${key[$1]}"
}

build_one() {  # build_one NAME: build NAME into its own folder, unless a build of it is there
  local name=$1
  dest=$(dep "$name")
  [ -f "$dest/.complete" ] && return
  if [ -z "$sources_ready" ]; then enable_deb_src; sources_ready=1; fi
  work=$root/work/$name-${key[$name]}
  log=$dest.log
  rm -rf "$dest" "$work"
  mkdir -p "$dest" "$work/src"
  echo "  building $name (log: $log)" >&2
  : >"$log"
  "build_${name//-/_}"
  touch "$dest/.complete"
  rm -rf "$work"
}

# The prefix holds every library; paths into their own folders (pkg-config files, CMake
# packages) are made to point into it, so the prefix stands on its own.
assemble() {
  rm -rf "$prefix"
  mkdir -p "$prefix"
  local recipe name
  for recipe in "${recipes[@]}"; do
    name=${recipe%%|*}
    cp -a "$(dep "$name")/." "$prefix/"
  done
  rm -f "$prefix/.complete"
  grep -rlI --null "$root/lib/" "$prefix" |
    xargs -0 -r sed -i "s|$root/lib/[A-Za-z0-9_.+-]*-[0-9a-f]\{16\}|$prefix|g"
  touch "$prefix/.complete"
}

fetch() {  # fetch SOURCE: unpacked source tree of SOURCE in $work/src
  local name=$1
  # The newest version first; a security update whose files the mirror lacks falls back to the
  # release's own version.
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
  find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$name-*" | head -1
}

enable_deb_src() {
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    local f=/etc/apt/sources.list.d/debian.sources
    sed 's/^Types: deb$/Types: deb-src/' "$f" >/etc/apt/sources.list.d/marbek-deb-src.sources
  fi
  apt-get update -qq >/dev/null 2>&1
}

# A check that runs a test program (libarchive's ZLIB_WINAPI) gets "failed" from /bin/false
# instead of crashing CMake 3.25, which it does when no emulator is set. pkg-config sees only
# the library's own folder; what it links is named by path.
cmake_configure() {  # cmake_configure SOURCE_DIR ARGS...: configure into $work/build
  local src=$1
  shift
  MARBEK_WINDOWS_PREFIX=$dest cmake -S "$src" -B "$work/build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$dest" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCMAKE_CROSSCOMPILING_EMULATOR=/bin/false \
    "$@" >>"$log" 2>&1
}

cmake_build() {  # cmake_build SOURCE_DIR ARGS...: configure, build and install with CMake
  cmake_configure "$@"
  cmake --build "$work/build" -j "$jobs" >>"$log" 2>&1
  cmake --install "$work/build" >>"$log" 2>&1
}

pc() {  # pc NAME CFLAGS LIBS: write a pkg-config file
  mkdir -p "$dest/lib/pkgconfig"
  cat >"$dest/lib/pkgconfig/$1.pc" <<PC
prefix=$dest
Name: $1
Description: $1 for marbek's Windows build
Version: 0
Cflags: -I\${prefix}/include $2
Libs: $3
PC
}

# The CMake builds are Release builds (-O3); Debian builds these libraries with -O2 (zlib with -O3).

build_zlib() {
  # Debian's zlib source, built with the flags of Debian's Linux build. The library is fifteen C
  # files; its CMake build wants a Windows resource file that Debian's source leaves out.
  local src f
  src=$(fetch zlib)
  mkdir -p "$work/build" "$dest/lib" "$dest/include"
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
           uncompr zutil; do
    $host-gcc-posix -O3 -DUNALIGNED_OK -D_REENTRANT -c "$src/$f.c" -o "$work/build/$f.o" 2>>"$log"
  done
  $host-ar rcs "$dest/lib/libz.a" "$work/build"/*.o
  cp "$src/zlib.h" "$src/zconf.h" "$dest/include/"
  pc zlib "" "-L\${prefix}/lib -lz"
}

build_headers() {
  # Header-only libraries come from the Debian -dev packages; stb_image gets one compiled unit,
  # -O2 as Debian's libstb.
  mkdir -p "$dest/include/stb" "$dest/lib" "$work/build"
  cp -r /usr/include/CLI /usr/include/nlohmann "$dest/include/"
  cp /usr/include/stb/stb_image.h "$dest/include/stb/"
  printf '#define STB_IMAGE_IMPLEMENTATION\n#include <stb_image.h>\n' >"$work/build/stb_image.c"
  $host-gcc-posix -O2 -I"$dest/include/stb" -c "$work/build/stb_image.c" -o "$work/build/stb_image.o"
  $host-ar rcs "$dest/lib/libstb.a" "$work/build/stb_image.o"
  pc CLI11 "" ""
  pc nlohmann_json "" ""
  pc stb "-I\${prefix}/include/stb" "-L\${prefix}/lib -lstb"
}

build_mimalloc() {
  # The C++ allocations of marbek.exe go to mimalloc (src/util/allocator_win.cpp). The static
  # library is named mimalloc-static; its own pkg-config file names another.
  cmake_build "$(fetch mimalloc)" -DMI_BUILD_SHARED=OFF -DMI_BUILD_OBJECT=OFF -DMI_BUILD_TESTS=OFF \
    -DMI_OVERRIDE=OFF -DMI_INSTALL_TOPLEVEL=ON
  pc mimalloc "" "-L\${prefix}/lib -lmimalloc-static -lpsapi -lshell32 -luser32 -ladvapi32 -lbcrypt"
}

build_yaml_cpp() {
  cmake_build "$(fetch yaml-cpp)" -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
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
  cmake_build "$src" -DRE2_BUILD_TESTING=OFF
  [ -f "$dest/lib/pkgconfig/re2.pc" ] || pc re2 "" "-L\${prefix}/lib -lre2"
}

build_fmt() {
  cmake_build "$(fetch fmtlib)" -DFMT_DOC=OFF -DFMT_TEST=OFF
}

build_pugixml() {
  cmake_build "$(fetch pugixml)" -DPUGIXML_BUILD_TESTS=OFF
}

build_curl() {
  # Schannel: TLS through Windows' own certificate store, no OpenSSL.
  cmake_build "$(fetch curl)" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DBUILD_CURL_EXE=OFF -DHTTP_ONLY=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_MANUAL=OFF \
    -DCURL_ZLIB=ON -DZLIB_LIBRARY="$(dep zlib)/lib/libz.a" -DZLIB_INCLUDE_DIR="$(dep zlib)/include"
}

build_libarchive() {
  # Its CMake build makes a DLL besides the static library; only the static one is built.
  local src
  src=$(fetch libarchive)
  cmake_configure "$src" -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
    -DENABLE_TEST=OFF -DENABLE_OPENSSL=OFF -DENABLE_CNG=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF \
    -DENABLE_LZO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_LibGCC=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_ICONV=OFF -DENABLE_ZLIB=ON \
    -DZLIB_LIBRARY="$(dep zlib)/lib/libz.a" -DZLIB_INCLUDE_DIR="$(dep zlib)/include"
  cmake --build "$work/build" -j "$jobs" --target archive_static >>"$log" 2>&1
  mkdir -p "$dest/lib" "$dest/include"
  cp "$work/build/libarchive/libarchive_static.a" "$dest/lib/libarchive.a"
  cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$dest/include/"
  pc libarchive "-DLIBARCHIVE_STATIC" "-L\${prefix}/lib -larchive -lz -lbcrypt -ladvapi32"
}

build_jpeg() {
  # With the SIMD code (assembled by nasm), as Debian builds it; a build without it fails.
  cmake_build "$(fetch libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DWITH_JAVA=OFF -DWITH_TURBOJPEG=ON
}

build_png() {
  cmake_build "$(fetch libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY="$(dep zlib)/lib/libz.a" -DZLIB_INCLUDE_DIR="$(dep zlib)/include"
}

build_gif() {
  # giflib has only a Makefile for Unix; the library is eight C files, -O2 as Debian's.
  local src f
  src=$(fetch giflib)
  mkdir -p "$work/build" "$dest/lib" "$dest/include"
  for f in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
    $host-gcc-posix -O2 -c "$src/$f.c" -o "$work/build/$f.o"
  done
  $host-ar rcs "$dest/lib/libgif.a" "$work/build"/*.o
  cp "$src/gif_lib.h" "$dest/include/"
  pc libgif "" "-L\${prefix}/lib -lgif"
}

build_tiff() {
  cmake_build "$(fetch tiff)" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
    -Dtiff-docs=OFF -Dcxx=OFF -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF \
    -Dlibdeflate=OFF -Djpeg=ON -Dold-jpeg=OFF -Dzlib=ON \
    -DZLIB_LIBRARY="$(dep zlib)/lib/libz.a" -DZLIB_INCLUDE_DIR="$(dep zlib)/include" \
    -DJPEG_LIBRARY="$(dep jpeg)/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$(dep jpeg)/include"
}

build_gtest() {
  cmake_build "$(fetch googletest)" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

build_libsodium() {
  # Autotools as Debian builds it (dh --with autoreconf: its source has no configure script),
  # with the optimisation of Debian's Linux build (-O2). Code that includes the headers of the
  # static library must define SODIUM_STATIC, or every function is declared as a DLL import;
  # randombytes needs advapi32.
  local src
  src=$(fetch libsodium)
  (cd "$src" && autoreconf -fi >>"$log" 2>&1)
  mkdir -p "$work/build"
  (cd "$work/build" &&
    "$src/configure" --host=$host CC=$host-gcc-posix CFLAGS=-O2 --prefix="$dest" \
      --enable-static --disable-shared >>"$log" 2>&1 &&
    make -j "$jobs" >>"$log" 2>&1 &&
    make install >>"$log" 2>&1)
  pc libsodium "-DSODIUM_STATIC" "-L\${prefix}/lib -lsodium -ladvapi32"
}


build_libdeflate() {
  # Debian's 1.14 builds with a Makefile for Unix only; the library is its C files and the CPU
  # feature checks, -O2 as Debian's.
  local src f
  src=$(fetch libdeflate)
  mkdir -p "$work/build" "$dest/lib" "$dest/include"
  for f in deflate_decompress utils deflate_compress adler32 zlib_decompress zlib_compress crc32 \
           gzip_decompress gzip_compress x86/cpu_features arm/cpu_features; do
    $host-gcc-posix -O2 -fomit-frame-pointer -std=c99 -I"$src" -D_ANSI_SOURCE -c "$src/lib/$f.c" \
      -o "$work/build/${f//\//_}.o" 2>>"$log"
  done
  $host-ar rcs "$dest/lib/libdeflate.a" "$work/build"/*.o
  cp "$src/libdeflate.h" "$dest/include/"
  pc libdeflate "" "-L\${prefix}/lib -ldeflate"
}

build_simdjson() {
  # One static library; its pkg-config file is installed with it.
  cmake_build "$(fetch simdjson)" -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON
}

main "$@"
