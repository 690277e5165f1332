#!/usr/bin/env bash
# Installs what is missing, builds, checks that every C++ source also compiles for macOS, runs
# every test (the core's C++ tests, a short run of each fuzz target, then pytest), then checks
# the project's habits (formatting, lint, type stubs up to date). Every part always runs; the
# exit status is non-zero if any failed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
cd "$ROOT"
status=0
bash scripts/check-macos.sh || { status=1; echo "test: the macOS compile check failed (see its messages above)" >&2; }
# The core's own tests first: a fault in the plain C++ shows there before it shows as a
# module's misbehaviour.
.venv/bin/ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --no-tests=error || status=1
# The readers of outside input under libFuzzer and the sanitizers, a few seconds each, from
# their seeds and what earlier runs found (fuzz.sh installs clang when it is missing).
bash scripts/fuzz.sh --seconds "${FUZZ_SECONDS:-3}" ||
    { status=1; echo "test: a fuzz target failed (see its messages above)" >&2; }
.venv/bin/python -m pytest "$@" || status=1
bash scripts/check-habits.sh || status=1
exit $status
