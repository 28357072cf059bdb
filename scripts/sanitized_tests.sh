#!/usr/bin/env bash
# Builds both modules with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize and runs the whole test suite against that build.
#
# The interpreter is not instrumented, so every process of the run preloads the
# sanitizer runtime and the interpreter allocates through malloc, where the
# runtime sees each object. Reports go to log files, so one raised in any child
# process (a test's subprocess, a tool it starts) is seen too: any report, or
# any failing test, fails the run.
#
# Tests labelled no_sanitizer (see tests/CMakeLists.txt) are left out: they drive
# programs that cannot run with the runtime preloaded.
#
# Arguments go to ctest (e.g. -R test_fuzz_settings). Environment:
#   PYTHON / VELMORA_PYTHON   the interpreter to build for (default as scripts/common.sh)
#   VELMORA_SANITIZE_DIR      build folder (default build-sanitize)
#   VELMORA_ASAN_OPTIONS      extra AddressSanitizer options, e.g.
#                             fast_unwind_on_malloc=0 for full leak stacks
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(realpath -m "${VELMORA_SANITIZE_DIR:-$ROOT/build-sanitize}")

# shellcheck source=common.sh
source "$ROOT/scripts/common.sh"
[ -n "${PYTHON:-}" ] || velmora_find_python

# The runtimes that match the compiler the build uses.
CXX_FOR_RUNTIME=${CXX:-g++}
ASAN_RT=$("$CXX_FOR_RUNTIME" -print-file-name=libasan.so)
UBSAN_RT=$("$CXX_FOR_RUNTIME" -print-file-name=libubsan.so)
for rt in "$ASAN_RT" "$UBSAN_RT"; do
  if [ ! -e "$rt" ]; then
    echo "Sanitizer runtime not found ($rt): install the compiler's libasan and libubsan." >&2
    exit 1
  fi
done

mkdir -p "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DPython_EXECUTABLE="$PYTHON" -DVELMORA_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$BUILD/configure.log" 2>&1 || { cat "$BUILD/configure.log"; exit 1; }
cmake --build "$BUILD" -j "${VELMORA_JOBS:-$(nproc)}"

LOGS=$BUILD/sanitizer-logs
rm -rf "$LOGS"
mkdir -p "$LOGS"

# Leak checking is for the interpreter only, in its last atexit handler (see
# scripts/lsan_exit_check.py); other programs a test starts are not ours.
OPTIONS_DIR=$BUILD/sanitizer-options
mkdir -p "$OPTIONS_DIR"
printf 'detect_leaks=1\nleak_check_at_exit=0\n' >"$OPTIONS_DIR/$(basename "$(readlink -f "$PYTHON")").options"
USER_BASE=$BUILD/sanitizer-userbase
USER_SITE=$(PYTHONUSERBASE="$USER_BASE" "$PYTHON" -c 'import site; print(site.getusersitepackages())')
mkdir -p "$USER_SITE"
cp "$ROOT/scripts/lsan_exit_check.py" "$USER_SITE/usercustomize.py"

# Every report is fatal and lands in $LOGS. allocator_may_return_null lets a
# huge allocation fail as the interpreter's MemoryError, as it does unsanitized.
ASAN_BASE="detect_leaks=0:include_if_exists=$OPTIONS_DIR/%b.options:log_path=$LOGS/asan"
ASAN_BASE="$ASAN_BASE:halt_on_error=1:allocator_may_return_null=1:check_initialization_order=1"
ASAN_BASE="$ASAN_BASE:detect_stack_use_after_return=1:strict_init_order=1"
if [ -n "${VELMORA_ASAN_OPTIONS:-}" ]; then
  ASAN_BASE="$ASAN_BASE:$VELMORA_ASAN_OPTIONS"
fi

status=0
env LD_PRELOAD="$ASAN_RT $UBSAN_RT" \
    PYTHONMALLOC=malloc \
    PYTHONUSERBASE="$USER_BASE" \
    VELMORA_SANITIZED=1 \
    ASAN_OPTIONS="$ASAN_BASE" \
    LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1:log_path=$LOGS/ubsan" \
  ctest --test-dir "$BUILD" --output-on-failure -j "${VELMORA_JOBS:-$(nproc)}" -LE no_sanitizer "$@" || status=$?

reports=$(find "$LOGS" -type f | sort)
if [ -n "$reports" ]; then
  echo "Sanitizer reports:" >&2
  for report in $reports; do
    echo "==== $report" >&2
    cat "$report" >&2
  done
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "Sanitizer run: all tests passed, no sanitizer report."
fi
exit "$status"
