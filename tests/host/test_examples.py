"""The examples of host/README.md: each block of Python on the page is part of a file under
host/examples/, and every such file runs as the page says."""
import os
import re
import signal
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "host", "examples")
PAGE = os.path.join(ROOT, "host", "README.md")


@pytest.fixture(autouse=True)
def own_home(tmp_path, monkeypatch):
    """The examples cache what they fetch under ~/.tunelo: in the test's folder, not the user's."""
    monkeypatch.setenv("HOME", str(tmp_path))


def run_example(name, *args, env=None, timeout=60):
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, name), *args], cwd=ROOT,
                          capture_output=True, text=True, timeout=timeout,
                          env={**os.environ, **(env or {})})


def test_every_python_block_of_the_page_is_in_an_example_file():
    with open(PAGE, encoding="utf-8") as handle:
        blocks = re.findall(r"```python\n(.*?)```", handle.read(), re.S)
    files = []
    for name in os.listdir(EXAMPLES):
        if name.endswith(".py"):
            with open(os.path.join(EXAMPLES, name), encoding="utf-8") as handle:
                files.append(handle.read())
    assert blocks
    for block in blocks:
        assert any(block in text for text in files), block


def test_first_host_follows_the_stand_ins():
    run = run_example("first_host.py", "--stand-ins", "--seconds", "6")
    assert run.returncode == 0 and run.stderr == "", run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == "♪ Luz de Agosto — Marina Solé (Spotify)"
    assert lines[1].startswith("  Abro la ventana al amanecer / ")
    # The song's translations come in one call, a moment after its lines.
    assert "  el mar me cuenta lo que va a pasar / the sea tells me what is going to happen" in lines


@pytest.mark.parametrize("env, said", [
    ({"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"},
     "Cannot reach the player: cannot connect to the session bus at unix:path=/nonexistent/bus"),
], ids=["no-bus"])
def test_first_host_says_why_it_cannot_reach_the_player(env, said):
    run = run_example("first_host.py", "--seconds", "1", env=env)
    assert (run.returncode, run.stdout, run.stderr) == (0, said + "\n", "")


def test_stand_ins_started_apart_serve_a_host():
    stand_ins = subprocess.Popen([sys.executable, os.path.join(EXAMPLES, "stand_ins.py")],
                                 cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
    try:
        env = {}
        for line in stand_ins.stdout:
            if line.startswith("# stand-ins running"):
                break
            name, _, value = line.removeprefix("export ").strip().partition("=")
            env[name] = value.strip("'")
        assert "DBUS_SESSION_BUS_ADDRESS" in env
        # A host of the desktop's players, pointed at the stand-ins' bus, sees the simulated one.
        run = run_example("first_host.py", "--seconds", "1", env=env)
        assert run.stdout.splitlines()[0] == "♪ Luz de Agosto — Marina Solé (Spotify)"
    finally:
        stand_ins.send_signal(signal.SIGINT)
        out, err = stand_ins.communicate(timeout=30)
    assert (stand_ins.returncode, err) == (0, "")


def test_hotkeys_example_presses_hotkeys_and_seeks_from_the_drawer():
    run = run_example("hotkeys.py")
    assert run.returncode == 0
    assert run.stdout.splitlines() == ["hotkey: overlay on/off", "hotkey: drawer on/off",
                                       "double-click: the player is at 3.0 s"]
    assert run.stderr == ""  # no leak report at exit
