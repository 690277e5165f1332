"""Global hotkeys and the lyrics drawer, with the project's AppKit stand-in on Linux.

    .venv/bin/python host/examples/hotkeys.py

The drawer and the hotkeys reach AppKit through the PyObjC bridge: on a Mac the real one, else
`standin/`, which must come first on sys.path. The stand-in can press a hotkey as if in another
application (`post_global_key_down`) and double-click a drawer row (`simulate_double_click`);
the actions come back as calls queued for the main thread, which the host runs
(`drain_main_queue()` here, AppKit's run loop on a Mac).
"""
import os
import sys
import tempfile
from typing import Any

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path[:0] = [ROOT, os.path.join(ROOT, "src")]
try:
    import AppKit
except ImportError:  # no PyObjC: the stand-in takes its place
    sys.path.insert(0, os.path.join(ROOT, "standin"))
    import AppKit

from host.examples.stand_ins import stand_ins  # noqa: E402
from src.global_keys import HotkeyManager  # noqa: E402
from src.lrc_reader import LRCParser  # noqa: E402
from src.lyric_sheet import LyricsDrawerController  # noqa: E402
from src.player_control import PlayerManager  # noqa: E402

KEY_L, KEY_D = 37, 2  # virtual key codes: the hotkeys are Option+Command with L, D, ← and →


class AppController(AppKit.NSObject):  # type: ignore[misc]
    """The four hotkey actions; the hotkeys call them on the main thread."""

    def toggleOverlay_(self, sender: Any) -> None:
        print("hotkey: overlay on/off")

    def toggleLyricsDrawer_(self, sender: Any) -> None:
        print("hotkey: drawer on/off")
        self.drawer.toggleWindow()

    def quickAdvanceSync_(self, sender: Any) -> None:
        print("hotkey: lyrics sooner")

    def quickDelaySync_(self, sender: Any) -> None:
        print("hotkey: lyrics later")


class DrawerLine:
    """What the drawer reads of a line: `text`, and `timestamp` where LyricLine has `time`."""

    def __init__(self, text: str, timestamp: float) -> None:
        self.text, self.timestamp = text, timestamp


def press_hotkey(key_code: int) -> None:
    """Option+Command+key, as if pressed in another application (the stand-in only)."""
    flags = AppKit.NSEventModifierFlagOption | AppKit.NSEventModifierFlagCommand
    if AppKit.post_global_key_down(key_code, flags) == 0:
        print("the hotkeys cannot fire: no Accessibility trust")


def main() -> None:
    controller = AppController.alloc().init()
    drawer = LyricsDrawerController.alloc().initWithApp_(controller)
    controller.drawer = drawer
    lines = LRCParser.parse("[00:01.00]Hola\n[00:03.00]Adiós\n")
    drawer.updateLyrics_player_([DrawerLine(line.text, line.time) for line in lines], "Spotify")
    drawer.highlightLineIndex_(0)

    hotkeys = HotkeyManager(controller)
    if not HotkeyManager.accessibility_trusted():
        print("hotkeys will not fire: turn on Accessibility for this terminal")
    hotkeys.start()
    if hasattr(AppKit, "post_global_key_down"):
        press_hotkey(KEY_L)
        press_hotkey(KEY_D)
        AppKit.drain_main_queue()  # run the queued actions, on this (the main) thread
        # A double-click on the second row seeks the player there (PlayerManager.seek): the
        # simulated player, through the stand-ins' osascript.
        with tempfile.TemporaryDirectory() as folder, stand_ins(folder, speed=0.0) as env:
            os.environ.update(env)
            drawer._table_view.simulate_double_click(1)
            state = PlayerManager.get_current_state()
            print(f"double-click: the player is at {state.player_position if state else '?'} s")
    hotkeys.stop()


if __name__ == "__main__":
    main()
