#!/usr/bin/env bash
# Builds the Windows (x86_64-w64-mingw32) libraries the launcher links from
# Debian's source packages, into a cache outside the checkout:
#
#   tools/windows/build_deps.sh
#
#   $QOR_WINDOWS_DEPS_CACHE, default ${XDG_CACHE_HOME:-~/.cache}/qor-launcher/windows-deps/
#     <package>-<debian version>/   source, build folder, install prefix, .built stamp
#     host-headers-<versions>/      header-only libraries copied from the host's Debian packages
#     windows-deps.cmake            initial cache for the launcher's Windows build (written last)
#
# A package whose stamp exists is not built again, so only a new Debian
# version of a package rebuilds anything. Needs the deb-src entries that
# `./dev setup` writes. Builds run under `nice -n 15` with two jobs
# (QOR_DEPS_JOBS), since the machine is shared.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
HOST=x86_64-w64-mingw32
SYSROOT=/usr/$HOST
CACHE=${QOR_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qor-launcher/windows-deps}
JOBS=${QOR_DEPS_JOBS:-2}
NICE=(nice -n 15)
TOOLCHAIN=$ROOT/cmake/mingw-w64.cmake
ZLIB_A=$SYSROOT/lib/libz.a

say() { printf 'windows-deps: %s\n' "$*"; }

mkdir -p "$CACHE"
[ -f "$ZLIB_A" ] || { say "missing $ZLIB_A (libz-mingw-w64-dev; run ./dev setup)"; exit 1; }

# The version `apt-get source` would fetch, without fetching it.
source_version() {
  local dsc
  dsc=$(apt-get source --print-uris -qq "$1" 2>/dev/null | awk '{print $2}' | grep '\.dsc$' | head -1) || true
  [ -n "$dsc" ] || { say "no source package $1 (is the deb-src entry in place? run ./dev setup)"; return 1; }
  dsc=${dsc%.dsc}
  echo "${dsc#*_}"
}

# cmake_dep <src> <build> <prefix> [cmake args...]: one CMake project in the
# cross configuration, static, installed into its own prefix.
cmake_dep() {
  local src=$1 build=$2 prefix=$3
  shift 3
  "${NICE[@]}" cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DZLIB_LIBRARY="$ZLIB_A" -DZLIB_INCLUDE_DIR="$SYSROOT/include" "$@" >"$build.configure.log"
  "${NICE[@]}" cmake --build "$build" -j "$JOBS" >"$build.build.log"
  "${NICE[@]}" cmake --install "$build" >"$build.install.log"
}

build_openssl() {  # libcrypto only: curl uses Schannel for TLS
  local src=$1 build=$2 prefix=$3
  mkdir -p "$build"
  (
    cd "$build"
    "${NICE[@]}" env CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-ar RANLIB=$HOST-ranlib RC=$HOST-windres \
      perl "$src/Configure" mingw64 no-shared no-tests no-docs no-dso no-engine no-ui-console \
      --prefix="$prefix" --libdir=lib >"$build.configure.log"
    "${NICE[@]}" make -j "$JOBS" build_libs >"$build.build.log"
    "${NICE[@]}" make install_dev >"$build.install.log"
  )
}

build_curl() {
  cmake_dep "$@" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON
}

