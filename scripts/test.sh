#!/usr/bin/env bash
# Installs what is missing, builds, runs every test (the core's C++ tests, then pytest), then
# checks the project's habits (formatting, lint, type stubs up to date).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
cd "$ROOT"
status=0
# The core's own tests first: a fault in the plain C++ shows there before it shows as a
# module's misbehaviour. Any failure fails the command; pytest still runs to show the rest.
.venv/bin/ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --no-tests=error || status=$?
.venv/bin/python -m pytest "$@" || status=$?
bash scripts/check-habits.sh || status=1
exit $status
