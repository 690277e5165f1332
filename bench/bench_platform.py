"""Artwork colour, theme lookup and the hotkey handler: the native modules against plain Python
baselines (bench/palette_baseline.py and the small ones below), side by side in one run, through
the AppKit stand-in.

Run: .venv/bin/python bench/bench_platform.py [--before DIR]
With --before, an earlier build's art_palette and global_keys (a copy of its src/ after
building) are timed beside the current ones; "now/before" is their ratio (lower is faster now).
"""
import io
import os
import random
import sys
import timeit

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [ROOT, os.path.join(ROOT, "src"), os.path.join(ROOT, "standin"),
                os.path.dirname(os.path.abspath(__file__))]

import AppKit  # noqa: E402
import earlier_build  # noqa: E402
import palette_baseline  # noqa: E402
from PIL import Image, ImageCms  # noqa: E402
from src.art_palette import extract_dominant_color  # noqa: E402
from src.glass_themes import THEMES, get_theme  # noqa: E402
from src.global_keys import HotkeyManager  # noqa: E402


SRGB_PROFILE = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()


def artwork(size, fmt, seed=7, **options):
    rng = random.Random(seed)
    small = Image.new("RGB", (16, 16))
    small.putdata([tuple(rng.randrange(256) for _ in range(3)) for _ in range(256)])
    stream = io.BytesIO()
    small.resize(size).save(stream, format=fmt, **options)
    return AppKit.NSImage.alloc().initWithData_(stream.getvalue())


def python_get_theme(name):
    fallback = THEMES["dark"]
    return THEMES.get(name.lower(), fallback)


class PythonHotkeys:
    KEYS = ((37, "toggleOverlay:"), (124, "quickDelaySync:"), (123, "quickAdvanceSync:"),
            (2, "toggleLyricsDrawer:"))

    def __init__(self, app):
        self._app = app

    def _handle_event(self, event):
        flags = event.modifierFlags()
        if not (flags & AppKit.NSEventModifierFlagOption
                and flags & AppKit.NSEventModifierFlagCommand):
            return
        key_code = event.keyCode()
        for code, selector in self.KEYS:
            if key_code == code:
                if self._app is not None:
                    self._app.performSelectorOnMainThread_withObject_waitUntilDone_(
                        selector, None, False)
                return


class NullApp(AppKit.NSObject):
    def performSelectorOnMainThread_withObject_waitUntilDone_(self, selector, argument, wait):
        pass


def side_by_side(functions, number, repeat=7):
    """Best microseconds per call of each, timed in alternation so all see the same load."""
    best = [float("inf")] * len(functions)
    for _ in range(repeat):
        for i, fn in enumerate(functions):
            best[i] = min(best[i], timeit.timeit(fn, number=number) / number * 1e6)
    return best


class PlainColor:
    """A pixel already in sRGB, readable both ways: converted then read in one call (now), or
    read channel by channel (an earlier build)."""

    def colorUsingColorSpace_(self, space):
        return self

    def getRed_green_blue_alpha_(self, red, green, blue, alpha):
        return (0.5, 0.5, 0.5, 1.0)

    def redComponent(self):
        return 0.5

    greenComponent = blueComponent = redComponent


class DecodedBitmap:
    """A bitmap that is already decoded: only the grid walk and the colour reads remain."""

    color = PlainColor()

    def pixelsWide(self):
        return 100

    def pixelsHigh(self):
        return 100

    def colorAtX_y_(self, x, y):
        return self.color


class NoTiffDecoding:
    def TIFFRepresentation(self):
        return b"decoded already"


def row(label, times, note=""):
    native, python, *before = times
    line = (f"  {label:<36} native {native:9.2f} us   python {python:9.2f} us   "
            f"python/native {python / native:5.2f}x")
    if before:
        line += f"   before {before[0]:9.2f} us   now/before {native / before[0]:5.2f}x"
    print(line + note)


