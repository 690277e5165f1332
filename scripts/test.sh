#!/usr/bin/env bash
# Installs what is missing, builds, runs every test, then checks the project's habits
# (formatting, lint, type stubs up to date).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
cd "$ROOT"
status=0
.venv/bin/python -m pytest "$@" || status=$?
bash scripts/check-habits.sh || status=1
exit $status
