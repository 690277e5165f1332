"""Panels, views, view-based tables and text fields, and drawing a panel to PNG.

The classes keep what their setters were given and answer AppKit's getters; where AppKit has no
getter for a value, the getter is named after the setter's value. Geometry follows AppKit: a
view's frame is in its superview's coordinates, y grows upwards except in flipped views (the
table), and a window's frame includes its title bar.

For tests and hosts that need to see what happened, every setter, action and initialiser is
written to `call_journal` (receiver, selector, arguments), and a few helpers that AppKit does
not have are spelled in lower case with underscores: `NSTableView.simulate_double_click`,
`NSPanel.simulate_close_button`, `NSPanel.render_png`.
"""
import collections
import contextlib
import functools
import os
import threading

from objc._classes import register_method_signature
from objc._dispatch import responds, selector_name, send
from objc._values import to_double, to_signed, to_unsigned

from ._foundation import NSMakeRect, NSMakeSize, NSObject, as_point, as_rect, as_size
from ._graphics import NSColor, NSFont, color_rgba

__all__ = [
    "NSResponder", "NSView", "NSControl", "NSTextField", "NSTableCellView", "NSVisualEffectView",
    "NSClipView", "NSScrollView", "NSTableHeaderView", "NSTableColumn", "NSTableView",
    "NSWindow", "NSPanel", "NSApplication", "NSApp", "CallJournal", "call_journal",
]

_TITLED, _CLOSABLE, _MINIATURIZABLE, _RESIZABLE = 1 << 0, 1 << 1, 1 << 2, 1 << 3
_MIN_X_MARGIN, _WIDTH_SIZABLE, _MAX_X_MARGIN = 1, 2, 4
_MIN_Y_MARGIN, _HEIGHT_SIZABLE, _MAX_Y_MARGIN = 8, 16, 32
# Height of a titled window's title bar, in points (macOS 11 and later).
_TITLE_BAR_HEIGHT = 28.0


# --- the call journal -----------------------------------------------------------------------

Call = collections.namedtuple("Call", "receiver selector args")


class CallJournal:
    """The calls made on stand-in views and windows, oldest first (not an AppKit class).

    Bounded, so that a long-running host does not grow it without end.
    """

    def __init__(self, limit=100_000):
        self._calls = collections.deque(maxlen=limit)

    def record(self, receiver, selector, args):
        self._calls.append(Call(receiver, selector, tuple(args)))

    def clear(self):
        self._calls.clear()

    def calls(self, receiver=None, selector=None):
        """The recorded calls, optionally only those of one receiver and/or one selector."""
        return [c for c in self._calls
                if (receiver is None or c.receiver is receiver)
                and (selector is None or c.selector == selector)]

    def selectors(self, receiver=None):
        return [c.selector for c in self.calls(receiver)]


call_journal = CallJournal()

# Only calls made from outside the stand-in are journalled: a call that a stand-in method makes
# on its own (a subclass initialiser chaining to its base, a window making its content view) is
# not, while calls that outside code makes when the stand-in calls it back (a delegate
# styling a row) are.
_nesting = threading.local()


def _recorded(method):
    """Writes each outside call of `method` to the journal under its selector."""
    selector = method.__name__.replace("_", ":")

    @functools.wraps(method)
    def wrapper(self, *args):
        depth = getattr(_nesting, "depth", 0)
        if depth == 0:
            call_journal.record(self, selector, args)
        _nesting.depth = depth + 1
        try:
            return method(self, *args)
        finally:
            _nesting.depth = depth

    return wrapper


@contextlib.contextmanager
def _calling_out():
    """Around calls into outside code (data source, delegate, action target)."""
    depth = getattr(_nesting, "depth", 0)
    _nesting.depth = 0
    try:
        yield
    finally:
        _nesting.depth = depth


# --- geometry helpers -----------------------------------------------------------------------

