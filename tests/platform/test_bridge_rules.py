"""The rules of the PyObjC bridge that the stand-ins enforce, so that code which would break on a
Mac breaks here too: blocks, selectors, Python subclasses of platform classes, numbers, `NSApp`,
how platform objects call Python methods, C arrays, colour spaces, image sizes and the
Accessibility trust. Each case is one the bridge (or AppKit) refuses."""
import functools
import io
import itertools
import os
import re
import subprocess
import sys
import textwrap
import types

import pytest

import AppKit
import HIServices
import objc
import Quartz
from PIL import Image, ImageCms
from src.global_keys import HotkeyManager

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_serial = itertools.count()


def runtime_class(namespace, base=AppKit.NSObject):
    """A new Python subclass of a platform class; every class name is taken once per process."""
    name = f"BridgeRules{next(_serial)}"
    return type(base)(name, (base,), {"__module__": __name__, **namespace})


@pytest.fixture(autouse=True)
def clean_platform():
    AppKit.clear_main_queue()
    yield
    AppKit.clear_main_queue()


@pytest.fixture
def install_monitor():
    """Installs a key-down monitor with a handler; removes what it installed afterwards."""
    installed = []

    def install(handler):
        monitor = AppKit.NSEvent.addGlobalMonitorForEventsMatchingMask_handler_(
            AppKit.NSEventMaskKeyDown, handler)
        installed.append(monitor)
        return monitor

    yield install
    for monitor in installed:
        AppKit.NSEvent.removeMonitor_(monitor)


# --- blocks --------------------------------------------------------------------------------------

def handler_function(event):
    handler_function.seen = event


class CallableObject:
    def __call__(self, event):
        self.seen = event


class Handlers:
    def on_key(self, event):
        self.seen = event


@pytest.mark.parametrize("handler", [
    handler_function,
    lambda event, extra=None: None,  # a default fills what the block does not pass
    lambda *events: None,
    Handlers().on_key,
    CallableObject(),
], ids=["function", "default", "star-args", "method", "python __call__"])
def test_a_block_is_made_from_python_code_and_called_with_the_event(install_monitor, handler):
    install_monitor(handler)
    assert AppKit.post_global_key_down(37) == 1


@pytest.mark.parametrize("handler, type_name", [
    ([].append, "builtin_function_or_method"),
    (print, "builtin_function_or_method"),
    (HotkeyManager(None)._handle_event, "nanobind.nb_bound_method"),
    (functools.partial(handler_function), "functools.partial"),
])
def test_a_block_is_not_made_from_a_callable_without_python_code(handler, type_name):
    before = AppKit.global_monitor_count()
    with pytest.raises(TypeError, match="^Cannot create native callable for instances of type "
                                        f"{re.escape(type_name)}$"):
        AppKit.NSEvent.addGlobalMonitorForEventsMatchingMask_handler_(
            AppKit.NSEventMaskKeyDown, handler)
    assert AppKit.global_monitor_count() == before


def test_a_block_is_not_made_from_a_method_of_a_builtin():
    with pytest.raises(TypeError, match="is not a python function or method"):
        AppKit.NSEvent.addGlobalMonitorForEventsMatchingMask_handler_(
            AppKit.NSEventMaskKeyDown, types.MethodType(print, "bound"))


@pytest.mark.parametrize("handler, message", [
    (lambda: None, "Objective-C expects 1 arguments, Python argument has 0 arguments for "),
    (lambda event, flags: None, "Objective-C expects 1 arguments, Python argument has 2 "),
    (lambda event, **options: None, "Objective-C expects 1 arguments, Python argument has 1 "),
    (lambda event, *, flags: None, "has keyword-only arguments without defaults"),
])
def test_a_block_must_take_exactly_its_arguments(handler, message):
    with pytest.raises(objc.BadPrototypeError, match=re.escape(message)):
        AppKit.NSEvent.addGlobalMonitorForEventsMatchingMask_handler_(
            AppKit.NSEventMaskKeyDown, handler)


