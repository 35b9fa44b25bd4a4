# Shared by the scripts: paths, Wine's environment and the build helper.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
export WINEDEBUG=-all
export LANG=C.UTF-8 LC_ALL=C.UTF-8
JOBS="$(nproc)"

# Keeps one wineserver alive while the programs run (and 30 s after), so that
# each Wine process starts fast. The server and Wine's own services start here
# with no descriptors of ours: a pipe reading our output ends with the script.
start_wine() {
  if [ ! -f "${WINEPREFIX:-$HOME/.wine}/system.reg" ]; then
    echo "wine: creating the prefix (first run only)"
    wineboot -i </dev/null >/dev/null 2>&1 || true
  fi
  wineserver -p30 </dev/null >/dev/null 2>&1 || true
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

# configure_and_build <build type> [extra cmake args...]
# Builds every target, or only those named in $BUILD_TARGETS (and what they
# depend on).
configure_and_build() {
  local type="$1"; shift
  local werror=OFF
  if [ "${CI:-}" = "true" ]; then werror=ON; fi
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
        -DTAVRO_WERROR="$werror" "$@" >/dev/null
  local targets=()
  if [ -n "${BUILD_TARGETS:-}" ]; then
    read -r -a targets <<<"$BUILD_TARGETS"
    targets=(--target "${targets[@]}")
  fi
  cmake --build "$BUILD_DIR" -j "$JOBS" "${targets[@]}"
}
