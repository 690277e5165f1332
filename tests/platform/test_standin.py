"""The AppKit and Quartz stand-ins: what the platform modules and the tests rely on from them."""
import io
import threading

import pytest
from PIL import Image

import AppKit
import Quartz


@pytest.fixture(autouse=True)
def empty_main_queue():
    AppKit.clear_main_queue()
    yield
    AppKit.clear_main_queue()


@pytest.mark.parametrize("name, value", [
    ("NSEventMaskKeyDown", 1 << 10), ("NSEventModifierFlagShift", 1 << 17),
    ("NSEventModifierFlagControl", 1 << 18), ("NSEventModifierFlagOption", 1 << 19),
    ("NSEventModifierFlagCommand", 1 << 20),
    ("NSVisualEffectMaterialLight", 1), ("NSVisualEffectMaterialDark", 2),
    ("NSVisualEffectMaterialHUDWindow", 13), ("NSVisualEffectBlendingModeBehindWindow", 0),
    ("NSVisualEffectStateActive", 1), ("NSWindowStyleMaskTitled", 1),
    ("NSWindowStyleMaskClosable", 2), ("NSWindowStyleMaskMiniaturizable", 4),
    ("NSWindowStyleMaskResizable", 8), ("NSBackingStoreBuffered", 2),
    ("NSFloatingWindowLevel", 3), ("NSViewWidthSizable", 2), ("NSViewHeightSizable", 16),
    ("NSFontWeightRegular", 0.0), ("NSFontWeightMedium", 0.23), ("NSFontWeightBold", 0.4),
])
def test_constants_have_appkit_values(name, value):
    assert getattr(AppKit, name) == value


# --- objects and the main queue ----------------------------------------------------------------

class Target(AppKit.NSObject):
    def initWithLog_(self, log):
        self = AppKit.NSObject.init(self)
        if self is None:
            return None
        self.log = log
        return self

    def note_(self, value):
        self.log.append((value, threading.current_thread() is threading.main_thread()))

    def fail_(self, value):
        raise RuntimeError(value)

    def chain_(self, value):
        self.log.append(value)
        self.performSelectorOnMainThread_withObject_waitUntilDone_("note:", "chained", False)


def test_alloc_does_not_initialise():
    class Counting(AppKit.NSObject):
        def __init__(self):
            raise AssertionError("__init__ must not run")

    obj = Counting.alloc()
    assert obj.init() is obj


def test_no_wait_queues_even_on_the_main_thread():
    log = []
    target = Target.alloc().initWithLog_(log)
    target.performSelectorOnMainThread_withObject_waitUntilDone_("note:", 1, False)
    target.performSelectorOnMainThread_withObject_waitUntilDone_(b"note:", 2, False)
    assert log == [] and AppKit.pending_main_calls() == [(target, "note:", 1),
                                                         (target, b"note:", 2)]
    assert AppKit.drain_main_queue() == 2
    assert log == [(1, True), (2, True)]


def test_waiting_on_the_main_thread_runs_at_once():
    log = []
    Target.alloc().initWithLog_(log).performSelectorOnMainThread_withObject_waitUntilDone_(
        "note:", "now", True)
    assert log == [("now", True)] and AppKit.pending_main_calls() == []


def test_waiting_from_a_worker_blocks_until_the_main_thread_drains():
    log = []
    target = Target.alloc().initWithLog_(log)
    worker = threading.Thread(
        target=target.performSelectorOnMainThread_withObject_waitUntilDone_,
        args=("note:", "from worker", True))
    worker.start()
    while not AppKit.pending_main_calls() and worker.is_alive():
        worker.join(0.01)
    assert worker.is_alive() and log == []
    assert AppKit.drain_main_queue() == 1
    worker.join(30)
    assert not worker.is_alive()
    assert log == [("from worker", True)]


def test_calls_queued_while_draining_run_in_the_same_drain():
    log = []
    Target.alloc().initWithLog_(log).performSelectorOnMainThread_withObject_waitUntilDone_(
        "chain:", "first", False)
    assert AppKit.drain_main_queue() == 2
    assert log == ["first", ("chained", True)]


def test_an_error_in_a_queued_call_leaves_the_rest_queued():
    log = []
    target = Target.alloc().initWithLog_(log)
    target.performSelectorOnMainThread_withObject_waitUntilDone_("fail:", "boom", False)
    target.performSelectorOnMainThread_withObject_waitUntilDone_("note:", "after", False)
    with pytest.raises(RuntimeError, match="boom"):
        AppKit.drain_main_queue()
    assert AppKit.pending_main_calls() == [(target, "note:", "after")]
    assert AppKit.drain_main_queue() == 1 and log == [("after", True)]


