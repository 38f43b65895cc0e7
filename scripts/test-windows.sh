#!/usr/bin/env bash
# The Windows build: cross-compiles the filter, the kernel and display libraries, bmpf and the
# test program as 64-bit Windows binaries with Debian's mingw-w64 into build-win/, checks the
# filter's export and import tables, and runs the test suite with CTest under wine64.
#
# Installs what is missing (apt-get, only when absent): the cross compiler, wine, and the
# Windows zlib. Debian ships no Windows libpng, libimagequant or GoogleTest, so these are
# cross-built once into build-win/deps/: the first two from Debian's source packages (apt-get
# source), GoogleTest from the source in /usr/src/googletest. CLI11, nlohmann/json and stb's
# resize header are header-only: their Debian headers are copied into the same prefix, where the
# cross build's searches (confined to the mingw sysroot and that prefix) find them.
#
#   BMPF_WIN_BUILD_TYPE=Debug   build type of the cross build (default Release)
#   BMPF_WIN_TESTS=REGEX        run only the tests matching REGEX (quick local runs)
#   BMPF_WIN_TEST_EXCLUDE=REGEX leave the test sources matching REGEX out of the Windows test
#                               program (local runs while a file is mid-edit; empty in CI)
#   BMPF_SKIP_WINDOWS=1         read by scripts/test: skip this step (never skipped in CI)
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cd "$BMPF_ROOT"

TRIPLE=x86_64-w64-mingw32
BUILD="$BMPF_ROOT/build-win"
DEPS="$BUILD/deps"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

if [ "${CI:-}" = true ] && [ -n "${BMPF_WIN_TEST_EXCLUDE:-}${BMPF_WIN_TESTS:-}" ]; then
  echo "test-windows: BMPF_WIN_TEST_EXCLUDE and BMPF_WIN_TESTS are for local runs only" >&2
  exit 1
fi

t0=$(date +%s)
ensure_packages "${BMPF_BUILD_PACKAGES[@]}" g++-mingw-w64-x86-64-posix wine64 wine libz-mingw-w64-dev \
  dpkg-dev xz-utils
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
t1=$(date +%s)
echo "windows packages: $((t1 - t0)) s"

