#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# with clang, installing clang and its fuzzer runtime first when they are missing, then runs
# each target for a given time. A crash, a sanitizer report or a broken promise of a reader
# fails the run, with the input that caused it kept in build-fuzz/crashes/<target>/.
#
#   bash scripts/fuzz.sh                     # every target for 10 s
#   bash scripts/fuzz.sh --seconds 3600 lrc  # one target for an hour
#   bash scripts/fuzz.sh --build-only
#
# Each target starts from its seeds (fuzz/corpus/<target>/, read only) and from what earlier
# runs found (build-fuzz/corpus/<target>/, where new inputs go). Extra libFuzzer flags go in
# FUZZ_FLAGS (e.g. FUZZ_FLAGS="-jobs=2 -workers=2"). Runs under nice, so that builds and tests
# beside it keep the machine.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

seconds=10
build_only=0
targets=()
while (($#)); do
    case "$1" in
    --seconds)
        seconds="$2"
        shift 2
        ;;
    --build-only)
        build_only=1
        shift
        ;;
    -h | --help)
        sed -n '2,15p' "$0"
        exit 0
        ;;
    *)
        targets+=("$1")
        shift
        ;;
    esac
done

BUILD="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"

# clang++ with its libFuzzer runtime: on Debian the release's clang and the matching
# libclang-rt-*-dev, pinned as the project's other packages are; on macOS LLVM's clang from
# Homebrew (Apple's has no libFuzzer).
FUZZ_APT_PACKAGES=("clang=1:14.0-55.7~deb12u1" "libclang-rt-14-dev=1:14.0.6-12")

# Whether `$1` links a fuzz target with both sanitizers.
links_fuzzer() {
    local out="$BUILD/.probe"
    mkdir -p "$BUILD"
    command -v "$1" >/dev/null &&
        echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
        "$1" -x c++ -fsanitize=fuzzer,address,undefined - -o "$out" 2>/dev/null
}

find_clang() {
    local candidate candidates=(clang++)
    if [ "$(uname -s)" = Darwin ] && command -v brew >/dev/null; then
        candidates=("$(brew --prefix)/opt/llvm/bin/clang++")
    fi
    for candidate in "${candidates[@]}"; do
        if links_fuzzer "$candidate"; then
            command -v "$candidate"
            return 0
        fi
    done
    return 1
}

install_clang() {
    if [ "$(uname -s)" = Darwin ]; then
        echo "fuzz: installing LLVM's clang with Homebrew (Apple's has no libFuzzer)"
        brew install llvm
        return
    fi
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "fuzz: installing clang and its fuzzer runtime (${FUZZ_APT_PACKAGES[*]})"
    $sudo apt-get update -qq
    if ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${FUZZ_APT_PACKAGES[@]}" \
        >/dev/null; then
        echo "fuzz: warning: pinned versions unavailable, installing current ones" >&2
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${FUZZ_APT_PACKAGES[@]%%=*}" \
            >/dev/null
    fi
}

CLANG="$(find_clang || true)"
if [ -z "$CLANG" ]; then
    install_clang
    CLANG="$(find_clang || true)"
fi
if [ -z "$CLANG" ]; then
    echo "fuzz: no clang++ that links libFuzzer with ASan and UBSan was found or could be" \
        "installed: the fuzz targets cannot be built" >&2
    exit 1
fi

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    CXX="$CLANG" "$ROOT/.venv/bin/cmake" -S fuzz -B "$BUILD" -G Ninja \
        -DPython_EXECUTABLE="$ROOT/.venv/bin/python" >/dev/null
fi
nice -n 19 "$ROOT/.venv/bin/cmake" --build "$BUILD"
((build_only)) && exit 0

# Every target built (the MPRIS one on Linux only).
if ((${#targets[@]} == 0)); then
    mapfile -t targets < <(cd "$BUILD" && ls fuzz_* | sed 's/^fuzz_//')
fi

# SQLite files and other scratch on a memory file system when there is one.
scratch="$(mktemp -d "$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/tunelo-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for target in "${targets[@]}"; do
    binary="$BUILD/fuzz_$target"
    if [ ! -x "$binary" ]; then
        echo "fuzz: no target $target (targets: $(cd "$BUILD" && ls fuzz_* | tr '\n' ' '))" >&2
        failed+=("$target")
        continue
    fi
    mkdir -p "$BUILD/corpus/$target" "$BUILD/crashes/$target"
    dict=()
    [ -f "fuzz/dict/$target.dict" ] && dict=(-dict="fuzz/dict/$target.dict")
    log="$BUILD/fuzz-$target.log"
    echo "fuzz: $target for ${seconds}s (log: ${log#"$ROOT/"})"
    # shellcheck disable=SC2086  # FUZZ_FLAGS holds several flags
    # An input that takes over 25 s is a hang: a failure like a crash.
    if TMPDIR="$scratch" nice -n 19 "$binary" -max_total_time="$seconds" -timeout=25 \
        -print_final_stats=1 -artifact_prefix="$BUILD/crashes/$target/" "${dict[@]}" ${FUZZ_FLAGS:-} \
        "$BUILD/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
        { grep -E '^#[0-9]+[[:space:]]+DONE' "$log" || true; } | tail -1 | sed "s/^/fuzz: $target: /"
    else
        echo "fuzz: $target FAILED:" >&2
        grep -E -A12 'broken promise|ERROR: |runtime error|deadly signal' "$log" | head -40 >&2
        grep -E 'Test unit written to' "$log" >&2 || true
        failed+=("$target")
    fi
done
if ((${#failed[@]})); then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: ${#targets[@]} passed, 0 failed"
