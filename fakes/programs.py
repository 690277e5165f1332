"""Writing a fake program: an executable file that a test or the demo puts first on PATH."""
import os
import stat


def write_program(path, text):
    """Write `text` to `path` and make it executable by everyone who may read it."""
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


def first_on_path(directory, monkeypatch):
    """Put `directory` first on PATH for one test."""
    monkeypatch.setenv("PATH", str(directory) + os.pathsep + os.environ.get("PATH", ""))