def _xywh(rect):
    """(x, y, width, height) of an NSRect argument: an NSRect or ((x, y), (width, height))."""
    (x, y), (width, height) = as_rect(rect)
    return x, y, width, height


def _rect(x, y, width, height):
    return NSMakeRect(x, y, width, height)


def _flag(value):
    return bool(value)


def _accessors(field, convert=None, *, strings_only=False, check_alive=False):
    """A recorded setter and its getter for one field: `setFoo_, foo = _accessors("_foo")`.

    The setter is journalled under AppKit's selector spelled from the field (`_text_color`
    gives `setTextColor:`), so the class must bind it under that name. With `check_alive` it
    first refuses a window released when it closed; with `strings_only` it refuses what is not
    a string (AppKit raises for nil and the bridge refuses other types); then it stores the
    value, through `convert` when given. The getter answers the stored value; the class binds
    it under AppKit's getter name (`isHidden` for `_hidden`).
    """
    words = field.lstrip("_").split("_")
    camel = "".join(word.capitalize() for word in words)
    setter_name = f"set{camel}_"

    def setter(self, value):
        if check_alive:
            self._check_alive()
        if strings_only and not isinstance(value, str):
            raise TypeError(f"{setter_name} needs a string, not {type(value).__name__}")
        setattr(self, field, value if convert is None else convert(value))

    def getter(self):
        return getattr(self, field)

    setter.__name__ = setter.__qualname__ = setter_name
    getter.__name__ = getter.__qualname__ = words[0] + camel[len(words[0]):]
    return _recorded(setter), getter


# --- responders and views -------------------------------------------------------------------

class NSResponder(NSObject):
    pass


class NSView(NSResponder):
    """A rectangle in its superview, with subviews and an autoresizing mask."""

    def init(self):
        return self.initWithFrame_(NSMakeRect(0, 0, 0, 0))

    @_recorded
    def initWithFrame_(self, frame):
        if NSResponder.init(self) is None:
            return None
        self._frame = _xywh(frame)
        self._subviews = []
        self._superview = None
        self._window = None
        self._autoresizing_mask = 0
        self._autoresizes_subviews = True
        self._identifier = None
        self._hidden = False
        return self

    # Frame and bounds.
    def frame(self):
        return _rect(*self._frame)

    def bounds(self):
        return _rect(0.0, 0.0, self._frame[2], self._frame[3])

    @_recorded
    def setFrame_(self, frame):
        self._set_frame(_xywh(frame))

    @_recorded
    def setFrameSize_(self, size):
        self._set_frame(self._frame[:2] + tuple(as_size(size)))

    @_recorded
    def setFrameOrigin_(self, point):
        self._set_frame(tuple(as_point(point)) + self._frame[2:])

    def _set_frame(self, frame):
        old_size = self._frame[2:]
        self._frame = frame
        if self._autoresizes_subviews and old_size != frame[2:]:
            for view in list(self._subviews):
                view._resize_with_superview(old_size, frame[2:])

    def _resize_with_superview(self, old_size, new_size):
        """AppKit's autoresizing: the change is shared among the flexible parts of each axis."""
        x, y, width, height = self._frame
        x, width = _spread(x, width, old_size[0], new_size[0], self._autoresizing_mask,
                           _MIN_X_MARGIN, _WIDTH_SIZABLE, _MAX_X_MARGIN)
        y, height = _spread(y, height, old_size[1], new_size[1], self._autoresizing_mask,
                            _MIN_Y_MARGIN, _HEIGHT_SIZABLE, _MAX_Y_MARGIN)
        self._set_frame((x, y, width, height))

    def isFlipped(self):
        return False

    # Hierarchy.
    @_recorded
    def addSubview_(self, view):
        if view is None:
            raise ValueError("addSubview_: the view must not be None")
        if view._superview is not None:
            view._superview._subviews.remove(view)
        self._subviews.append(view)
        view._superview = self
        view._set_window(self._window)

    @_recorded
    def removeFromSuperview(self):
        if self._superview is not None:
            self._superview._subviews.remove(self)
            self._superview = None
            self._set_window(None)

    def subviews(self):
        return list(self._subviews)

    def superview(self):
        return self._superview

    def window(self):
        return self._window

    def _set_window(self, window):
        self._window = window
        for view in self._subviews:
            view._set_window(window)

    def _descendants(self):
        yield self
        for view in self._subviews:
            yield from view._descendants()

    # Plain properties.
    setAutoresizingMask_, autoresizingMask = _accessors("_autoresizing_mask", to_unsigned)
    setAutoresizesSubviews_, autoresizesSubviews = _accessors("_autoresizes_subviews", _flag)
    setIdentifier_, identifier = _accessors("_identifier")
    setHidden_, isHidden = _accessors("_hidden", _flag)

    def _draw(self, canvas):
        """Draws this view's own content on canvas (subviews are drawn by the caller)."""


