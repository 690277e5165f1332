#!/usr/bin/env bash
# Installs what is missing (Debian packages, or Homebrew's on macOS; the project's virtual
# environment), then builds the extension modules in place into src/. Quick when everything is
# already there.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
echo "setup: system packages, the Python environment and the modules' build, each only if missing or out of date"

# The libraries and tools the build needs: Homebrew's on macOS, Debian packages elsewhere.
install_homebrew_packages() {
    # Not pinned: Homebrew keeps one version of each formula. CMake finds them under
    # $(brew --prefix)/opt (cmake/homebrew.cmake); curl, sqlite and openssl@3 are keg-only.
    local formulas=(curl sqlite pcre2 simdjson openssl@3 doctest) missing=() formula
    if ! command -v brew >/dev/null; then
        echo "setup: Homebrew is needed on macOS (the brew command was not found)" >&2
        exit 1
    fi
    for formula in "${formulas[@]}"; do
        brew list --versions "$formula" >/dev/null || missing+=("$formula")
    done
    command -v pkg-config >/dev/null || missing+=(pkg-config)
    if ((${#missing[@]})); then
        echo "setup: installing ${missing[*]} with Homebrew"
        brew install "${missing[@]}"
    fi
}

# Whether the archive offers package $1 at version $2 (apt-cache madison: "name | version | source").
apt_offers() {
    apt-cache madison "$1" 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2}' | grep -qxF "$2"
}

install_debian_packages() {
    # The versions the project is tested with. A pin is asked for only while the archive still
    # offers it (security updates replace revisions); otherwise the archive's current version is
    # taken, and the summary line says so.
    local pins=(
        "libcurl4-openssl-dev=7.88.1-10+deb12u15"
        "libsqlite3-dev=3.40.1-2+deb12u2"
        "libpcre2-dev=10.42-1"
        "libsimdjson-dev=3.0.1-1"
        "libssl-dev=3.0.22-1~deb12u2"
        "curl=7.88.1-10+deb12u15"
        "pkg-config=1.8.1-1"
        "doctest-dev=2.4.9~ds-1"
        # sd-bus for the MPRIS player bridge (libsystemd-dev matches the system's libsystemd0,
        # so systemd itself is not upgraded); dbus-daemon for its tests and the demo's private
        # bus; playerctl for its benchmark.
        "libsystemd-dev=252.38-1~deb12u1"
        "dbus-daemon=1.14.10-1~deb12u1"
        "playerctl=2.4.1-2"
    )
    local missing=() pinned name version wanted=() moved=() sudo=()
    for pinned in "${pins[@]}"; do
        name="${pinned%%=*}"
        dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pinned")
    done
    ((${#missing[@]})) || return 0
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "setup: needs ${missing[*]%%=*}; install them as root (apt-get install)," \
                "then run this again" >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    for pinned in "${missing[@]}"; do
        name="${pinned%%=*}" version="${pinned#*=}"
        if apt_offers "$name" "$version"; then
            wanted+=("$pinned")
        else
            wanted+=("$name")
            moved+=("$name")
        fi
    done
    local note=""
    ((${#moved[@]})) && note=" (at the current version: the tested one is no longer offered for ${moved[*]})"
    echo "setup: installing ${wanted[*]} with apt-get$note"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${wanted[@]}" >/dev/null
}

if [ "$(uname -s)" = Darwin ]; then
    install_homebrew_packages
else
    install_debian_packages
fi

# Project-local virtual environment; reinstalled only when requirements.txt changes.
# PYTHON and VENV select another interpreter and environment (e.g. to check a 3.12 build).
PY="${PYTHON:-python3}"
VENV="${VENV:-.venv}"
if [ ! -x "$VENV/bin/python" ]; then
    echo "setup: creating $VENV with $($PY --version)"
    "$PY" -m venv "$VENV"
fi
if command -v sha256sum >/dev/null; then
    req_hash="$(sha256sum requirements.txt | cut -d' ' -f1)"
else # macOS
    req_hash="$(shasum -a 256 requirements.txt | cut -d' ' -f1)"
fi
if [ "$(cat "$VENV/.requirements-hash" 2>/dev/null)" != "$req_hash" ]; then
    echo "setup: installing Python packages"
    "$VENV/bin/python" -m pip install -q --disable-pip-version-check -r requirements.txt
    echo "$req_hash" > "$VENV/.requirements-hash"
fi

# Build the modules in place into src/.
BUILD_DIR="${BUILD_DIR:-build}"
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    "$VENV/bin/cmake" -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DPython_EXECUTABLE="$(cd "$VENV" && pwd)/bin/python" >/dev/null
fi
"$VENV/bin/cmake" --build "$BUILD_DIR" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