def main():
    before_dir = earlier_build.before_option(sys.argv)
    before_palette = earlier_build.load(before_dir, "art_palette") if before_dir else None
    before_keys = earlier_build.load(before_dir, "global_keys") if before_dir else None

    def timed(native, python, before, number):
        return side_by_side([native, python] + ([before] if before_dir else []), number)

    print("extract_dominant_color: microseconds per call (lower is better)")
    for size, fmt, options in (((100, 100), "PNG", {}), ((600, 600), "PNG", {}),
                               ((600, 600), "JPEG", {}), ((1500, 1500), "PNG", {}),
                               ((600, 600), "PNG", {"icc_profile": SRGB_PROFILE})):
        image = artwork(size, fmt, **options)
        colour = extract_dominant_color(image)
        assert colour == palette_baseline.extract_dominant_color(image)
        note = ""
        if before_dir and before_palette.extract_dominant_color(image) != colour:
            note = "   (before: the default grey, its pixels unread)"
        number = 20 if size[0] <= 600 else 3
        label = f"{size[0]}x{size[1]} {fmt}" + (" with a profile" if options else "")
        row(label, timed(lambda: extract_dominant_color(image),
                         lambda: palette_baseline.extract_dominant_color(image),
                         lambda: before_palette.extract_dominant_color(image), number), note)
    original = AppKit.NSBitmapImageRep.imageRepWithData_
    AppKit.NSBitmapImageRep.imageRepWithData_ = staticmethod(lambda data: DecodedBitmap())
    try:
        image = NoTiffDecoding()
        row("grid only (100 pixels, no decoding)",
            timed(lambda: extract_dominant_color(image),
                  lambda: palette_baseline.extract_dominant_color(image),
                  lambda: before_palette.extract_dominant_color(image), 2000))
    finally:
        AppKit.NSBitmapImageRep.imageRepWithData_ = original

    print("get_theme: microseconds per call")
    for name in ("gold", "Minimal Carbon"):
        assert get_theme(name) is python_get_theme(name)
        row(repr(name), side_by_side([lambda: get_theme(name), lambda: python_get_theme(name)],
                                     20000))

    print("hotkey handler: microseconds per event")
    app = NullApp.alloc().init()
    native, python = HotkeyManager(app), PythonHotkeys(app)
    earlier = before_keys.HotkeyManager(app) if before_dir else None
    make = AppKit.NSEvent.keyEventWithType_location_modifierFlags_timestamp_windowNumber_context_characters_charactersIgnoringModifiers_isARepeat_keyCode_  # noqa: E501
    opt_cmd = AppKit.NSEventModifierFlagOption | AppKit.NSEventModifierFlagCommand
    for label, flags, key in (("Option+Command+D (last in table)", opt_cmd, 2),
                              ("plain key (not a hotkey)", 0, 0)):
        event = make(10, (0, 0), flags, 0.0, 0, None, "", "", False, key)
        row(label, timed(lambda: native._handle_event(event),
                         lambda: python._handle_event(event),
                         lambda: earlier._handle_event(event), 20000))
    # The handler as AppKit calls it: the block installed by start(), which now catches and
    # reports what the handling raises.
    installed = []
    real_add = AppKit.NSEvent.addGlobalMonitorForEventsMatchingMask_handler_

    def keep(mask, handler):
        installed.append(handler)
        return real_add(mask, handler)

    AppKit.NSEvent.addGlobalMonitorForEventsMatchingMask_handler_ = keep
    try:
        for manager in (native, earlier) if before_dir else (native,):
            manager.start()
            manager.stop()
    finally:
        AppKit.NSEvent.addGlobalMonitorForEventsMatchingMask_handler_ = real_add
    event = make(10, (0, 0), opt_cmd, 0.0, 0, None, "", "", False, 2)
    block_now = installed[0]
    block_before = installed[-1]
    row("installed block, Option+Command+D",
        timed(lambda: block_now(event), lambda: python._handle_event(event),
              lambda: block_before(event), 20000))


if __name__ == "__main__":
    main()
