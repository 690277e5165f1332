#!/usr/bin/env bash
# Compiles every C++ source of core/, src/ and bench/native/ for macOS (aarch64 and x86_64,
# Darwin's libc and libc++) with the pinned zig compiler from requirements.txt: each unit with
# -c, no link. Catches what only macOS refuses (Linux-only calls, runtime-specific names,
# headers that libstdc++ happens to pull in) before a Mac user meets it. Any error fails the
# run and is printed as the compiler wrote it.
#
# Python's and nanobind's headers come from the venv. The libraries' headers (curl, OpenSSL,
# SQLite, PCRE2, simdjson) come from this machine: they are reached through a directory of
# links to those headers alone, so no Linux system header can stand in for a Darwin one.
#
# Usage: bash scripts/check-macos.sh [source ...]   (JOBS=N sets the parallel compiles; 2)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
PY="${VENV:-.venv}/bin/python"
TARGETS=(aarch64-macos x86_64-macos)
JOBS="${JOBS:-2}"
started=$SECONDS

if (($#)); then
    SOURCES=("$@")
else
    SOURCES=()
    for source in core/*/*.cpp py/*.cpp src/*.cpp bench/native/*.cpp; do
        # Linux-only by design: the MPRIS bridge (sd-bus, core/mpris/) is not built on macOS.
        case "$source" in
        core/mpris/* | src/mpris_player.cpp | bench/native/mpris_*) ;;
        *) SOURCES+=("$source") ;;
        esac
    done
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
LIBINC="$WORK/include"
mkdir -p "$LIBINC"

# Where the libraries' headers may be: what pkg-config says (system paths included), the
# multiarch and plain system include directories, Homebrew's prefixes on a Mac.
search_dirs=()
for flag in $(PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 pkg-config --cflags-only-I \
    libcurl openssl sqlite3 libpcre2-8 simdjson 2>/dev/null); do
    search_dirs+=("${flag#-I}")
done
if multiarch="$(gcc -print-multiarch 2>/dev/null)" && [ -n "$multiarch" ]; then
    search_dirs+=("/usr/include/$multiarch")
fi
if command -v brew >/dev/null; then
    for formula in curl openssl@3 sqlite pcre2 simdjson; do
        search_dirs+=("$(brew --prefix "$formula")/include")
    done
fi
search_dirs+=(/usr/include /usr/local/include)

# A header directory (curl/, openssl/) is merged from every place that has one: Debian splits
# OpenSSL's between /usr/include and the multiarch directory.
link_header_dir() {
    local name="$1" found=0 dir file
    mkdir -p "$LIBINC/$name"
    for dir in "${search_dirs[@]}"; do
        [ -d "$dir/$name" ] || continue
        found=1
        for file in "$dir/$name"/*; do
            [ -e "$LIBINC/$name/$(basename "$file")" ] || ln -s "$file" "$LIBINC/$name/"
        done
    done
    ((found)) || { echo "check-macos: no $name/ headers found (run scripts/setup.sh)" >&2; exit 1; }
}
link_header_file() {
    local name="$1" dir
    for dir in "${search_dirs[@]}"; do
        if [ -f "$dir/$name" ]; then
            ln -s "$dir/$name" "$LIBINC/$name"
            return
        fi
    done
    echo "check-macos: header $name not found (run scripts/setup.sh)" >&2
    exit 1
}
link_header_dir curl
link_header_dir openssl
for header in sqlite3.h sqlite3ext.h pcre2.h simdjson.h; do
    link_header_file "$header"
done

PY_INC="$("$PY" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')"
NB_INC="$("$PY" -m nanobind --include_dir)"
# zig's cache (the objects it writes before copying them to /dev/null) goes with the run.
export ZIG_GLOBAL_CACHE_DIR="$WORK/zig-cache"
export ZIG_LOCAL_CACHE_DIR="$ZIG_GLOBAL_CACHE_DIR"
if ! "$PY" -m ziglang version >/dev/null 2>&1; then
    echo "check-macos: the ziglang package is missing (run scripts/setup.sh)" >&2
    exit 1
fi

# Python's Unicode classes as C++ tables, generated as the build generates them.
mkdir -p "$WORK/generated"
"$PY" cmake/gen/unicode_tables.py "$WORK/generated/unicode_tables.inc"

# The real build's language, defines and warnings (no optimising: the objects are thrown away);
# outside headers as system headers, so only our own code can warn.
FLAGS=(-std=c++17 -O0 -DNDEBUG -DSIMDJSON_THREADS_ENABLED=1
    -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    -I "$ROOT" -I "$WORK/generated" -isystem "$PY_INC" -isystem "$NB_INC" -isystem "$NB_INC/../ext/robin_map/include"
    -isystem "$LIBINC")

# A full run that passed is not repeated while nothing it read has changed: our sources, the
# headers found above, the pinned packages, this script.
STAMP="$ROOT/${BUILD_DIR:-build}/macos-check.stamp"
fingerprint=""
if ((!$#)); then
    cat >"$WORK/fingerprint.py" <<'EOF'
import glob, hashlib, os, sys
digest = hashlib.sha256()
for path in sorted(glob.glob("core/*/*.?pp") + glob.glob("py/*.?pp") + glob.glob("src/*.cpp") + glob.glob("bench/native/*")
                   + ["scripts/check-macos.sh", "requirements.txt", "cmake/gen/unicode_tables.py"]):
    with open(path, "rb") as f:
        digest.update(path.encode() + b"\0" + f.read())
for top in sys.argv[1:]:  # outside headers: by where they really are, size and time
    for folder, folders, names in os.walk(top, followlinks=True):
        folders.sort()
        for name in sorted(names):
            path = os.path.realpath(os.path.join(folder, name))
            info = os.stat(path)
            digest.update(f"{path} {info.st_size} {info.st_mtime_ns}".encode())
print(digest.hexdigest())
EOF
    fingerprint="$("$PY" "$WORK/fingerprint.py" "$LIBINC" "$PY_INC" "$NB_INC")"
    if [ "$(cat "$STAMP" 2>/dev/null)" = "$fingerprint" ]; then
        echo "check-macos: passed before, nothing changed since"
        exit 0
    fi
fi

# One compile per (target, source), run by a small script with the flags written into it;
# its messages go to a log named after both, with a mark beside it when it failed.
{
    echo 'log="$WORK_DIR/log/$1/${2//\//_}.log"'
    printf '%q ' "$PY" -m ziglang c++ "${FLAGS[@]}" -c -o /dev/null
    echo '-target "$1" "$2" >"$log" 2>&1 || touch "$log.failed"'
} >"$WORK/compile.sh"
for target in "${TARGETS[@]}"; do
    mkdir -p "$WORK/log/$target"
    for source in "${SOURCES[@]}"; do
        printf '%s\0%s\0' "$target" "$source"
    done
done | WORK_DIR="$WORK" xargs -0 -n2 -P "$JOBS" bash "$WORK/compile.sh"

failed=0
for target in "${TARGETS[@]}"; do
    for source in "${SOURCES[@]}"; do
        log="$WORK/log/$target/${source//\//_}.log"
        if [ -e "$log.failed" ]; then
            failed=$((failed + 1))
            echo "check-macos: $source does not compile for $target:"
            cat "$log"
        elif [ -s "$log" ]; then
            echo "check-macos: $source, $target:"
            cat "$log"
        fi
    done
done

echo "check-macos: ${#SOURCES[@]} sources x ${#TARGETS[@]} targets (${TARGETS[*]}):" \
    "$failed failed, $((SECONDS - started)) s"
((failed == 0)) || exit 1
if [ -n "$fingerprint" ] && [ -d "$(dirname "$STAMP")" ]; then
    echo "$fingerprint" >"$STAMP"
fi
