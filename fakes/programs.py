"""Writing a fake program (an executable file that a test or the demo puts first on PATH), reading
what it logged, and ending a process the fakes started."""
import json
import os
import stat
import subprocess


def write_program(path, text):
    """Write `text` to `path` and make it executable by everyone who may read it."""
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


def first_on_path(directory, monkeypatch):
    """Put `directory` first on PATH for one test."""
    monkeypatch.setenv("PATH", str(directory) + os.pathsep + os.environ.get("PATH", ""))


def read_jsonl(path):
    """The JSON values a fake program logged one a line; [] before its first run."""
    try:
        with open(path, encoding="utf-8") as handle:
            return [json.loads(line) for line in handle]
    except FileNotFoundError:
        return []


def end_process(process, timeout=10):
    """Terminate `process` if it still runs, kill it if it will not end, and reap it."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
