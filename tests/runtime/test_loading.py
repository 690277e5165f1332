"""Every module loads under both of its names in one process (`src.<name>` as the host imports
it, `<name>` as a sibling imports it), in either order, without a warning, and both module
objects share their classes and constants."""
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODULES = ["lrc_reader", "player_control", "lyric_fetcher", "line_translator", "lyric_sheet",
           "glass_themes", "art_palette", "global_keys", "spotify_probe"]
if sys.platform.startswith("linux"):
    MODULES.append("mpris_player")  # D-Bus players: built on Linux only

CHECK = """
import importlib, sys, warnings
warnings.simplefilter("error")
sys.path[:0] = [{standin!r}, {src!r}, {root!r}]
first = importlib.import_module({first!r})
second = importlib.import_module({second!r})
assert first is not second
public = [name for name in dir(first) if not name.startswith("__")]
assert public and public == [name for name in dir(second) if not name.startswith("__")]
classes = [name for name in public if isinstance(getattr(first, name), type)]
assert classes, "no classes"
for name in classes:
    assert getattr(first, name) is getattr(second, name), name
print(" ".join(classes))
"""


@pytest.mark.parametrize("module", MODULES)
@pytest.mark.parametrize("bare_first", [False, True], ids=["package first", "bare first"])
def test_module_loads_under_both_names(module, bare_first):
    names = [f"src.{module}", module]
    first, second = names[::-1] if bare_first else names
    code = CHECK.format(standin=os.path.join(ROOT, "standin"), src=os.path.join(ROOT, "src"),
                        root=ROOT, first=first, second=second)
    run = subprocess.run([sys.executable, "-W", "error", "-c", code], capture_output=True,
                         text=True, timeout=60, cwd=ROOT)
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""  # no warning while loading, no leak report at exit
