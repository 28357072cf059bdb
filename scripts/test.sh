#!/usr/bin/env bash
# Builds the modules and runs every test.
set -euo pipefail
source "$(dirname "$0")/common.sh"
velmora_find_python
velmora_build_deps
# The odds page: the engine compiled to WebAssembly, and its chart library.
velmora_page_deps
# The dialog test types into a real window; the graph and histogram use gnuplot;
# the page test drives Debian's chromium; the encoding tests make cp1252 and
# Latin-1 locales from the charmaps in locales; the read-only tests run root
# without its override through setpriv (util-linux).
velmora_apt_install xvfb xdotool gnuplot-nox chromium locales util-linux
command -v npm >/dev/null 2>&1 || velmora_apt_install nodejs npm
[ -d "$VELMORA_ROOT/tests/browser/node_modules/playwright-core" ] \
  || (cd "$VELMORA_ROOT/tests/browser" && npm install --no-audit --no-fund --loglevel=error)
velmora_build "$VELMORA_ROOT/build"
ctest --test-dir "$VELMORA_ROOT/build" --output-on-failure -j "${VELMORA_JOBS:-$(nproc)}"
# The same suite again against an AddressSanitizer and UndefinedBehaviorSanitizer
# build: any report fails the run.
PYTHON="$PYTHON" bash "$VELMORA_ROOT/scripts/sanitized_tests.sh"
# Both modules cross-built for Windows x64, with their exports and imports checked.
bash "$VELMORA_ROOT/scripts/cross_windows.sh"
# The same sources built with clang, whose warnings GCC's set does not all
# give (sign conversions, shadowed names), into a build folder of its own;
# any warning fails the run. Building is the check: the tests ran above.
velmora_apt_install clang
velmora_build "$VELMORA_ROOT/build-clang" -DCMAKE_CXX_COMPILER=clang++
