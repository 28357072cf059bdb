# Shared by the scripts: finds the interpreter and installs what is missing.
# Sourced, not run.

VELMORA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The interpreter the modules are built for: VELMORA_PYTHON when set, else
# CPython 3.12 (pyenv's 3.12.1 where pyenv has it, else python3.12 on PATH).
velmora_find_python() {
  if [ -n "${VELMORA_PYTHON:-}" ]; then
    PYTHON=$(command -v "$VELMORA_PYTHON" || true)
  elif command -v pyenv >/dev/null 2>&1 && pyenv prefix 3.12.1 >/dev/null 2>&1; then
    PYTHON="$(pyenv prefix 3.12.1)/bin/python3.12"
  else
    PYTHON=$(command -v python3.12 || true)
  fi
  if [ -z "$PYTHON" ] || ! "$PYTHON" -c 'import sys' >/dev/null 2>&1; then
    echo "No CPython 3.12 found: set VELMORA_PYTHON to the interpreter to build for." >&2
    exit 1
  fi
  PYTHON=$("$PYTHON" -c 'import sys; print(sys.executable)')
  export PYTHON
}

# Installs the Debian packages of "$@" that are not installed yet.
velmora_apt_install() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What building the modules needs.
velmora_build_deps() {
  velmora_apt_install cmake ninja-build g++ pybind11-dev
}

# What building the odds page (build/page) needs: Debian's emscripten, which
# ships its system libraries prebuilt, and Chart.js, vendored into the page.
velmora_page_deps() {
  velmora_apt_install emscripten libjs-chart.js
}

# Configures and builds into build dir $1, with further CMake arguments. The
# scripts build and test with VELMORA_JOBS parallel jobs, all cores if unset.
velmora_build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  cmake -S "$VELMORA_ROOT" -B "$dir" -G Ninja -DPython_EXECUTABLE="$PYTHON" "$@" >"$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log"; exit 1; }
  cmake --build "$dir" -j "${VELMORA_JOBS:-$(nproc)}"
}
