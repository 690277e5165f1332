"""Drawing a stand-in window to PNG with Pillow, so that a person can look at it.

Not AppKit: an approximation of what the screen shows. A blurred material is a translucent
fill, text is drawn with DejaVu Sans (bold for semibold and heavier weights, extra light for
light and thinner ones), and anything outside a scroll view's visible part is cut off.
"""
import functools
import io
import os

from PIL import Image, ImageDraw, ImageFont

from ._graphics import color_rgba

_TITLED, _CLOSABLE, _MINIATURIZABLE, _RESIZABLE = 1 << 0, 1 << 1, 1 << 2, 1 << 3
_DARK_MATERIALS = {2, 9, 13}  # Dark, UltraDark, HUDWindow
_TEXT_INSET = 2.0  # points between a text field's edge and its text, as AppKit's cells leave

_FONT_DIRS = (
    "/usr/share/fonts/truetype/dejavu",
    "/usr/share/fonts/dejavu",
    "/usr/share/fonts/TTF",
    "/usr/local/share/fonts",
    os.path.expanduser("~/.fonts"),
)
_FONT_FILES = {"regular": "DejaVuSans.ttf", "bold": "DejaVuSans-Bold.ttf",
               "light": "DejaVuSans-ExtraLight.ttf"}


def _byte(component):
    return max(0, min(255, round(component * 255)))


def _rgba255(rgba):
    return tuple(_byte(c) for c in rgba)


@functools.lru_cache(maxsize=64)
def _truetype(style, pixels):
    for folder in _FONT_DIRS:
        for name in (_FONT_FILES[style], _FONT_FILES["regular"]):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                return ImageFont.truetype(path, pixels)
    return ImageFont.load_default(pixels)


def _font_for(font, scale):
    size = font.pointSize() if font is not None else 13.0
    weight = font.weight() if font is not None and hasattr(font, "weight") else 0.0
    style = "bold" if weight >= 0.3 else "light" if weight <= -0.4 else "regular"
    return _truetype(style, max(1, round(size * scale)))


