#!/usr/bin/env bash
# Installs what is missing, builds, checks that every C++ source also compiles for macOS, and
# runs every test. Both parts always run; the exit status is non-zero if either failed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
cd "$ROOT"
macos_status=0
bash scripts/check-macos.sh || macos_status=$?
tests_status=0
.venv/bin/python -m pytest "$@" || tests_status=$?
if ((macos_status)); then
    echo "test: the macOS compile check failed (see its messages above)" >&2
    exit "$macos_status"
fi
exit "$tests_status"