def _spread(origin, length, old_total, new_total, mask, min_flag, size_flag, max_flag):
    """One axis of autoresizing: the size change is split evenly among the flexible parts."""
    delta = new_total - old_total
    flexible = [f for f in (min_flag, size_flag, max_flag) if mask & f]
    if not flexible:
        return origin, length
    share = delta / len(flexible)
    if mask & min_flag:
        origin += share
    if mask & size_flag:
        length += share
    return origin, length


def _selector_name(selector):
    """A selector argument kept as AppKit answers it: its name as a str, or None."""
    name = selector_name(selector)
    return None if name is None else name.decode()


# The signatures AppKit sends action messages with (the result, if any, is ignored).
_ACTION_SIGNATURES = (b"v@:@", b"@@:@")


class NSControl(NSView):
    """A view with a target and an action."""

    @_recorded
    def initWithFrame_(self, frame):
        if NSView.initWithFrame_(self, frame) is None:
            return None
        self._target = None
        self._action = None
        return self

    setTarget_, target = _accessors("_target")
    setAction_, action = _accessors("_action", _selector_name)

    def _send(self, selector):
        """Sends an action selector to the target with this control as sender."""
        if selector is None or self._target is None:
            return None
        name = selector.encode()
        with _calling_out():
            if not responds(self._target, name):
                return None  # AppKit finds no receiver for the action: nothing happens
            return send(self._target, name, (self,), _ACTION_SIGNATURES)


class NSTextField(NSControl):
    """A text field; a label once made non-editable, non-bezeled and without background."""

    @_recorded
    def initWithFrame_(self, frame):
        if NSControl.initWithFrame_(self, frame) is None:
            return None
        # AppKit's defaults for a text field made with a frame.
        self._editable = True
        self._bezeled = True
        self._draws_background = True
        self._selectable = True
        self._font = NSFont.systemFontOfSize_(13.0)
        self._text_color = NSColor.blackColor()
        self._background_color = NSColor.whiteColor()
        self._string_value = ""
        return self

    setEditable_, isEditable = _accessors("_editable", _flag)
    setBezeled_, isBezeled = _accessors("_bezeled", _flag)
    setDrawsBackground_, drawsBackground = _accessors("_draws_background", _flag)
    setSelectable_, isSelectable = _accessors("_selectable", _flag)
    setFont_, font = _accessors("_font")
    setTextColor_, textColor = _accessors("_text_color")
    setBackgroundColor_, backgroundColor = _accessors("_background_color")
    setStringValue_, stringValue = _accessors("_string_value", strings_only=True)

    def _draw(self, canvas):
        if self._draws_background and self._background_color is not None:
            canvas.fill(color_rgba(self._background_color))
        if self._bezeled:
            canvas.outline((0.6, 0.6, 0.6, 1.0))
        if self._string_value and self._text_color is not None:
            canvas.text(self._string_value, self._font, color_rgba(self._text_color))