class _Canvas:
    """One view's rectangle on the image, in pixels; drawing is cut to the image."""

    def __init__(self, image, left, top, width, height, scale):
        self.image = image
        self.left, self.top = left, top
        self.width, self.height = width, height
        self.scale = scale

    def _composite(self, layer, left, top):
        left, top = round(left), round(top)
        x0, y0 = max(left, 0), max(top, 0)
        x1 = min(left + layer.width, self.image.width)
        y1 = min(top + layer.height, self.image.height)
        if x0 >= x1 or y0 >= y1:
            return
        part = layer.crop((x0 - left, y0 - top, x1 - left, y1 - top))
        self.image.alpha_composite(part, (x0, y0))

    def _size(self):
        return max(0, round(self.width)), max(0, round(self.height))

    def fill(self, rgba):
        if rgba[3] <= 0 or 0 in self._size():
            return
        self._composite(Image.new("RGBA", self._size(), _rgba255(rgba)), self.left, self.top)

    def outline(self, rgba):
        width, height = self._size()
        if rgba[3] <= 0 or width < 2 or height < 2:
            return
        layer = Image.new("RGBA", (width, height), (0, 0, 0, 0))
        ImageDraw.Draw(layer).rectangle((0, 0, width - 1, height - 1), outline=_rgba255(rgba))
        self._composite(layer, self.left, self.top)

    def text(self, string, font, rgba):
        """One line of text, left-aligned and centred vertically, cut at the field's edges."""
        width, height = self._size()
        if rgba[3] <= 0 or width == 0 or height == 0:
            return
        face = _font_for(font, self.scale)
        ascent, descent = face.getmetrics()
        mask = Image.new("L", (width, height), 0)
        y = (height - (ascent + descent)) / 2
        ImageDraw.Draw(mask).text((_TEXT_INSET * self.scale, y), string, font=face, fill=255)
        alpha = _byte(rgba[3])
        layer = Image.new("RGBA", (width, height), _rgba255(rgba[:3]) + (0,))
        layer.putalpha(mask.point(lambda v: v * alpha // 255))
        self._composite(layer, self.left, self.top)

    def circle(self, cx, cy, radius, rgba):
        size = round(2 * radius)
        layer = Image.new("RGBA", (size, size), (0, 0, 0, 0))
        ImageDraw.Draw(layer).ellipse((0, 0, size - 1, size - 1), fill=_rgba255(rgba))
        self._composite(layer, cx - radius, cy - radius)


def _child_origin(parent, parent_canvas, child):
    """The child's top-left corner in pixels, from its frame in the parent's coordinates."""
    scale = parent_canvas.scale
    x, y, _, height = child._frame
    if parent.isFlipped():
        top = y
    else:
        top = parent._frame[3] - y - height
    return parent_canvas.left + x * scale, parent_canvas.top + top * scale


def _draw_view(view, image, left, top, scale):
    from ._views import NSClipView, NSScrollView, NSTableView

    if view._hidden:
        return
    width, height = view._frame[2] * scale, view._frame[3] * scale
    canvas = _Canvas(image, left, top, width, height, scale)
    view._draw(canvas)
    if isinstance(view, NSClipView):
        _draw_clipped_document(view, canvas)
        return
    children = list(view._subviews)
    if isinstance(view, NSTableView):
        children += [v for _, v in sorted(view._row_views.items()) if v is not None]
    for child in children:
        child_left, child_top = _child_origin(view, canvas, child)
        _draw_view(child, image, child_left, child_top, scale)
    if isinstance(view, NSScrollView) and view._has_vertical_scroller:
        _draw_vertical_scroller(view, canvas)


def _draw_clipped_document(clip, canvas):
    """The document as far as the clip view shows it, scrolled by the clip's offset."""
    document = clip._document
    if document is None or canvas.width < 1 or canvas.height < 1:
        return
    layer = Image.new("RGBA", (round(canvas.width), round(canvas.height)), (0, 0, 0, 0))
    scale = canvas.scale
    x, y, _, height = document._frame
    if clip.isFlipped():
        top = y - clip._offset[1]
    else:
        top = clip._frame[3] - (y - clip._offset[1]) - height
    _draw_view(document, layer, (x - clip._offset[0]) * scale, top * scale, scale)
    canvas._composite(layer, canvas.left, canvas.top)


def _draw_vertical_scroller(scroll_view, canvas):
    """An overlay scroller knob, when the document is taller than the visible part."""
    clip = scroll_view._clip
    document = clip._document
    if document is None:
        return
    visible, total = clip._frame[3], document._frame[3]
    if total <= visible or visible <= 0:
        return
    scale = canvas.scale
    knob_height = max(20.0, visible * visible / total)
    knob_top = (visible - knob_height) * clip._offset[1] / (total - visible)
    knob = _Canvas(canvas.image, canvas.left + (scroll_view._frame[2] - 9) * scale,
                   canvas.top + (knob_top + 2) * scale, 6 * scale, (knob_height - 4) * scale,
                   scale)
    knob.fill((0.6, 0.6, 0.6, 0.55))


def _draw_title_bar(window, image, scale, dark):
    height = 28.0 * scale
    bar = _Canvas(image, 0, 0, image.width, height, scale)
    bar.fill((0.17, 0.17, 0.18, 0.92) if dark else (0.91, 0.91, 0.92, 0.92))
    buttons = (
        (_CLOSABLE, (1.0, 0.37, 0.34, 1.0)),
        (_MINIATURIZABLE, (1.0, 0.74, 0.18, 1.0)),
        (_RESIZABLE, (0.16, 0.79, 0.25, 1.0)),
    )
    for index, (flag, color) in enumerate(buttons):
        if not window._style_mask & flag:
            color = (0.45, 0.45, 0.46, 1.0) if dark else (0.78, 0.78, 0.79, 1.0)
        bar.circle((14 + 20 * index) * scale, height / 2, 6 * scale, color)
    if window._title:
        from ._graphics import NSFont

        font = NSFont.systemFontOfSize_weight_(13.0, 0.3)
        face = _font_for(font, scale)
        text_width = face.getlength(window._title) + 2 * _TEXT_INSET * scale
        title = _Canvas(image, (image.width - text_width) / 2, 0, text_width, height, scale)
        title.text(window._title, font, (0.86, 0.86, 0.86, 1.0) if dark else (0.2, 0.2, 0.2, 1.0))


def _is_dark(view):
    return getattr(view, "_material", None) in _DARK_MATERIALS


def render_window(window, scale):
    """PNG bytes of `window` drawn at `scale` pixels per point."""
    window._check_alive()
    window._display()
    _, _, width, height = window._frame
    image = Image.new("RGBA", (max(1, round(width * scale)), max(1, round(height * scale))),
                      (0, 0, 0, 0))
    background = window._background_color
    if background is not None:
        rgba = color_rgba(background)
        if window._opaque:
            rgba = rgba[:3] + (1.0,)
        _Canvas(image, 0, 0, image.width, image.height, scale).fill(rgba)
    title_bar = window._title_bar_height()
    content = window._content_view
    if content is not None:
        _draw_view(content, image, 0, title_bar * scale, scale)
    if title_bar:
        _draw_title_bar(window, image, scale, dark=content is not None and _is_dark(content))
    out = io.BytesIO()
    image.save(out, format="PNG")
    return out.getvalue()