UNCAUGHT = "[General] An uncaught exception was raised\n[General] OC_PythonException: "


def test_a_block_without_a_result_must_return_none(install_monitor, capsys):
    install_monitor(lambda event: "a value")
    assert AppKit.post_global_key_down(37) == 1
    logged = capsys.readouterr().err
    assert logged.startswith(UNCAUGHT + "<class 'ValueError'>: ")
    assert logged.endswith("did not return None, expecting void return value\n")


@pytest.mark.parametrize("error", [RuntimeError("handler failed"), KeyboardInterrupt("stop")],
                         ids=["error", "interrupt"])
def test_an_exception_escaping_a_block_is_logged_by_appkit_not_raised(install_monitor, capsys,
                                                                      error):
    # The bridge throws it into AppKit's event dispatch, which logs it and ends this event's
    # dispatch: the monitors after it do not get the event, the next event comes as usual.
    def failing(event):
        raise error

    later = []
    install_monitor(failing)
    install_monitor(lambda event: later.append(event))
    assert AppKit.post_global_key_down(37) == 1
    assert later == []
    assert capsys.readouterr().err == (UNCAUGHT + f"<class '{type(error).__name__}'>: "
                                       f"{error}\n")


# --- selectors -----------------------------------------------------------------------------------

def doThing_(self, value):  # noqa: N802  a selector's spelling
    return value


def noteThing_(self, value):  # noqa: N802
    self.noted = value


@pytest.mark.parametrize("arguments, error, message", [
    ({"selector": "doThing:"}, TypeError, "argument 2 must be read-only bytes-like object, not str"),
    ({"signature": "@@:@"}, TypeError, "argument 3 must be read-only bytes-like object, not str"),
    ({"signature": b"@@"}, ValueError, "invalid signature"),  # no self and selector
    ({"signature": b"@@:{CGRect=dd"}, ValueError, "invalid signature"),
    ({"signature": b"@@:x"}, ValueError, "invalid signature"),
    ({"function": 5}, TypeError, "argument 'method' must be callable"),
    ({"function": staticmethod(doThing_)}, TypeError, "cannot use staticmethod"),
])
def test_selector_takes_bytes_a_valid_signature_and_a_callable(arguments, error, message):
    arguments = {"function": doThing_, **arguments}
    with pytest.raises(error, match=re.escape(message)):
        objc.selector(**arguments)


@pytest.mark.parametrize("function, selector, signature", [
    (doThing_, b"doThing:", b"@@:@"),  # returns a value: an object
    (noteThing_, b"noteThing:", b"v@:@"),  # returns nothing: void
])
def test_selector_names_and_types_default_from_the_function(function, selector, signature):
    made = objc.selector(function)
    assert (made.selector, made.signature) == (selector, signature)


def test_selector_accepts_structs_blocks_and_qualifiers():
    signature = b'v@:{CGRect={CGPoint=dd}{CGSize=dd}}@?r*^v[4i]@"NSString"q16'
    assert objc.selector(doThing_, signature=signature).signature == signature


# --- Python subclasses of platform classes -------------------------------------------------------

def test_a_class_name_is_taken_once_per_process():
    first = runtime_class({})
    with pytest.raises(objc.error, match=f"^{first.__name__} is overriding existing "
                                         "Objective-C class$"):
        type(AppKit.NSObject)(first.__name__, (AppKit.NSObject,), {"__module__": __name__})
    with pytest.raises(objc.error, match="^NSView is overriding existing Objective-C class$"):
        type(AppKit.NSObject)("NSView", (AppKit.NSObject,), {"__module__": __name__})
    with pytest.raises(objc.error, match="not a valid Objective-C class name"):
        type(AppKit.NSObject)("Two words", (AppKit.NSObject,), {"__module__": __name__})