class NSTableCellView(NSView):
    """The view of one cell of a view-based table; holds its label as `textField`."""

    @_recorded
    def initWithFrame_(self, frame):
        if NSView.initWithFrame_(self, frame) is None:
            return None
        self._text_field = None
        return self

    setTextField_, textField = _accessors("_text_field")


# Translucent fills standing in for the blur of each material (red, green, blue, alpha).
_MATERIAL_FILLS = {
    1: (0.93, 0.93, 0.94, 0.80),   # Light
    2: (0.16, 0.16, 0.17, 0.82),   # Dark
    8: (0.85, 0.85, 0.86, 0.80),   # MediumLight
    9: (0.08, 0.08, 0.09, 0.88),   # UltraDark
    13: (0.11, 0.11, 0.12, 0.80),  # HUDWindow
}
_DEFAULT_MATERIAL_FILL = (0.5, 0.5, 0.52, 0.80)


class NSVisualEffectView(NSView):
    """A blurred, translucent background, drawn here as a translucent fill of its material."""

    @_recorded
    def initWithFrame_(self, frame):
        if NSView.initWithFrame_(self, frame) is None:
            return None
        self._material = 0      # NSVisualEffectMaterialAppearanceBased
        self._blending_mode = 0  # NSVisualEffectBlendingModeBehindWindow
        self._state = 0         # NSVisualEffectStateFollowsWindowActiveState
        return self

    setMaterial_, material = _accessors("_material", to_signed)
    setBlendingMode_, blendingMode = _accessors("_blending_mode", to_signed)
    setState_, state = _accessors("_state", to_signed)

    def _draw(self, canvas):
        canvas.fill(_MATERIAL_FILLS.get(self._material, _DEFAULT_MATERIAL_FILL))


class NSClipView(NSView):
    """The visible part of a scroll view's document; its bounds origin is the scroll offset."""

    @_recorded
    def initWithFrame_(self, frame):
        if NSView.initWithFrame_(self, frame) is None:
            return None
        self._offset = (0.0, 0.0)
        self._document = None
        return self

    def bounds(self):
        return _rect(self._offset[0], self._offset[1], self._frame[2], self._frame[3])

    def documentView(self):
        return self._document

    def documentVisibleRect(self):
        return self.bounds()

    @_recorded
    def scrollToPoint_(self, point):
        self._offset = tuple(as_point(point))
        if isinstance(self._document, NSTableView):
            self._document._layout_visible_rows()

    def isFlipped(self):
        return self._document is not None and self._document.isFlipped()


class NSScrollView(NSView):
    """A scroll view: a clip view that shows part of a document view, and scrollers."""

    @_recorded
    def initWithFrame_(self, frame):
        if NSView.initWithFrame_(self, frame) is None:
            return None
        self._draws_background = True
        self._background_color = NSColor.whiteColor()
        self._has_vertical_scroller = False
        self._clip = NSClipView.alloc().initWithFrame_(self.bounds())
        self._clip.setAutoresizingMask_(_WIDTH_SIZABLE | _HEIGHT_SIZABLE)
        NSView.addSubview_(self, self._clip)
        return self

    setDrawsBackground_, drawsBackground = _accessors("_draws_background", _flag)
    setBackgroundColor_, backgroundColor = _accessors("_background_color")
    setHasVerticalScroller_, hasVerticalScroller = _accessors("_has_vertical_scroller", _flag)

    @_recorded
    def setDocumentView_(self, view):
        old = self._clip._document
        if old is not None:
            old.removeFromSuperview()
        self._clip._document = view
        self._clip._offset = (0.0, 0.0)
        if view is not None:
            self._clip.addSubview_(view)

    def documentView(self):
        return self._clip._document

    def contentView(self):
        return self._clip

    def contentSize(self):
        return NSMakeSize(self._frame[2], self._frame[3])

    def documentVisibleRect(self):
        return self._clip.bounds()

    def _draw(self, canvas):
        if self._draws_background and self._background_color is not None:
            canvas.fill(color_rgba(self._background_color))


# --- tables ---------------------------------------------------------------------------------

