#!/usr/bin/env bash
# The project's habits as gates: C++ formatted with the repository's .clang-format, the Python
# files clean under ruff, the checked-in type stubs equal to what the build just generated, and
# the stubs with the typed example hosts clean under mypy (mypy.ini).
# Run after a build (scripts/test.sh does); any finding fails with the tool's own message.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
status=0

mapfile -t cxx_files < <(git ls-files '*.cpp' '*.hpp' 2>/dev/null || find core src py bench -name '*.[ch]pp')
if ! .venv/bin/clang-format --dry-run -Werror "${cxx_files[@]}"; then
    echo "habits: C++ not formatted; run: .venv/bin/clang-format -i <files>" >&2
    status=1
fi

if ! .venv/bin/ruff check --quiet .; then
    echo "habits: ruff found faults in the Python files" >&2
    status=1
fi

if ! .venv/bin/mypy; then
    echo "habits: mypy found faults in the stubs or the example hosts" >&2
    status=1
fi

# The build rewrites src/*.pyi; a difference from the committed stubs means an API change whose
# stubs were not committed.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    stale="$(git status --porcelain -- 'src/*.pyi')"
    if [ -n "$stale" ]; then
        echo "habits: type stubs out of date (commit the regenerated ones):" >&2
        echo "$stale" >&2
        git --no-pager diff --stat -- 'src/*.pyi' >&2
        status=1
    fi
fi
exit $status