def test_selector_shaped_callables_become_selectors_with_fitting_signatures():
    def init(self):
        return self

    cls = runtime_class({
        "noteThing_": noteThing_,
        "doThing_": doThing_,
        "init": init,  # overrides a platform method: keeps its signature
        "numberOfRowsInTableView_": lambda self, table: 3,  # the platform declares this one
        "_helper_method": lambda self, a, b: None,  # not a selector's shape: stays Python
    })
    registered = {name: (value.selector, value.signature) for name, value in vars(cls).items()
                  if isinstance(value, objc.selector)}
    assert registered == {
        "noteThing_": (b"noteThing:", b"v@:@"),
        "doThing_": (b"doThing:", b"@@:@"),
        "init": (b"init", b"@@:"),
        "numberOfRowsInTableView_": (b"numberOfRowsInTableView:", b"q@:@"),
    }
    instance = cls.alloc().init()
    assert instance.respondsToSelector_("doThing:")
    assert not instance.respondsToSelector_("_helper_method")


def test_python_method_is_stored_unwrapped_and_stays_out_of_the_runtime():
    def record_(self, selector, sender):  # a selector's shape, but two arguments
        return (selector, sender)

    cls = runtime_class({"record_": objc.python_method(record_)})
    assert cls.__dict__["record_"] is record_
    instance = cls.alloc().init()
    assert instance.record_("a:", None) == ("a:", None)
    assert not instance.respondsToSelector_("record:")


@pytest.mark.parametrize("namespace, message", [
    ({"_record": lambda self, selector, sender: None},
     r"^'_record' expects 0 arguments, <function .*> has 2 positional arguments$"),
    ({"noteThing_": lambda self: None},
     r"^'noteThing:' expects 1 arguments, <function .*> has 0 positional arguments$"),
    ({"noteThing_": lambda self, a, b, c=None: None},
     r"expects 1 arguments, <function .*> has between 2 and 3 positional arguments$"),
    ({"init": lambda self, extra: self}, r"^'init' expects 0 arguments"),
    ({"noteThing_": lambda self, value, *, flag: None},
     r"has 1 keyword-only arguments without a default$"),
    ({"noteThing_": objc.selector(lambda self, a, b: None, selector=b"noteThing:",
                                  signature=b"v@:@")},
     r"^Objective-C expects 1 arguments, <unbound selector noteThing: of BridgeRules\d+ at "
     r"0x[0-9a-f]+> has 2 positional arguments$"),
    ({"init": objc.selector(lambda self: self, selector=b"init", signature=b"v@:")},
     r"has signature that is not compatible with ObjC runtime: @@: != v@:$"),
], ids=["_record", "too few", "too many", "override", "keyword-only", "explicit selector",
        "inherited signature"])
def test_callables_that_do_not_fit_their_selector_are_refused(namespace, message):
    with pytest.raises(objc.BadPrototypeError, match=message):
        runtime_class(namespace)


def test_a_method_added_later_is_registered_and_checked_too():
    cls = runtime_class({})
    cls.noteThing_ = noteThing_
    assert cls.__dict__["noteThing_"].selector == b"noteThing:"
    with pytest.raises(objc.BadPrototypeError, match="expects 1 arguments"):
        cls.doThing_ = lambda self: None


# --- numbers -------------------------------------------------------------------------------------

class Half:
    def __float__(self):
        return 0.5


DOUBLE_ARGUMENTS = {
    "NSColor component": lambda v: AppKit.NSColor.colorWithRed_green_blue_alpha_(
        v, 0, 0, 1).redComponent(),
    "CGColor component": lambda v: Quartz.CGColorGetComponents(
        Quartz.CGColorCreateGenericRGB(v, 0, 0, 1))[0],
    "NSMakeRect": lambda v: AppKit.NSMakeRect(v, 0, 1, 1).origin.x,
    "NSFont size": lambda v: AppKit.NSFont.systemFontOfSize_(v).pointSize(),
    "rect field": lambda v: AppKit.NSView.alloc().initWithFrame_(((v, 0), (1, 1))).frame()[0][0],
}