class NSTableColumn(NSObject):
    """One column of a table: an identifier and a width."""

    def init(self):
        return self.initWithIdentifier_("")

    @_recorded
    def initWithIdentifier_(self, identifier):
        if NSObject.init(self) is None:
            return None
        self._identifier = identifier
        self._width = 100.0
        self._table_view = None
        self._title = ""
        return self

    setIdentifier_, identifier = _accessors("_identifier")
    setWidth_, width = _accessors("_width", to_double)
    setTitle_, title = _accessors("_title")

    def tableView(self):
        return self._table_view


class NSTableHeaderView(NSView):
    pass


# What a view-based table asks its data source and delegate, with the signatures AppKit
# declares for them; a Python method of one of these names is registered with its signature.
_ROW_COUNT = b"numberOfRowsInTableView:"
_ROW_VIEW = b"tableView:viewForTableColumn:row:"
_ROW_HEIGHT = b"tableView:heightOfRow:"
_TABLE_SIGNATURES = {_ROW_COUNT: b"q@:@", _ROW_VIEW: b"@@:@@q", _ROW_HEIGHT: b"d@:@q"}
for _name, _signature in _TABLE_SIGNATURES.items():
    register_method_signature(_name, _signature)


def _ask(receiver, selector, *args):
    """One data-source or delegate question, sent as AppKit sends it."""
    return send(receiver, selector, args, (_TABLE_SIGNATURES[selector],))


