# Shared set-up for scripts/test, scripts/demo and scripts/bench: installs the Debian packages
# the build needs when they are missing (apt-get, only when absent), and configures and builds
# the Release tree in build/.
set -euo pipefail

BMPF_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BMPF_JOBS="${BMPF_JOBS:-$(nproc)}"

# ensure_packages PKG...: installs those of the packages that are not installed yet.
ensure_packages() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
      --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

BMPF_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev
  libbenchmark-dev libpng-dev libdeflate-dev libimagequant-dev libcli11-dev nlohmann-json3-dev libstb-dev
  python3)
# The Python module's tests (scripts/test-python.sh): Debian's numpy, Pillow, pytest, dask, venv,
# pip and mypy (the typing check).
BMPF_PYTHON_PACKAGES=(python3-numpy python3-pil python3-pytest python3-dask python3-distributed python3-venv
  python3-pip mypy)

# The page and the JavaScript package (scripts/web, scripts/test-web.sh): Debian's emscripten
# (with the acorn it needs), the chromium the browser tests drive, Pillow, which checks the icons
# the page makes, ImageMagick, which writes the PNG kinds its reader is tested on, and the stb
# headers of the resampler. Node.js and npm are the machine's own when it has them (a Node.js
# that brings its own npm conflicts with Debian's npm package); Debian's otherwise.
BMPF_WEB_PACKAGES=(emscripten node-acorn chromium python3 python3-pil imagemagick libstb-dev)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  BMPF_WEB_PACKAGES+=(nodejs npm)
fi

# The Release tree in build/, with the tests and benchmarks unless the arguments say otherwise
# (they are set every time, so that a tree configured without them gets them back).
build_release() {
  cmake -S "$BMPF_ROOT" -B "$BMPF_ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBMPF_TESTS=ON -DBMPF_BENCH=ON "$@" >/dev/null
  cmake --build "$BMPF_ROOT/build" -j "$BMPF_JOBS"
}