def window_level(value):
    panel = AppKit.NSPanel.alloc().initWithContentRect_styleMask_backing_defer_(
        AppKit.NSMakeRect(0, 0, 10, 10), 0, 2, False)
    panel.setLevel_(value)
    return panel.level()


@pytest.mark.parametrize("call", DOUBLE_ARGUMENTS.values(), ids=DOUBLE_ARGUMENTS.keys())
@pytest.mark.parametrize("value, expected", [(True, 1.0), (Half(), 0.5), (2, 2.0)])
def test_a_double_argument_takes_bool_and_float_convertible_objects(call, value, expected):
    assert call(value) == expected


@pytest.mark.parametrize("call", [*DOUBLE_ARGUMENTS.values(), window_level],
                         ids=[*DOUBLE_ARGUMENTS.keys(), "NSInteger level"])
@pytest.mark.parametrize("value", ["1", b"1", bytearray(b"1"), None, object()],
                         ids=["str", "bytes", "bytearray", "None", "object"])
def test_a_number_argument_refuses_text_and_non_numbers_with_value_error(call, value):
    with pytest.raises(ValueError, match=r"^depythonifying '(double|long long)', got "):
        call(value)


@pytest.mark.parametrize("value, expected", [(True, 1), (2.7, 2), (-3, -3)])
def test_an_integer_argument_converts_as_int_does(value, expected):
    assert window_level(value) == expected


def test_an_integer_argument_must_fit_its_c_type():
    with pytest.raises(ValueError, match="got 'int' of wrong magnitude"):
        window_level(1 << 63)


# --- NSApp ---------------------------------------------------------------------------------------