class NSTableView(NSControl):
    """A view-based table.

    It asks its data source "numberOfRowsInTableView:" and its delegate
    "tableView:heightOfRow:" (else `rowHeight()`) and "tableView:viewForTableColumn:row:" when
    it loads: on `reloadData`, when its window is shown or drawn, and for rows that scrolling
    brings into view. It sends them only to methods registered under those selectors, with
    AppKit's signatures, and reads the answers by those signatures. Only rows inside the clip view get views; views of rows that leave it are
    kept per identifier for `makeViewWithIdentifier_owner_`. Rows are laid out top to bottom
    (the table is flipped), each as high as the delegate says, and a row's view is given the
    row's rectangle in the first column.
    """

    @_recorded
    def initWithFrame_(self, frame):
        if NSControl.initWithFrame_(self, frame) is None:
            return None
        self._columns = []
        self._header_view = NSTableHeaderView.alloc().initWithFrame_(
            NSMakeRect(0, 0, self._frame[2], 23))
        self._background_color = NSColor.whiteColor()
        self._data_source = None
        self._delegate = None
        self._double_action = None
        self._row_height = 24.0
        self._clicked_row = -1
        self._loaded = False
        self._row_heights = []
        self._row_views = {}   # row -> view currently shown
        self._reuse = {}       # identifier -> views free for makeViewWithIdentifier_owner_
        return self

    def isFlipped(self):
        return True

    # Configuration.
    setHeaderView_, headerView = _accessors("_header_view")
    setBackgroundColor_, backgroundColor = _accessors("_background_color")
    setDataSource_, dataSource = _accessors("_data_source")
    setDelegate_, delegate = _accessors("_delegate")
    setDoubleAction_, doubleAction = _accessors("_double_action", _selector_name)
    setRowHeight_, rowHeight = _accessors("_row_height", to_double)

    @_recorded
    def addTableColumn_(self, column):
        self._columns.append(column)
        column._table_view = self

    def tableColumns(self):
        return list(self._columns)

    # Loading.
    @_recorded
    def reloadData(self):
        self._load()

    def _ensure_loaded(self):
        if not self._loaded:
            self._load()

    def _load(self):
        self._recycle_rows(list(self._row_views))
        count = 0
        delegate = self._delegate
        with _calling_out():
            if self._data_source is not None and responds(self._data_source, _ROW_COUNT):
                count = _ask(self._data_source, _ROW_COUNT, self)
            if delegate is not None and responds(delegate, _ROW_HEIGHT):
                heights = [_ask(delegate, _ROW_HEIGHT, self, row) for row in range(count)]
            else:
                heights = [self._row_height] * count
        self._row_heights = heights
        self._loaded = True
        self._fit_frame()
        self._clamp_scroll()
        self._layout_visible_rows()

    def _fit_frame(self):
        """Like AppKit, the table is as tall as its rows, and at least as tall as the clip."""
        clip = self._clip_view()
        height = sum(self._row_heights)
        width = self._frame[2]
        if clip is not None:
            height = max(height, clip._frame[3])
            width = max(width, clip._frame[2])
        self._frame = self._frame[:2] + (width, height)

    def _clip_view(self):
        parent = self._superview
        return parent if isinstance(parent, NSClipView) else None

    def _clamp_scroll(self):
        clip = self._clip_view()
        if clip is None:
            return
        limit = max(0.0, sum(self._row_heights) - clip._frame[3])
        clip._offset = (clip._offset[0], min(max(clip._offset[1], 0.0), limit))

    def _visible_span(self):
        clip = self._clip_view()
        if clip is None:
            return 0.0, float("inf")
        return clip._offset[1], clip._offset[1] + clip._frame[3]

    def _layout_visible_rows(self):
        if not self._loaded:
            return
        top, bottom = self._visible_span()
        wanted = [row for row in range(len(self._row_heights))
                  if _overlaps(self._row_span(row), (top, bottom))]
        self._recycle_rows([row for row in self._row_views if row not in wanted])
        for row in wanted:
            if row not in self._row_views:
                self._make_row_view(row)

    def _recycle_rows(self, rows):
        for row in rows:
            view = self._row_views.pop(row)
            if view is not None:
                self._reuse.setdefault(view.identifier(), []).append(view)

    def _make_row_view(self, row):
        view = None
        delegate = self._delegate
        if delegate is not None and responds(delegate, _ROW_VIEW):
            column = self._columns[0] if self._columns else None
            with _calling_out():
                view = _ask(delegate, _ROW_VIEW, self, column, row)
        if view is not None:
            top, bottom = self._row_span(row)
            width = self._columns[0].width() if self._columns else self._frame[2]
            view._set_frame((0.0, top, width, bottom - top))
            view._set_window(self._window)
        self._row_views[row] = view
        return view

    def _row_span(self, row):
        top = sum(self._row_heights[:row])
        return top, top + self._row_heights[row]

    # Rows.
    def numberOfRows(self):
        self._ensure_loaded()
        return len(self._row_heights)

    def rectOfRow_(self, row):
        row = to_signed(row)
        self._ensure_loaded()
        if not 0 <= row < len(self._row_heights):
            return NSMakeRect(0, 0, 0, 0)
        top, bottom = self._row_span(row)
        return NSMakeRect(0, top, self._frame[2], bottom - top)

    def rowAtPoint_(self, point):
        self._ensure_loaded()
        y = as_point(point).y
        for row in range(len(self._row_heights)):
            top, bottom = self._row_span(row)
            if top <= y < bottom:
                return row
        return -1

    def visibleRect(self):
        top, bottom = self._visible_span()
        if bottom == float("inf"):
            return self.bounds()
        return NSMakeRect(0, top, self._frame[2], bottom - top)

    def viewAtColumn_row_makeIfNecessary_(self, column, row, make):
        column, row = to_signed(column), to_signed(row)
        self._ensure_loaded()
        if not 0 <= row < len(self._row_heights) or not 0 <= column < max(1, len(self._columns)):
            return None
        if row in self._row_views:
            return self._row_views[row]
        return self._make_row_view(row) if make else None

    def makeViewWithIdentifier_owner_(self, identifier, owner):
        free = self._reuse.get(identifier)
        return free.pop() if free else None

    @_recorded
    def scrollRowToVisible_(self, row):
        """Scrolls the least distance that brings `row` wholly into view."""
        row = to_signed(row)
        self._ensure_loaded()
        clip = self._clip_view()
        if clip is None or not 0 <= row < len(self._row_heights):
            return
        top, bottom = self._row_span(row)
        visible_top, visible_bottom = self._visible_span()
        offset = visible_top
        if top < visible_top:
            offset = top
        elif bottom > visible_bottom:
            offset = bottom - clip._frame[3]
        if offset != visible_top:
            clip._offset = (clip._offset[0], offset)
            self._clamp_scroll()
            self._layout_visible_rows()

    # Clicks.
    def clickedRow(self):
        return self._clicked_row

    def simulate_double_click(self, row):
        """A double-click on `row` (not an AppKit call).

        A row outside the table stands for the empty area below the last row: `clickedRow`
        then answers -1. The double action goes to the target with the table as sender.
        """
        self._ensure_loaded()
        self._clicked_row = row if 0 <= row < len(self._row_heights) else -1
        return self._send(self._double_action)

    def _draw(self, canvas):
        if self._background_color is not None:
            canvas.fill(color_rgba(self._background_color))


