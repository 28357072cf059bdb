#!/usr/bin/env bash
# Cross-builds both modules for 64-bit Windows CPython 3.12 with MinGW-w64 into
# build-windows/modules, builds them a second time with <windows.h> included
# first in every source, and checks what each .pyd exports and imports.
# Any failure fails the run.
set -euo pipefail
source "$(dirname "$0")/common.sh"
velmora_find_python
velmora_build_deps
velmora_apt_install g++-mingw-w64-x86-64 xz-utils

TRIPLET=x86_64-w64-mingw32
OUT="$VELMORA_ROOT/build-windows"
CROSS="$OUT/cross-python"
mkdir -p "$CROSS"
started=$(date +%s)

fail() {
  trap - ERR
  echo "cross_windows: FAILED: $*" >&2
  exit 1
}
trap 'echo "cross_windows: FAILED: command at line $LINENO of $0 exited with $?" >&2' ERR
step() { echo "== $*"; }

read -r PY_INCLUDE PY_TAG < <("$PYTHON" -c '
import sys, sysconfig
print(sysconfig.get_paths()["include"], "%d%d" % sys.version_info[:2])')
[ "$PY_TAG" = 312 ] || fail "the modules are built for CPython 3.12, $PYTHON is $PY_TAG"
[ -f "$PY_INCLUDE/Python.h" ] || fail "no Python.h in $PY_INCLUDE"
PY_DLL="python$PY_TAG.dll"
SUFFIX=".cp$PY_TAG-win_amd64.pyd"

# --- Windows pyconfig.h ------------------------------------------------------
# Only pyconfig.h differs between the platforms' include folders. Windows'
# comes from CPython's source as Debian ships it (python3.11: what an extension
# build takes from it, the type sizes, MS_WIN64 and the DLL import rules, is the
# same in 3.12). It is fetched once per build-windows and never kept elsewhere.
PC_PYCONFIG="$CROSS/PC/pyconfig.h"

# apt with a sources list and package lists of its own, in build-windows: a
# deb-src entry for every enabled deb entry of Debian's deb822 sources file,
# with the same archives, suites, components and keys. The machine's sources,
# lists and caches are never touched, so apt works there as before, whatever
# becomes of this run; the private state goes when the fetch ends.
APT_OWN="$CROSS/apt"
apt_own() {
  local tool=$1
  shift
  "$tool" -o Dir::Etc::SourceList="$APT_OWN/sources.list" -o Dir::Etc::SourceParts="$APT_OWN/sources.list.d" \
    -o Dir::State::Lists="$APT_OWN/lists" \
    -o Dir::Cache="$APT_OWN/cache" -o APT::Sandbox::User="$(id -un)" "$@"
}

own_deb_src() {
  local sources=/etc/apt/sources.list.d/debian.sources
  [ -f "$sources" ] || fail "no $sources to derive a deb-src entry from"
  rm -rf "$APT_OWN"
  mkdir -p "$APT_OWN/sources.list.d" "$APT_OWN/lists/partial" "$APT_OWN/cache/archives/partial"
  : >"$APT_OWN/sources.list"
  awk '
    BEGIN { RS = ""; FS = "\n" }
    {
      types = ""
      for (i = 1; i <= NF; i++) if ($i ~ /^Types:/) types = $i
      if (types ~ /[ :]deb( |$)/ && $0 !~ /(^|\n)Enabled: *no/) {
        for (i = 1; i <= NF; i++) print ($i ~ /^Types:/ ? "Types: deb-src" : $i)
        print ""
      }
    }' "$sources" >"$APT_OWN/sources.list.d/deb-src.sources"
  [ -s "$APT_OWN/sources.list.d/deb-src.sources" ] || fail "no enabled deb entry in $sources"
  apt_own apt-get update -qq
}

fetch_pc_pyconfig() {
  local work="$CROSS/source-fetch"
  rm -rf "$work"
  mkdir -p "$work"
  # shellcheck disable=SC2064  # the paths as they are now
  trap "rm -rf '$APT_OWN' '$work'" EXIT
  own_deb_src
  # The security archive may list a version it no longer holds: try each one,
  # newest first. Only the upstream tarball is needed.
  local versions version got=""
  versions=$(apt_own apt-cache showsrc python3.11 | sed -n 's/^Version: //p' | sort -r -V -u)
  [ -n "$versions" ] || fail "apt knows no source package python3.11"
  for version in $versions; do
    if (cd "$work" && apt_own apt-get source --download-only -qq "python3.11=$version" >"$work/apt.log" 2>&1); then
      got=$version
      break
    fi
  done
  [ -n "$got" ] || { cat "$work/apt.log" >&2; fail "could not fetch the python3.11 source package"; }
  local tarball
  tarball=$(ls "$work"/python3.11_*.orig.tar.* | head -n 1)
  tar -xf "$tarball" -C "$work" --wildcards '*/PC/pyconfig.h'
  mkdir -p "$CROSS/PC"
  mv "$work"/*/PC/pyconfig.h "$PC_PYCONFIG"
  echo "python3.11 $got" >"$CROSS/PC/fetched-from"
  rm -rf "$work" "$APT_OWN"
  trap - EXIT
}

step "Windows pyconfig.h"
if [ -f "$PC_PYCONFIG" ]; then
  echo "cached: $PC_PYCONFIG ($(cat "$CROSS/PC/fetched-from"))"
else
  fetch_pc_pyconfig
  echo "fetched: $PC_PYCONFIG ($(cat "$CROSS/PC/fetched-from"))"
fi
# What this script relies on in it: GCC is not told MS_WIN64 by it (the build
# defines it), and the core is a DLL whose API is imported.
grep -q '^#define HAVE_DECLSPEC_DLL' "$PC_PYCONFIG" || fail "$PC_PYCONFIG does not declare DLL imports"
grep -q 'define Py_ENABLE_SHARED 1' "$PC_PYCONFIG" || fail "$PC_PYCONFIG has no Py_ENABLE_SHARED"

# The interpreter's include folder with Windows' pyconfig.h in place of its own:
# Python.h includes "pyconfig.h" from its own folder first, so a folder searched
# earlier would not do. Copied with the timestamps kept, so reruns rebuild nothing.
PY_WIN_INCLUDE="$CROSS/include"
if [ ! -f "$CROSS/include.from" ] || [ "$(cat "$CROSS/include.from")" != "$PY_INCLUDE" ] \
   || [ "$PC_PYCONFIG" -nt "$PY_WIN_INCLUDE/pyconfig.h" ]; then
  rm -rf "$PY_WIN_INCLUDE"
  cp -a "$PY_INCLUDE" "$PY_WIN_INCLUDE"
  cp -p "$PC_PYCONFIG" "$PY_WIN_INCLUDE/pyconfig.h"
  echo "$PY_INCLUDE" >"$CROSS/include.from"
fi

# The header set must configure an extension as CPython's own Windows build
# does: LLP64 sizes, and an interpreter in a DLL whose API is imported. MS_WIN64
# is defined by the build (CMakeLists.txt) as here.
step "Header configuration"
cat >"$CROSS/probe.cpp" <<'PROBE'
#include <Python.h>
#include <cstddef>
#if !defined(MS_WINDOWS) || !defined(MS_WIN64) || !defined(Py_ENABLE_SHARED) || defined(Py_NO_ENABLE_SHARED)
#error "not configured as a 64-bit Windows interpreter in a DLL"
#endif
static_assert(sizeof(void*) == 8 && SIZEOF_VOID_P == 8, "pointer size");
static_assert(sizeof(long) == 4 && SIZEOF_LONG == 4, "long is 32 bits on Windows");
static_assert(sizeof(Py_ssize_t) == 8 && sizeof(Py_ssize_t) == sizeof(std::size_t), "Py_ssize_t");
static_assert(SIZEOF_SIZE_T == sizeof(std::size_t) && SIZEOF_WCHAR_T == sizeof(wchar_t), "size_t, wchar_t");
PROBE
$TRIPLET-g++-posix -std=c++17 -fsyntax-only -Wall -Wextra -Wconversion -Werror -DMS_WIN64 \
  -isystem "$PY_WIN_INCLUDE" "$CROSS/probe.cpp" || fail "the Windows headers are not configured as expected"
echo "MS_WIN64, Py_ENABLE_SHARED, LLP64 sizes: as CPython's Windows build"

# pybind11's headers alone: /usr/include as a whole would put the build
# machine's C library in front of MinGW's.
PYBIND11_INCLUDE="$CROSS/pybind11-include"
[ -d /usr/include/pybind11 ] || fail "no /usr/include/pybind11"
mkdir -p "$PYBIND11_INCLUDE"
ln -sfn /usr/include/pybind11 "$PYBIND11_INCLUDE/pybind11"

# --- Import library ----------------------------------------------------------
# Made from the headers' declarations, since the DLL itself is not here.
step "Import library for $PY_DLL"
DECLARED="$CROSS/declared-names.txt"
"$PYTHON" "$VELMORA_ROOT/scripts/pyapi_names.py" "$PY_INCLUDE" >"$DECLARED"
"$PYTHON" "$VELMORA_ROOT/scripts/pyapi_names.py" "$PY_INCLUDE" --def "$PY_DLL" >"$CROSS/python.def.new"
IMPORT_LIB="$CROSS/libpython$PY_TAG.dll.a"
if ! cmp -s "$CROSS/python.def.new" "$CROSS/python$PY_TAG.def" || [ ! -f "$IMPORT_LIB" ]; then
  mv "$CROSS/python.def.new" "$CROSS/python$PY_TAG.def"
  $TRIPLET-dlltool --input-def "$CROSS/python$PY_TAG.def" --dllname "$PY_DLL" --output-lib "$IMPORT_LIB"
else
  rm -f "$CROSS/python.def.new"
fi
echo "$(wc -l <"$DECLARED") names declared with PyAPI_FUNC/PyAPI_DATA -> $IMPORT_LIB"

# --- Builds ------------------------------------------------------------------
cross_build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  cmake -S "$VELMORA_ROOT" -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$VELMORA_ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DVELMORA_CROSS_PYTHON_INCLUDE="$PY_WIN_INCLUDE" \
    -DVELMORA_CROSS_PYTHON_LIBRARY="$IMPORT_LIB" \
    -DVELMORA_CROSS_MODULE_SUFFIX="$SUFFIX" \
    -DVELMORA_CROSS_PYBIND11_INCLUDE="$PYBIND11_INCLUDE" \
    "$@" >"$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log" >&2; fail "configuring $dir"; }
  cmake --build "$dir" -j "${VELMORA_JOBS:-$(nproc)}" >"$dir/build.log" 2>&1 \
    || { cat "$dir/build.log" >&2; fail "building $dir (log: $dir/build.log)"; }
  echo "$(grep -c 'Building CXX' "$dir/build.log" || true) sources compiled, warning-free"
}

step "Cross build -> $OUT/modules"
cross_build "$OUT"
# <windows.h> defines far and near as nothing, ERROR, DELETE, IN, OUT and many
# more: our code must survive it without any macro to tame it.
step "Cross build with <windows.h> included first -> $OUT/with-windows-h"
cross_build "$OUT/with-windows-h" -DCMAKE_CXX_FLAGS="-include windows.h"
# MSVC's <windows.h> also defines min and max as function-like macros, which
# MinGW's defines for C only, so the pass above cannot see them break a call:
# every call of a min or max is written parenthesised, (std::min)(a, b).
unguarded=$(grep -nE '(std::|numeric_limits<[^>]*>::)(min|max)[[:space:]]*\(' \
  "$VELMORA_ROOT"/{common,strategy,installer,odds}/*.{cpp,hpp} 2>/dev/null || true)
[ -z "$unguarded" ] || { echo "$unguarded" >&2; fail "a min or max call that MSVC's <windows.h> macros would break"; }
echo "no min or max call that MSVC's <windows.h> macros would break"

# --- Checks ------------------------------------------------------------------
# What a module may import besides the interpreter: the system's own DLLs.
system_dll() {
  case "${1,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) return 0 ;;
    *) return 1 ;;
  esac
}

step "Checks"
problems=0
problem() {
  echo "  PROBLEM: $*" >&2
  problems=$((problems + 1))
}
for module in Velmora Add_strategy_Velmora; do
  [ -f "$OUT/modules/$module$SUFFIX" ] || problem "$OUT/modules/$module$SUFFIX was not built"
done
for pyd in "$OUT"/modules/*"$SUFFIX"; do
  [ -f "$pyd" ] || continue
  module=$(basename "$pyd" "$SUFFIX")
  dump=$($TRIPLET-objdump -p "$pyd")
  grep -q '^Magic.*20b' <<<"$dump" || problem "$module: not a PE32+ (x64) image"

  # Exports: the names listed in the export table's name pointer table.
  exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                 on && /^[ \t]*\[ *[0-9]+\]/ { print $NF; next }
                 on { on = 0 }' <<<"$dump")
  [ "$exports" = "PyInit_$module" ] || problem "$module exports [$(echo $exports)], not just PyInit_$module"

  # Imports: each DLL, and the names taken from the interpreter's.
  dlls=$(sed -n 's/^[ \t]*DLL Name: //p' <<<"$dump")
  for dll in $dlls; do
    [ "${dll,,}" = "${PY_DLL,,}" ] || system_dll "$dll" || problem "$module imports $dll"
  done
  grep -qix "$PY_DLL" <<<"$dlls" || problem "$module does not import $PY_DLL"
  py_names=$(awk -v dll="$PY_DLL" '
    /^[ \t]*DLL Name: / { on = (tolower($3) == tolower(dll)); next }
    on && /^[ \t]*[0-9a-f]+[ \t]+[0-9]+[ \t]+[^ \t]+/ { print $3; next }
    on && NF == 0 { on = 0 }' <<<"$dump" | LC_ALL=C sort -u)
  [ -n "$py_names" ] || problem "$module: no names found imported from $PY_DLL"
  undeclared=$(LC_ALL=C comm -23 <(echo "$py_names") "$DECLARED")
  [ -z "$undeclared" ] || problem "$module imports names no header declares: $(echo $undeclared)"

  printf '  %-22s %7d bytes  exports: %s\n' "$module$SUFFIX" "$(stat -c %s "$pyd")" "$(echo $exports)"
  printf '  %-22s imports: %s (%d interpreter names)\n' "" "$(echo $dlls)" "$(grep -c . <<<"$py_names")"
done
[ "$problems" -eq 0 ] || fail "$problems problem(s) with the Windows modules"
echo "cross_windows: OK: $(ls "$OUT"/modules/*"$SUFFIX" | wc -l) modules built for Windows x64 (also with <windows.h> first), exports and imports checked in $(($(date +%s) - started)) s"