# deps_source PACKAGE: unpacks Debian's source of PACKAGE under $DEPS/src. apt runs with a
# private configuration: its own source list (deb-src entries for the Debian mirrors the machine
# installs from, deb.debian.org when it names none), package lists and cache under $DEPS/apt, so
# nothing in /etc/apt or /var/lib/apt changes and no deb-src line is needed there.
deps_source() {
  local package="$1" apt="$DEPS/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache" "$DEPS/src"
  if [ ! -s "$apt/sources.list" ]; then
    local suite uris signed=""
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    uris=$(apt-cache policy 2>/dev/null |
      sed -n "s|^ *[0-9]* \(https\{0,1\}://[^ ]*\) $suite/main [a-z0-9]* Packages\$|\1|p" | sort -u)
    [ -n "$uris" ] || uris=http://deb.debian.org/debian
    [ -r /usr/share/keyrings/debian-archive-keyring.gpg ] &&
      signed="[signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
    for uri in $uris; do echo "deb-src $signed$uri $suite main"; done >"$apt/sources.list"
  fi
  local opts=(-qq -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
  if [ ! -e "$apt/updated" ]; then
    apt-get -o DPkg::Lock::Timeout=600 "${opts[@]}" update
    touch "$apt/updated"
  fi
  (cd "$DEPS/src" && apt-get -o DPkg::Lock::Timeout=600 "${opts[@]}" source --download-only "$package")
  # Unpacked with Debian's patches (security fixes among them), as the Linux build's libraries
  # are; apt has checked the files against the signed index, so dpkg-source need not.
  local dsc
  dsc=$(ls "$DEPS/src/${package}"_*.dsc | head -n1)
  dpkg-source --no-check -x "$dsc" "$DEPS/src/$package" >/dev/null
}

# The host's PNG codec and quantizer, and GoogleTest, as static Windows libraries in
# $DEPS/prefix.
build_deps() {
  local prefix="$DEPS/prefix" zlib=/usr/$TRIPLE/lib/libz.a
  [ -e "$prefix/.done" ] && return 0
  rm -rf "$DEPS/src" "$prefix"
  deps_source libpng1.6
  deps_source libimagequant
  local common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$BMPF_ROOT/cmake/mingw-w64-x86_64.cmake"
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
  cmake -S "$DEPS/src/libpng1.6" -B "$DEPS/build-png" "${common[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
    -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR=/usr/$TRIPLE/include >/dev/null
  cmake --build "$DEPS/build-png" -j "$BMPF_JOBS" --target install >/dev/null
  # libimagequant is a handful of C files; its own build wants OpenMP and a shared library.
  local iq="$DEPS/src/libimagequant"
  mkdir -p "$DEPS/build-iq" "$prefix/lib/pkgconfig" "$prefix/include"
  cat >"$DEPS/build-iq/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(imagequant C)
add_library(imagequant STATIC $iq/libimagequant.c $iq/blur.c $iq/mediancut.c $iq/mempool.c
  $iq/nearest.c $iq/pam.c $iq/kmeans.c)
target_compile_options(imagequant PRIVATE -O3 -std=c99)
install(TARGETS imagequant ARCHIVE DESTINATION lib)
install(FILES $iq/libimagequant.h DESTINATION include)
EOF
  cmake -S "$DEPS/build-iq" -B "$DEPS/build-iq/out" "${common[@]}" >/dev/null
  cmake --build "$DEPS/build-iq/out" -j "$BMPF_JOBS" --target install >/dev/null
  local version
  version=$(sed -n 's/^#define LIQ_VERSION_STRING "\(.*\)"/\1/p' "$iq/libimagequant.h")
  cat >"$prefix/lib/pkgconfig/imagequant.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: imagequant
Description: Palette quantization library (static, Windows)
Version: ${version:-2}
Libs: -L\${libdir} -limagequant
Cflags: -I\${includedir}
EOF
  # GoogleTest from the source Debian's googletest package ships in /usr/src.
  cmake -S /usr/src/googletest -B "$DEPS/build-gtest" "${common[@]}" -DBUILD_GMOCK=ON \
    -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$DEPS/build-gtest" -j "$BMPF_JOBS" --target install >/dev/null
  touch "$prefix/.done"
}

# The header-only libraries bmpf uses, from the Debian packages the Linux build uses, copied
# afresh on every run so that they follow the installed packages.
stage_header_libraries() {
  local include="$DEPS/prefix/include"
  mkdir -p "$include"
  rm -rf "$include/CLI" "$include/nlohmann" "$include/stb"
  cp -r /usr/include/CLI /usr/include/nlohmann "$include/"
  mkdir -p "$include/stb"
  cp /usr/include/stb/stb_image_resize.h "$include/stb/"
}

build_deps
stage_header_libraries
t2=$(date +%s)
echo "windows dependencies: $((t2 - t1)) s"

# The cross build. pkg-config looks only at the Windows prefix.
PKG_CONFIG_LIBDIR="$DEPS/prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
  cmake -S "$BMPF_ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$BMPF_ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE="${BMPF_WIN_BUILD_TYPE:-Release}" -DBMPF_WIN_DEPS="$DEPS/prefix" \
  -DZLIB_LIBRARY=/usr/$TRIPLE/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$TRIPLE/include \
  -DBMPF_WIN_TEST_EXCLUDE="${BMPF_WIN_TEST_EXCLUDE:-}" -DBMPF_BENCH=OFF >/dev/null
PKG_CONFIG_LIBDIR="$DEPS/prefix/lib/pkgconfig" PKG_CONFIG_PATH="" cmake --build "$BUILD" -j "$BMPF_JOBS"
t3=$(date +%s)
echo "windows build: $((t3 - t2)) s"

for f in bmpfilter.dll zelcore.dll ZELVIEW.DLL bmpf.exe bmpf_tests.exe; do
  [ -f "$BUILD/bin/$f" ] || { echo "test-windows: $BUILD/bin/$f was not built" >&2; exit 1; }
done

# A fresh wine prefix for every run, in a temporary folder (never in HOME), and one wineserver
# kept running for the whole test run.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/bmpf-wine.XXXXXX")
export WINEPREFIX
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
export WINEDEBUG=-all,err+module
export WINEARCH=win64
cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# The server is started apart from this script's output, which it would otherwise hold open.
"$WINESERVER" -p </dev/null >/dev/null 2>&1
"$WINE" wineboot -i </dev/null >/dev/null 2>&1 || true
t4=$(date +%s)
echo "wine prefix: $((t4 - t3)) s"

ctest_args=(--test-dir "$BUILD" -j "$BMPF_JOBS" --output-on-failure)
[ -n "${BMPF_WIN_TESTS:-}" ] && ctest_args+=(-R "$BMPF_WIN_TESTS")
# Now and then (twice in some ten full runs here) a test process under wine ends within 0.02 s
# with a failure and no output at all, not even GoogleTest's first line; the same test then
# passes, and 1500 runs of it alone never failed. The failed tests run once more, alone and
# with wine's error messages on: a test that fails again fails the step, one that passes is
# named here so that the log shows it.
if ! ctest "${ctest_args[@]}"; then
  failed=$(sed 's/^[0-9]*:/  /' "$BUILD/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true)
  echo "test-windows: running the failed tests again:" >&2
  echo "$failed" >&2
  WINEDEBUG=err+all ctest --test-dir "$BUILD" --rerun-failed --output-on-failure
  echo "test-windows: the failed tests passed when run again (above)" >&2
fi
t5=$(date +%s)
echo "windows tests: $((t5 - t4)) s"
echo "windows total: $((t5 - t0)) s"
