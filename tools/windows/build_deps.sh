#!/usr/bin/env bash
# Builds the Windows (x86_64-w64-mingw32) libraries the launcher links from
# Debian's source packages, into a cache outside the checkout:
#
#   tools/windows/build_deps.sh
#
#   $QOR_WINDOWS_DEPS_CACHE, default ${XDG_CACHE_HOME:-~/.cache}/qor-launcher/windows-deps/
#     <package>-<debian version>-<recipe>/  source, build folder, install prefix, .built stamp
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

# The versions of a source package the deb-src entries offer, newest first.
source_versions() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u | sort -rV
}

# cmake_dep <src> <build> <prefix> [cmake args...]: one CMake project in the
# cross configuration, static, installed into its own prefix.
# Steps are chained: a caller testing the result turns `set -e` off.
cmake_dep() {
  local src=$1 build=$2 prefix=$3
  shift 3
  "${NICE[@]}" cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DZLIB_LIBRARY="$ZLIB_A" -DZLIB_INCLUDE_DIR="$SYSROOT/include" --no-warn-unused-cli -Wno-dev "$@" \
    >"$build.configure.log" 2>&1 &&
    "${NICE[@]}" cmake --build "$build" -j "$JOBS" >"$build.build.log" 2>&1 &&
    "${NICE[@]}" cmake --install "$build" >"$build.install.log" 2>&1
}

# libcrypto only: curl uses Schannel for TLS, and the launcher needs the
# digests, AES-GCM, Ed25519 and BLAKE2b. Algorithms nothing here uses are left
# out, which takes a good share off the longest library build. The
# configuration folder compiled in is the usual Windows one, which only
# administrators can write, rather than a path of this machine.
build_openssl() {
  local src=$1 build=$2 prefix=$3
  local left_out=(no-shared no-tests no-dso no-engine no-ui-console no-legacy no-aria no-bf no-camellia no-cast
    no-des no-dsa no-idea no-md4 no-mdc2 no-ocb no-rc2 no-rc4 no-rmd160 no-seed no-siphash no-sm2 no-sm3 no-sm4
    no-srp no-whirlpool no-ts no-ct no-cms no-ocsp no-comp no-srtp no-dtls no-psk no-nextprotoneg)
  mkdir -p "$build" "$prefix/lib" "$prefix/include/openssl" &&
    (cd "$build" &&
      "${NICE[@]}" env CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-ar RANLIB=$HOST-ranlib RC=$HOST-windres \
        perl "$src/Configure" mingw64 "${left_out[@]}" \
        --prefix="$prefix" --libdir=lib --openssldir="C:/Program Files/Common Files/SSL" \
        >"$build.configure.log" 2>&1 &&
      "${NICE[@]}" make -j "$JOBS" build_generated >"$build.build.log" 2>&1 &&
      "${NICE[@]}" make -j "$JOBS" libcrypto.a >>"$build.build.log" 2>&1 &&
      # The headers (the generated ones live in the build folder) and the library.
      cp "$src"/include/openssl/*.h "$prefix/include/openssl/" &&
      cp include/openssl/*.h "$prefix/include/openssl/" &&
      cp libcrypto.a "$prefix/lib/" >"$build.install.log" 2>&1)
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

# zstd's library alone (delta patches), static, without its threads: the
# launcher only decodes.
build_libzstd() {
  local src=$1
  shift
  cmake_dep "$src/build/cmake" "$@" -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF
}

build_fmtlib() { cmake_dep "$@" -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON; }

# Dear ImGui has no build system of its own: the launcher's CMake compiles
# the core, the FreeType rasteriser and the Win32 and Direct3D 11 back ends
# from this source folder.
build_imgui() {
  local src=$1 prefix=$3
  mkdir -p "$prefix"
  cp -a "$src"/. "$prefix/"
}

# build_package <package>: the newest version of the source package that is
# already built, or that can be fetched (a mirror may list a version whose
# files it no longer serves); fetched, built and stamped when needed. The
# install prefix it settled on goes to $CACHE/.prefix-<package>, since
# packages build side by side in subshells.
PREFIXES=()
build_package() {
  local pkg=$1 version dir versions recipe
  versions=$(source_versions "$pkg")
  # A changed build recipe builds afresh, as a new version does.
  recipe=$(declare -f "build_$pkg" cmake_dep | md5sum | cut -c1-8)
  [ -n "$versions" ] || { say "no source package $pkg (is the deb-src entry in place? run ./dev setup)"; return 1; }
  for version in $versions; do
    dir=$CACHE/$pkg-$version-$recipe
    if [ -f "$dir/.built" ]; then
      say "$pkg $version (cached)"
      echo "$dir/prefix" >"$CACHE/.prefix-$pkg"
      return 0
    fi
    # A version the mirror lists but does not serve is asked for once, not
    # on every run (delete the stamp to ask again).
    if [ -f "$CACHE/$pkg-$version.unavailable" ]; then continue; fi
    rm -rf "$dir"
    mkdir -p "$dir/fetch"
    if ! (cd "$dir/fetch" && apt-get source -qq "$pkg=$version" >"$dir/fetch.log" 2>&1); then
      say "$pkg $version cannot be fetched ($(grep -m1 '^E:' "$dir/fetch.log" || echo 'see fetch.log')); trying an older one"
      grep -m1 '^E:' "$dir/fetch.log" >"$CACHE/$pkg-$version.unavailable" 2>/dev/null ||
        : >"$CACHE/$pkg-$version.unavailable"
      rm -rf "$dir"
      continue
    fi
    say "$pkg $version: building (logs in $dir)"
    local started=$SECONDS src
    src=$(find "$dir/fetch" -mindepth 1 -maxdepth 1 -type d | head -1)
    if ! "build_$pkg" "$src" "$dir/build" "$dir/prefix"; then
      say "$pkg failed; last lines of its logs:"
      tail -n 30 "$dir"/build.*.log >&2 2>/dev/null || true
      return 1
    fi
    rm -rf "$dir/build" "$dir/fetch"  # the prefix is what the launcher uses; keep the cache small
    touch "$dir/.built"
    say "$pkg $version built in $((SECONDS - started)) s"
    echo "$dir/prefix" >"$CACHE/.prefix-$pkg"
    return 0
  done
  say "no version of $pkg could be fetched"
  return 1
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
# Two packages build side by side: much of a library build is a configure
# step that keeps one core busy. The two longest start first.
PACKAGES=(openssl curl libwebp freetype libzip googletest fmtlib imgui libzstd)
SIDE_BY_SIDE=${QOR_DEPS_SIDE_BY_SIDE:-2}
rm -f "$CACHE"/.prefix-*
failed=0 running=0
for pkg in "${PACKAGES[@]}"; do
  if [ "$running" -ge "$SIDE_BY_SIDE" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  build_package "$pkg" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ $failed = 0 ] || { say "a library failed to build (its log is shown above)"; exit 1; }
for pkg in "${PACKAGES[@]}"; do
  PREFIXES+=("$(cat "$CACHE/.prefix-$pkg")")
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
# Rewritten only when it changes, so a build folder configured from it stays current.
if cmp -s "$CACHE/windows-deps.cmake.tmp" "$CACHE/windows-deps.cmake"; then
  rm "$CACHE/windows-deps.cmake.tmp"
else
  mv "$CACHE/windows-deps.cmake.tmp" "$CACHE/windows-deps.cmake"
fi
say "ready in $((SECONDS - started)) s: $CACHE"
