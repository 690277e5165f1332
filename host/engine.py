"""Loading the engine's modules the way a host application must, and the platform glue.

- The repository root goes on the module search path for `src.<module>`, and `src/` itself for
  the bare-name imports the modules make of their siblings (`lyric_fetcher` imports
  `lrc_reader`, `lyric_sheet` imports `player_control`, `art_palette` imports `glass_themes`).
- Where the PyObjC bridge is missing (Linux, CI), the project's AppKit and Quartz stand-ins
  (`standin/`) take its place; they queue main-thread calls until the host drains them.
"""
import importlib
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
STANDIN = os.path.join(ROOT, "standin")

# The modules the terminal host cannot run without, and those it does without (saying so).
REQUIRED = ("lrc_reader", "player_control", "lyric_fetcher")
OPTIONAL = ("line_translator", "lyric_sheet", "glass_themes", "art_palette", "global_keys")


def prepare_import_path():
    """Put the root, src/ and, without PyObjC, the stand-ins on sys.path.

    Returns True when the real AppKit bridge is used.
    """
    for path in (SRC, ROOT):
        if path not in sys.path:
            sys.path.insert(0, path)
    try:
        import AppKit  # noqa: F401  the real bridge, on a Mac with PyObjC
        return not os.path.abspath(getattr(AppKit, "__file__", "")).startswith(STANDIN)
    except ImportError:
        sys.path.insert(0, STANDIN)
        return False


class Engine:
    """The imported modules by bare name (`engine.lyric_fetcher`), and why any is missing."""

    def __init__(self, required=REQUIRED, optional=OPTIONAL):
        self.modules = {}
        self.missing = {}
        for name in required + optional:
            try:
                self.modules[name] = importlib.import_module(f"src.{name}")
            except ImportError as error:
                if name in required:
                    raise ImportError(
                        f"the engine module {name} is not built ({error}); "
                        "run `bash scripts/setup.sh` first") from error
                self.missing[name] = str(error)

    def __getattr__(self, name):
        try:
            return self.modules[name]
        except KeyError:
            raise AttributeError(f"engine module {name} is not available") from None

    def has(self, name):
        return name in self.modules

    def redirect_caches(self, cache_dir):
        """Point both caching modules at `cache_dir` (before the first `shared()`)."""
        for name in ("lyric_fetcher", "line_translator"):
            if self.has(name):
                module = self.modules[name]
                module.CACHE_DIR = cache_dir
                module.DB_PATH = os.path.join(cache_dir, "cache.db")


ACCESSIBILITY_HELP = (
    "global hotkeys cannot fire: the host is not trusted for Accessibility. In System Settings "
    "→ Privacy & Security → Accessibility, turn on the app the host runs in (your terminal), "
    "then start the host again")


def hotkeys_blocked(manager_class, prompt=False):
    """What keeps the global hotkeys from firing, said for the person to fix; None when they
    can fire. With `prompt` an untrusted process also has the system ask the person."""
    try:
        trusted = manager_class.accessibility_trusted(prompt)
    except Exception as error:  # the bridge's HIServices missing, or refusing the question
        return f"cannot tell whether global hotkeys can fire ({error})"
    return None if trusted else ACCESSIBILITY_HELP


class Platform:
    """What the host needs of AppKit beyond the engine: the main-thread queue and hotkeys."""

    def __init__(self, real_appkit):
        import AppKit

        self.appkit = AppKit
        self.real = real_appkit
        if real_appkit:
            # A process without a Dock icon that still receives events and main-thread calls.
            app = AppKit.NSApplication.sharedApplication()
            app.setActivationPolicy_(AppKit.NSApplicationActivationPolicyAccessory)
            app.finishLaunching()

    def run_main_thread_calls(self):
        """Run the calls queued for the main thread (hotkey actions among them)."""
        if not self.real:
            self.appkit.drain_main_queue()
            return
        import Foundation

        app = self.appkit.NSApplication.sharedApplication()
        while True:
            event = app.nextEventMatchingMask_untilDate_inMode_dequeue_(
                self.appkit.NSEventMaskAny, Foundation.NSDate.dateWithTimeIntervalSinceNow_(0.0),
                Foundation.NSDefaultRunLoopMode, True)
            if event is None:
                break
            app.sendEvent_(event)

    def press_global_hotkey(self, key_code):
        """Stand for Option+Command+key pressed in another application; False where only the
        real keyboard can do that (then the host sends the action itself)."""
        post = getattr(self.appkit, "post_global_key_down", None)
        if post is None:
            return False
        flags = self.appkit.NSEventModifierFlagOption | self.appkit.NSEventModifierFlagCommand
        return post(key_code, flags) > 0