def test_nsapp_forwards_to_the_shared_application_and_is_never_none():
    # A fresh process: importing AppKit makes no application.
    code = textwrap.dedent("""\
        import sys
        sys.path[:0] = sys.argv[1:]
        import AppKit
        assert AppKit.NSApp is not None and AppKit.NSApp() is None
        try:
            AppKit.NSApp.activateIgnoringOtherApps_(True)
        except AttributeError as error:
            print(error)
        app = AppKit.NSApplication.sharedApplication()
        assert AppKit.NSApp is not app and AppKit.NSApp() is app
        assert isinstance(AppKit.NSApp, AppKit.NSApplication)
        AppKit.NSApp.activateIgnoringOtherApps_(True)
        assert app.isActive()
        """)
    run = subprocess.run([sys.executable, "-c", code, os.path.join(ROOT, "standin")],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "'NoneType' object has no attribute 'activateIgnoringOtherApps_'\n"


# --- platform objects calling Python methods -----------------------------------------------------

def table_for(owner, double_action="rowClicked:"):
    table = AppKit.NSTableView.alloc().initWithFrame_(AppKit.NSMakeRect(0, 0, 100, 100))
    table.setDataSource_(owner)
    table.setDelegate_(owner)
    table.setTarget_(owner)
    table.setDoubleAction_(double_action)
    return table


def test_the_table_reads_answers_by_the_platform_signatures():
    owner = runtime_class({
        "numberOfRowsInTableView_": lambda self, table: True,  # 'q': True is 1
        "tableView_heightOfRow_": lambda self, table, row: 7,  # 'd': an int is a double
    }).alloc().init()
    table = table_for(owner)
    table.reloadData()
    assert table.numberOfRows() == 1
    assert table.rectOfRow_(0).size.height == 7.0 and type(table.rectOfRow_(0)[1][1]) is float


@pytest.mark.parametrize("namespace, error, message", [
    ({"numberOfRowsInTableView_": objc.selector(
        lambda self, table: 3, selector=b"numberOfRowsInTableView:", signature=b"@@:@")},
     objc.error, r"is registered with the signature b'@@:@'; the platform calls "
                 r"numberOfRowsInTableView: with b'q@:@'"),
    ({"numberOfRowsInTableView_": lambda self, table: "3"},
     ValueError, r"^depythonifying 'long long', got 'str' of 1$"),
    ({"numberOfRowsInTableView_": lambda self, table: 1,
      "tableView_heightOfRow_": lambda self, table, row: None},
     ValueError, r"^tableView:heightOfRow:: returned None, expecting a value$"),
], ids=["signature", "text count", "no height"])
def test_the_table_refuses_answers_the_platform_cannot_read(namespace, error, message):
    table = table_for(runtime_class(namespace).alloc().init())
    with pytest.raises(error, match=message):
        table.reloadData()


def test_the_table_calls_only_registered_selectors():
    owner = runtime_class({
        "numberOfRowsInTableView_": objc.python_method(lambda self, table: 3),
    }).alloc().init()
    table = table_for(owner)
    table.reloadData()
    assert table.numberOfRows() == 0


def test_the_table_cannot_call_a_plain_python_object():
    plain = types.SimpleNamespace(numberOfRowsInTableView_=lambda table: 3)
    with pytest.raises(objc.error, match="is not an Objective-C object"):
        table_for(plain).reloadData()


def test_an_action_without_a_result_must_return_none():
    def rowClicked_(self, sender):  # noqa: N802
        return "a value"

    owner = runtime_class({"rowClicked_": objc.IBAction(rowClicked_)})
    with pytest.raises(ValueError, match=r"^rowClicked:: did not return None"):
        table_for(owner.alloc().init()).simulate_double_click(0)


def test_an_action_kept_out_of_the_runtime_is_never_sent():
    clicks = []
    owner = runtime_class({"rowClicked_": objc.python_method(lambda self, sender: clicks.append(
        sender))})
    table_for(owner.alloc().init()).simulate_double_click(0)
    assert clicks == []


def test_a_main_thread_call_reaches_only_registered_selectors():
    owner = runtime_class({"noteThing_": objc.python_method(noteThing_)}).alloc().init()
    owner.performSelectorOnMainThread_withObject_waitUntilDone_("noteThing:", 1, False)
    with pytest.raises(ValueError, match=r"noteThing:\]: unrecognized selector sent to instance"):
        AppKit.drain_main_queue()


# --- C arrays of unknown length ------------------------------------------------------------------

@pytest.fixture
def components():
    """CGColorGetComponents of an RGB colour: a C array of four CGFloat."""
    return Quartz.CGColorGetComponents(Quartz.CGColorCreateGenericRGB(0.1, 0.2, 0.3, 0.4))


def test_a_c_array_is_read_by_index_by_a_slice_with_an_end_or_as_a_tuple(components):
    assert isinstance(components, objc.varlist) and components.__typestr__ == b"d"
    assert components[0] == 0.1 and components[3] == 0.4
    assert components[:4] == components[0:4:1] == components.as_tuple(4) == (0.1, 0.2, 0.3, 0.4)
    assert components[1:3] == (0.2, 0.3) and components[3:1] == ()
    assert components != (0.1, 0.2, 0.3, 0.4)  # no comparison by value


@pytest.mark.parametrize("read, error, message", [
    (len, TypeError, "has no len"),
    (tuple, TypeError, "iterating would read past the C array"),
    (list, TypeError, "iterating would read past the C array"),
    (lambda v: 0.1 in v, TypeError, "iterating would read past the C array"),
    (lambda v: v[-1], ValueError, "does not support negative indexes"),
    (lambda v: v[:-1], ValueError, "does not support negative indexes"),
    (lambda v: v[1:], ValueError, "Slice end must be specified"),
    (lambda v: v[:], ValueError, "Slice end must be specified"),
    (lambda v: v[0:4:2], ValueError, "slice steps other than 1"),
    (lambda v: v["0"], TypeError, "indices must be integers, got str"),
    (lambda v: v[0:4.0], ValueError, "Slice index of unsupported type 'float'"),
    # Past the array's end the bridge reads memory that is not the array's.
    (lambda v: v[4], IndexError, "past the end"),
    (lambda v: v[:5], IndexError, "past the end"),
    (lambda v: v.as_tuple(5), IndexError, "past the end"),
], ids=["len", "tuple", "list", "in", "negative index", "negative end", "no end", "no bounds",
        "step", "str index", "float end", "index past the end", "slice past the end",
        "as_tuple past the end"])
def test_a_c_array_refuses_what_the_bridge_cannot_read_safely(components, read, error,
                                                              message):
    with pytest.raises(error, match=message):
        read(components)


def test_a_grey_colour_has_two_components_only():
    grey = Quartz.CGColorCreateGenericGray(0.5, 1.0)
    count = Quartz.CGColorGetNumberOfComponents(grey)
    assert Quartz.CGColorGetComponents(grey)[:count] == (0.5, 1.0)
    with pytest.raises(IndexError):
        Quartz.CGColorGetComponents(grey)[:4]


def test_a_varlist_is_never_made_from_python():
    with pytest.raises(TypeError, match="cannot create 'objc.varlist' instances"):
        objc.varlist()


# --- colour spaces -------------------------------------------------------------------------------

def bitmap(image, fmt="PNG", **options):
    stream = io.BytesIO()
    image.save(stream, format=fmt, **options)
    return AppKit.NSBitmapImageRep.imageRepWithData_(stream.getvalue())


SRGB_PROFILE = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()


@pytest.mark.parametrize("image, options, model, rgb", [
    (Image.new("RGB", (2, 2), (255, 0, 0)), {"icc_profile": SRGB_PROFILE},
     AppKit.NSColorSpaceModelRGB, (1.0, 0.0, 0.0)),
    (Image.new("L", (2, 2), 51), {}, AppKit.NSColorSpaceModelGray, (0.2, 0.2, 0.2)),
    (Image.new("CMYK", (2, 2), (0, 255, 255, 0)), {}, AppKit.NSColorSpaceModelCMYK,
     (1.0, 0.0, 0.0)),
], ids=["profiled RGB", "grey", "CMYK"])
def test_pixels_keep_the_images_colour_space_until_converted(image, options, model, rgb):
    rep = bitmap(image, "TIFF", **options)
    pixel = rep.colorAtX_y_(1, 1)
    assert pixel.colorSpace() is rep.colorSpace()
    assert pixel.colorSpace().colorSpaceModel() == model
    for getter in (pixel.redComponent, pixel.greenComponent, pixel.blueComponent,
                   lambda: pixel.getRed_green_blue_alpha_(None, None, None, None)):
        with pytest.raises(ValueError, match="need to first convert colorspace"):
            getter()
    srgb = pixel.colorUsingColorSpace_(AppKit.NSColorSpace.sRGBColorSpace())
    assert srgb.colorSpace() is AppKit.NSColorSpace.sRGBColorSpace()
    assert srgb.getRed_green_blue_alpha_(None, None, None, None) == pytest.approx(
        (*rgb, 1.0), abs=1 / 255)


def test_a_profiles_space_is_its_own():
    space = bitmap(Image.new("RGB", (1, 1)), "PNG", icc_profile=SRGB_PROFILE).colorSpace()
    assert space.colorSpaceModel() == AppKit.NSColorSpaceModelRGB
    assert space.ICCProfileData() == SRGB_PROFILE
    assert space is not AppKit.NSColorSpace.sRGBColorSpace()
    assert bitmap(Image.new("RGB", (1, 1))).colorSpace() is (
        AppKit.NSColorSpace.genericRGBColorSpace())


def test_plain_and_srgb_constructors_land_in_different_spaces():
    plain = AppKit.NSColor.colorWithRed_green_blue_alpha_(0.2, 0.4, 0.6, 1.0)
    srgb = AppKit.NSColor.colorWithSRGBRed_green_blue_alpha_(0.2, 0.4, 0.6, 1.0)
    assert plain.colorSpace() is AppKit.NSColorSpace.extendedSRGBColorSpace()
    assert srgb.colorSpace() is AppKit.NSColorSpace.sRGBColorSpace()
    assert not plain.isEqual_(srgb)


@pytest.mark.parametrize("arguments", [(), (None,), (None, None, None)])
def test_output_arguments_must_all_be_passed(arguments):
    color = AppKit.NSColor.colorWithSRGBRed_green_blue_alpha_(0.2, 0.4, 0.6, 1.0)
    with pytest.raises(TypeError):
        color.getRed_green_blue_alpha_(*arguments)


# --- image sizes ---------------------------------------------------------------------------------

@pytest.mark.parametrize("dpi, points", [(None, (200.0, 100.0)), ((144, 144), (100.0, 50.0)),
                                         ((300, 150), (48.0, 48.0))])
def test_an_image_size_is_in_points_not_pixels(dpi, points):
    stream = io.BytesIO()
    Image.new("RGB", (200, 100)).save(stream, format="TIFF", **({"dpi": dpi} if dpi else {}))
    image = AppKit.NSImage.alloc().initWithData_(stream.getvalue())
    assert tuple(image.size()) == pytest.approx(points)
    rep = image.representations()[0]
    assert (rep.pixelsWide(), rep.pixelsHigh()) == (200, 100)


# --- Accessibility -------------------------------------------------------------------------------

@pytest.fixture
def untrusted():
    """The process without the Accessibility trust, for one test."""
    previous = HIServices.set_process_trusted(False)
    yield
    HIServices.set_process_trusted(previous)


def test_without_the_trust_monitors_install_and_never_fire(install_monitor, untrusted):
    seen = []
    install_monitor(lambda event: seen.append(event))
    assert AppKit.post_global_key_down(37) == 0
    assert seen == []
    HIServices.set_process_trusted(True)
    assert AppKit.post_global_key_down(37) == 1 and len(seen) == 1


@pytest.mark.parametrize("options, prompts", [
    (None, 0), ({}, 0), ({HIServices.kAXTrustedCheckOptionPrompt: False}, 0),
    ({HIServices.kAXTrustedCheckOptionPrompt: True}, 1),
])
def test_the_trust_is_asked_and_prompted_for_only_on_request(untrusted, options, prompts):
    before = HIServices.trust_prompts()
    assert HIServices.AXIsProcessTrustedWithOptions(options) is False
    assert HIServices.trust_prompts() - before == prompts
    assert HIServices.AXIsProcessTrusted() is False


def test_a_trusted_process_is_never_prompted():
    before = HIServices.trust_prompts()
    assert HIServices.AXIsProcessTrustedWithOptions(
        {HIServices.kAXTrustedCheckOptionPrompt: True}) is True
    assert HIServices.trust_prompts() == before


@pytest.mark.parametrize("options", [1, "prompt", [HIServices.kAXTrustedCheckOptionPrompt]])
def test_the_trust_options_must_be_a_dictionary(options):
    with pytest.raises(ValueError, match="depythonifying"):
        HIServices.AXIsProcessTrustedWithOptions(options)


def test_application_services_carries_hiservices_and_quartz():
    import ApplicationServices

    assert ApplicationServices.AXIsProcessTrustedWithOptions is (
        HIServices.AXIsProcessTrustedWithOptions)
    assert ApplicationServices.kAXTrustedCheckOptionPrompt == "AXTrustedCheckOptionPrompt"
    assert ApplicationServices.CGColorGetComponents is Quartz.CGColorGetComponents
