#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo host (the main job).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
cd "$ROOT"
exec .venv/bin/python -m host "$@"