@pytest.mark.parametrize("selector", [None, "", 5])
def test_a_bad_selector_fails_in_the_sender(selector):
    with pytest.raises(ValueError):
        AppKit.NSObject.alloc().init().performSelectorOnMainThread_withObject_waitUntilDone_(
            selector, None, False)
    assert AppKit.pending_main_calls() == []


def test_rect_reads_like_the_bridge_struct():
    rect = AppKit.NSMakeRect(15, 15, 390, 470)
    assert (rect.origin.x, rect.origin.y, rect.size.width, rect.size.height) == (15, 15, 390, 470)
    assert rect == ((15.0, 15.0), (390.0, 470.0))


# --- colours and fonts -------------------------------------------------------------------------

@pytest.mark.parametrize("make", [
    lambda: AppKit.NSColor.colorWithWhite_alpha_(0.85, 0.85),
    lambda: AppKit.NSColor.colorWithCalibratedWhite_alpha_(0.2, 1.0),
    AppKit.NSColor.clearColor,
    AppKit.NSColor.whiteColor,
])
def test_grey_colours_answer_white_and_refuse_red(make):
    color = make()
    assert 0.0 <= color.whiteComponent() <= 1.0
    for getter in (color.redComponent, color.greenComponent, color.blueComponent):
        with pytest.raises(ValueError, match="need to first convert colorspace"):
            getter()


def test_rgb_colours_answer_components_as_given_and_refuse_white():
    color = AppKit.NSColor.colorWithRed_green_blue_alpha_(1.15, 0.3, -0.1, 0.7)
    assert (color.redComponent(), color.greenComponent(), color.blueComponent(),
            color.alphaComponent()) == (1.15, 0.3, -0.1, 0.7)
    with pytest.raises(ValueError):
        color.whiteComponent()


def test_clear_colour_and_conversion():
    clear = AppKit.NSColor.clearColor()
    assert (clear.whiteComponent(), clear.alphaComponent()) == (0.0, 0.0)
    rgb = AppKit.NSColor.colorWithWhite_alpha_(0.5, 0.25).colorUsingColorSpaceName_(
        AppKit.NSCalibratedRGBColorSpace)
    assert rgb.getRed_green_blue_alpha_(None, None, None, None) == (0.5, 0.5, 0.5, 0.25)


class Half:
    def __float__(self):
        return 0.5


@pytest.mark.parametrize("component, expected", [(True, 1.0), (Half(), 0.5), (1, 1.0)])
def test_colour_components_take_what_converts_to_float(component, expected):
    color = AppKit.NSColor.colorWithRed_green_blue_alpha_(component, 0, 0, 1)
    assert color.redComponent() == expected


@pytest.mark.parametrize("component", ["1", b"1", bytearray(b"1"), None, object()])
def test_colour_components_that_are_no_numbers_raise_value_error(component):
    with pytest.raises(ValueError, match="depythonifying 'double'"):
        AppKit.NSColor.colorWithRed_green_blue_alpha_(component, 0, 0, 1)


def test_font_reads_back_size_and_weight():
    font = AppKit.NSFont.systemFontOfSize_weight_(15, AppKit.NSFontWeightBold)
    assert (font.pointSize(), font.weight()) == (15.0, AppKit.NSFontWeightBold)
    assert AppKit.NSFont.systemFontOfSize_(13).weight() == AppKit.NSFontWeightRegular


# --- images and bitmaps ------------------------------------------------------------------------

def encoded(image, fmt="PNG"):
    stream = io.BytesIO()
    image.save(stream, format=fmt)
    return stream.getvalue()


@pytest.mark.parametrize("data", [None, b"", b"GIF89a broken", "not bytes", 42])
def test_undecodable_data_gives_none(data):
    assert AppKit.NSImage.alloc().initWithData_(data) is None
    assert AppKit.NSBitmapImageRep.imageRepWithData_(data) is None


def test_missing_file_gives_none(tmp_path):
    assert AppKit.NSImage.alloc().initWithContentsOfFile_(str(tmp_path / "none.png")) is None


