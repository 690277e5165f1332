#!/usr/bin/env bash
# Runs every test against modules built with AddressSanitizer and UndefinedBehaviorSanitizer.
#
# The modules are built in place into src/, so the instrumented ones are built in a copy of the
# working tree (build-sanitizers/tree, with its own build directory beside it): the normal
# modules stay as they are. The sanitizer runtimes are preloaded for the test process, and so
# for the Python processes the tests start (they load the instrumented modules too), but not
# for curl: the real curl hangs with libasan preloaded, so a wrapper first on PATH starts it
# without. Any sanitizer report fails the run. Extra arguments go to pytest.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh >/dev/null # the Debian packages and the virtual environment

OUT="$ROOT/build-sanitizers"
TREE="$OUT/tree"
BUILD="$OUT/build"
TOOLS="$OUT/tools"
PY="$ROOT/.venv/bin/python"

# A fresh copy of the sources. Files keep their times, so the build stays incremental.
rm -rf "$TREE"
mkdir -p "$TREE" "$TOOLS"
tar -C "$ROOT" --exclude=./.git --exclude=./.venv --exclude='./build*' --exclude='*.so' \
    --exclude=__pycache__ --exclude=.pytest_cache --exclude=./out -cf - . | tar -C "$TREE" -xf -

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    "$ROOT/.venv/bin/cmake" -S "$TREE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTUNELO_SANITIZE=address,undefined -DPython_EXECUTABLE="$PY" >/dev/null
fi
modules=$(cd cmake/modules && ls *.cmake | sed 's/\.cmake$//')
# shellcheck disable=SC2086  # one target per word
"$ROOT/.venv/bin/cmake" --build "$BUILD" --target $modules

# The runtimes of the compiler that built the modules.
compiler="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")"
runtimes=""
for lib in libasan.so libubsan.so; do
    path="$("$compiler" -print-file-name="$lib")"
    if [ ! -e "$path" ]; then
        echo "test-sanitizers: $compiler has no $lib" >&2
        exit 1
    fi
    runtimes="$runtimes${runtimes:+ }$path"
done

# curl without the runtimes (whatever a test puts on PATH before it wins, as usual).
real_curl="$(command -v curl || true)"
rm -f "$TOOLS/curl"
if [ -n "$real_curl" ]; then
    printf '#!/bin/sh\nunset LD_PRELOAD\nexec %s "$@"\n' "$real_curl" >"$TOOLS/curl"
    chmod +x "$TOOLS/curl"
fi

cd "$TREE"
# Leaks are not checked: the interpreter keeps much of its memory to the end by design.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Tells the tests that the sanitizers' runtimes are loaded (see tests/runtime/exit_race.py).
export TUNELO_SANITIZERS=address,undefined
PATH="$TOOLS:$PATH" LD_PRELOAD="$runtimes" exec "$PY" -m pytest -p no:cacheprovider "$@"