build_libzip() {
  cmake_dep "$@" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_libwebp() {
  cmake_dep "$@" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON
}

build_freetype() {
  cmake_dep "$@" -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
    -DFT_DISABLE_BROTLI=ON
}

build_googletest() { cmake_dep "$@" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON; }

build_fmtlib() { cmake_dep "$@" -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON; }

# Dear ImGui has no build system of its own: the launcher's CMake compiles
# the core, the FreeType rasteriser and the Win32 and Direct3D 11 back ends
# from this source folder.
build_imgui() {
  local src=$1 prefix=$3
  mkdir -p "$prefix"
  cp -a "$src"/. "$prefix/"
}

# build_package <package>: fetch, build and stamp one source package, unless
# its stamp for the current Debian version is there. Prints its prefix.
PREFIXES=()
build_package() {
  local pkg=$1 version dir
  version=$(source_version "$pkg")
  dir=$CACHE/$pkg-$version
  if [ -f "$dir/.built" ]; then
    say "$pkg $version (cached)"
  else
    say "$pkg $version: fetching and building (logs in $dir)"
    local started=$SECONDS
    rm -rf "$dir"
    mkdir -p "$dir/fetch"
    (cd "$dir/fetch" && apt-get source -qq "$pkg=$version" >"$dir/fetch.log" 2>&1) ||
      { say "apt-get source $pkg=$version failed:"; tail -n 20 "$dir/fetch.log" >&2; return 1; }
    local src
    src=$(find "$dir/fetch" -mindepth 1 -maxdepth 1 -type d | head -1)
    if ! "build_$pkg" "$src" "$dir/build" "$dir/prefix"; then
      say "$pkg failed; last lines of its logs:"
      tail -n 30 "$dir"/build.*.log >&2 2>/dev/null || true
      return 1
    fi
    rm -rf "$dir/build"  # the prefix is what the launcher uses; keep the cache small
    touch "$dir/.built"
    say "$pkg $version built in $((SECONDS - started)) s"
  fi
  PREFIXES+=("$dir/prefix")
}

# Header-only libraries from the host's own Debian packages, copied into a
# folder of their own so the cross build never sees /usr/include.
host_headers() {
  local key dir
  key=$(dpkg-query -W -f='${Version} ' libstb-dev libtomlplusplus-dev nlohmann-json3-dev | tr ' :~+' '__..')
  dir=$CACHE/host-headers-${key%_}
  if [ ! -f "$dir/.built" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/include" "$dir/lib/pkgconfig" "$dir/share/cmake"
    cp -a /usr/include/stb /usr/include/toml++ /usr/include/nlohmann "$dir/include/"
    cp -a /usr/share/cmake/nlohmann_json "$dir/share/cmake/"
    # toml++ header-only: Debian's own .pc names its compiled Linux library.
    cat >"$dir/lib/pkgconfig/tomlplusplus.pc" <<EOF
prefix=$dir
includedir=\${prefix}/include

Name: tomlplusplus
Description: TOML config file parser and serializer for C++ (header-only)
Version: $(dpkg-query -W -f='${Version}' libtomlplusplus-dev)
Cflags: -I\${includedir}
EOF
    touch "$dir/.built"
  fi
  PREFIXES+=("$dir")
}

started=$SECONDS
# Smallest first, so a broken setup shows early; OpenSSL takes longest.
for pkg in fmtlib libzip libwebp freetype googletest imgui curl openssl; do
  build_package "$pkg"
done
host_headers

imgui_prefix=""
for p in "${PREFIXES[@]}"; do case $p in */imgui-*) imgui_prefix=$p ;; esac; done
{
  echo "# Written by tools/windows/build_deps.sh: the Windows libraries of this build."
  printf 'set(QOR_WINDOWS_DEPS_PREFIX "%s" CACHE STRING "Install prefixes of the Windows libraries")\n' \
    "$(IFS=';'; echo "${PREFIXES[*]}")"
  printf 'set(QOR_IMGUI_SOURCE_DIR "%s" CACHE PATH "Dear ImGui sources")\n' "$imgui_prefix"
  printf 'set(ZLIB_LIBRARY "%s" CACHE FILEPATH "")\n' "$ZLIB_A"
  printf 'set(ZLIB_INCLUDE_DIR "%s" CACHE PATH "")\n' "$SYSROOT/include"
} >"$CACHE/windows-deps.cmake.tmp"
mv "$CACHE/windows-deps.cmake.tmp" "$CACHE/windows-deps.cmake"
say "ready in $((SECONDS - started)) s: $CACHE"