def _overlaps(span, window):
    return span[0] < window[1] and span[1] > window[0]


# --- windows --------------------------------------------------------------------------------

class NSWindow(NSResponder):
    """A window: a frame on the screen (title bar included), a content view and its state."""

    _released_when_closed_default = True

    def init(self):
        return self.initWithContentRect_styleMask_backing_defer_(
            NSMakeRect(0, 0, 0, 0), _TITLED, 2, False)

    @_recorded
    def initWithContentRect_styleMask_backing_defer_(self, rect, style, backing, defer):
        if NSResponder.init(self) is None:
            return None
        self._style_mask = to_unsigned(style)
        self._backing = to_unsigned(backing)
        self._defer = _flag(defer)
        x, y, width, height = _xywh(rect)
        self._frame = (x, y, width, height + self._title_bar_height())
        self._title = ""
        self._level = 0
        self._opaque = True
        self._background_color = NSColor.colorWithWhite_alpha_(0.93, 1.0)
        self._released_when_closed = self._released_when_closed_default
        self._visible = False
        self._key = False
        self._miniaturized = False
        self._closed_and_released = False
        self._content_view = None
        self.setContentView_(NSView.alloc().initWithFrame_(NSMakeRect(0, 0, width, height)))
        return self

    def _title_bar_height(self):
        return _TITLE_BAR_HEIGHT if self._style_mask & _TITLED else 0.0

    def _check_alive(self):
        if self._closed_and_released:
            raise RuntimeError(
                f"{type(self).__name__} was released when it closed; it cannot be used again")

    # Geometry.
    def frame(self):
        return _rect(*self._frame)

    @_recorded
    def setFrame_display_(self, frame, display):
        self._check_alive()
        self._frame = _xywh(frame)
        _, _, width, height = _xywh(self.contentRectForFrameRect_(_rect(*self._frame)))
        if self._content_view is not None:
            self._content_view._set_frame((0.0, 0.0, width, height))

    def contentRectForFrameRect_(self, frame):
        x, y, width, height = _xywh(frame)
        return _rect(x, y, width, height - self._title_bar_height())

    def frameRectForContentRect_(self, rect):
        x, y, width, height = _xywh(rect)
        return _rect(x, y, width, height + self._title_bar_height())

    def styleMask(self):
        return self._style_mask

    def backingType(self):
        return self._backing

    def defer(self):
        """The `defer` argument of the initialiser (AppKit keeps no getter for it)."""
        return self._defer

    # Properties; a window released when it closed refuses every setter.
    setTitle_, title = _accessors("_title", strings_only=True, check_alive=True)
    setLevel_, level = _accessors("_level", to_signed, check_alive=True)
    setOpaque_, isOpaque = _accessors("_opaque", _flag, check_alive=True)
    setBackgroundColor_, backgroundColor = _accessors("_background_color", check_alive=True)
    setReleasedWhenClosed_, isReleasedWhenClosed = _accessors(
        "_released_when_closed", _flag, check_alive=True)

    @_recorded
    def setContentView_(self, view):
        self._check_alive()
        if self._content_view is not None:
            self._content_view._set_window(None)
        self._content_view = view
        if view is not None:
            _, _, width, height = _xywh(self.contentRectForFrameRect_(_rect(*self._frame)))
            view._set_frame((0.0, 0.0, width, height))
            view._set_window(self)
            if self._visible:
                self._display()

    def contentView(self):
        return self._content_view

    # Ordering.
    def isVisible(self):
        return self._visible

    def isKeyWindow(self):
        return self._key

    def isMiniaturized(self):
        return self._miniaturized

    @_recorded
    def orderOut_(self, sender):
        self._check_alive()
        self._visible = False
        self._key = False

    @_recorded
    def orderFront_(self, sender):
        self._check_alive()
        self._visible = True
        self._display()

    @_recorded
    def makeKeyAndOrderFront_(self, sender):
        self._check_alive()
        self._visible = True
        self._key = True
        self._display()

    @_recorded
    def miniaturize_(self, sender):
        self._check_alive()
        self._miniaturized = True
        self._visible = False
        self._key = False

    @_recorded
    def deminiaturize_(self, sender):
        self._check_alive()
        if self._miniaturized:
            self._miniaturized = False
            self._visible = True

    @_recorded
    def close(self):
        self._check_alive()
        self._visible = False
        self._key = False
        if self._released_when_closed:
            self._closed_and_released = True

    @_recorded
    def performClose_(self, sender):
        """The close button: closes a closable window; others do nothing (AppKit beeps)."""
        self._check_alive()
        if self._style_mask & _CLOSABLE:
            self.close()

    def simulate_close_button(self):
        """A click on the window's close button (not an AppKit call)."""
        self.performClose_(None)

    def _display(self):
        """Showing a window loads the tables in it, as drawing them does on the platform."""
        if self._content_view is None:
            return
        for view in self._content_view._descendants():
            if isinstance(view, NSTableView):
                view._ensure_loaded()

    # Drawing.
    def render_png(self, path=None, scale=2.0):
        """The window as PNG bytes, and written to `path` when given (not an AppKit call).

        Drawn as the screen would show it over a transparent desktop: the background of a
        window that is not opaque and its visual-effect views stay translucent, the title bar
        carries the title and the buttons the style allows, and tables show their visible rows
        with each label's font and colour. One point is `scale` pixels.
        """
        from ._render import render_window

        data = render_window(self, scale)
        if path is not None:
            with open(os.fspath(path), "wb") as out:
                out.write(data)
        return data


