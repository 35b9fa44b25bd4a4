# Shared by the scripts: paths, Wine's environment and the build helper.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
export WINEDEBUG=-all
export LANG=C.UTF-8 LC_ALL=C.UTF-8
JOBS="$(nproc)"

# Keeps one wineserver alive so that each Wine process starts fast.
start_wine() {
  wineserver -p >/dev/null 2>&1 || true
  if [ ! -f "${WINEPREFIX:-$HOME/.wine}/system.reg" ]; then
    echo "wine: creating the prefix (first run only)"
    wineboot -i >/dev/null 2>&1 || true
  fi
}

# configure_and_build <build type> [extra cmake args...]
configure_and_build() {
  local type="$1"; shift
  local werror=OFF
  if [ "${CI:-}" = "true" ]; then werror=ON; fi
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
        -DTAVRO_WERROR="$werror" "$@" >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS"
}