@pytest.mark.parametrize("fmt", ["PNG", "JPEG", "TIFF", "BMP", "GIF"])
def test_image_to_tiff_to_bitmap(fmt):
    source = Image.new("RGB", (5, 3), (255, 0, 0))
    image = AppKit.NSImage.alloc().initWithData_(encoded(source, fmt))
    tiff = image.TIFFRepresentation()
    assert tiff.length() > 0 and bytes(tiff[:2]) in (b"II", b"MM")
    rep = AppKit.NSBitmapImageRep.imageRepWithData_(tiff)
    assert (rep.pixelsWide(), rep.pixelsHigh()) == (5, 3)
    color = rep.colorAtX_y_(4, 2)
    assert color.redComponent() > 0.9 and color.greenComponent() < 0.1
    assert color.alphaComponent() == 1.0


def test_bitmap_pixels_rows_from_the_top_and_outside_is_none():
    source = Image.new("RGBA", (2, 2), (0, 0, 0, 0))
    source.putpixel((1, 0), (255, 128, 0, 51))
    rep = AppKit.NSBitmapImageRep.imageRepWithData_(encoded(source))
    color = rep.colorAtX_y_(1, 0)
    assert (color.redComponent(), color.greenComponent(), color.blueComponent(),
            color.alphaComponent()) == (1.0, 128 / 255, 0.0, 0.2)
    for x, y in ((2, 0), (0, 2), (-1, 0), (0, -1)):
        assert rep.colorAtX_y_(x, y) is None


@pytest.mark.parametrize("mode, value", [("L", 51), ("LA", (51, 255)), ("I;16", 51)])
def test_grey_scale_bitmaps_give_grey_colours(mode, value):
    rep = AppKit.NSBitmapImageRep.imageRepWithData_(encoded(Image.new(mode, (3, 3), value)))
    color = rep.colorAtX_y_(1, 1)
    assert color.colorSpaceName() == AppKit.NSCalibratedWhiteColorSpace
    with pytest.raises(ValueError):
        color.redComponent()


def test_image_without_representations_has_no_tiff():
    image = AppKit.NSImage.alloc().initWithSize_((4, 4))
    assert image.TIFFRepresentation() is None and not image.isValid()


# --- events ------------------------------------------------------------------------------------

def test_key_down_reaches_only_key_down_monitors():
    seen_down, seen_up = [], []
    down = AppKit.NSEvent.addGlobalMonitorForEventsMatchingMask_handler_(
        AppKit.NSEventMaskKeyDown, lambda event: seen_down.append(event))
    up = AppKit.NSEvent.addGlobalMonitorForEventsMatchingMask_handler_(
        AppKit.NSEventMaskKeyUp, lambda event: seen_up.append(event))
    try:
        flags = AppKit.NSEventModifierFlagOption | AppKit.NSEventModifierFlagShift
        assert AppKit.post_global_key_down(37, flags, characters="l") == 1
        [event] = seen_down
        assert (event.keyCode(), event.modifierFlags(), event.characters()) == (37, flags, "l")
        assert event.type() == AppKit.NSEventTypeKeyDown and seen_up == []
    finally:
        AppKit.NSEvent.removeMonitor_(down)
        AppKit.NSEvent.removeMonitor_(up)
    AppKit.NSEvent.removeMonitor_(down)  # removing twice is harmless
    assert AppKit.post_global_key_down(37) == 0


@pytest.mark.parametrize("key_code", [-1, 1 << 16])
def test_key_codes_are_16_bit(key_code):
    with pytest.raises(ValueError):
        AppKit.post_global_key_down(key_code)


def test_handler_must_be_callable():
    with pytest.raises(TypeError):
        AppKit.NSEvent.addGlobalMonitorForEventsMatchingMask_handler_(
            AppKit.NSEventMaskKeyDown, None)


# --- Quartz ------------------------------------------------------------------------------------

def test_quartz_generic_rgb_colours():
    first = Quartz.CGColorCreateGenericRGB(0.88, 0, 1, 0.75)
    second = Quartz.CGColorCreateGenericRGB(0.88, 0, 1, 0.75)
    assert first is not second and Quartz.CGColorEqualToColor(first, second)
    assert Quartz.CGColorGetComponents(first).as_tuple(4) == (0.88, 0.0, 1.0, 0.75)
    assert Quartz.CGColorGetAlpha(first) == 0.75
    assert Quartz.CGColorGetNumberOfComponents(first) == 4
    with pytest.raises(ValueError, match="depythonifying 'double', got 'NoneType'"):
        Quartz.CGColorCreateGenericRGB(None, 0, 0, 1)
    with pytest.raises(TypeError):
        Quartz.CGColorGetAlpha((0, 0, 0, 1))