class NSPanel(NSWindow):
    """A panel: a window that, unlike NSWindow, is not released when closed by default."""

    _released_when_closed_default = False


# --- the application ------------------------------------------------------------------------

class NSApplication(NSResponder):
    """The shared application; remembers whether it was activated.

    As on the platform, none exists until something asks for `sharedApplication()`.
    """

    _shared = None

    @classmethod
    def sharedApplication(cls):
        if NSApplication._shared is None:
            NSApplication._shared = NSApplication.alloc().init()
        return NSApplication._shared

    def init(self):
        if NSResponder.init(self) is None:
            return None
        self._active = False
        return self

    @_recorded
    def activateIgnoringOtherApps_(self, flag):
        self._active = True

    def isActive(self):
        return self._active


class _ApplicationForwarder:
    """`NSApp` as the bridge gives it: never None, it forwards every attribute to the shared
    application, and so raises AttributeError before one exists. Calling it answers the
    shared application itself (None before one exists)."""

    def __application(self):
        return NSApplication._shared

    __class__ = property(lambda self: self.__application().__class__)

    def __getattr__(self, name):
        return getattr(self.__application(), name)

    def __setattr__(self, name, value):
        setattr(self.__application(), name, value)

    def __call__(self):
        return self.__application()


NSApp = _ApplicationForwarder()
