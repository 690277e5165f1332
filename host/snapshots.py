"""PNG snapshots written when the host exits: the full-lyrics drawer, and the six themes side by
side (the five glass themes and the artwork theme of the last cover), each as a small overlay
card showing the current line, its translation and the next line in the theme's colours.

With the AppKit stand-in the panels draw themselves (`render_png`); with the real AppKit the
content view is cached into a bitmap.
"""
import os

CARD_WIDTH, CARD_HEIGHT = 380.0, 132.0
PER_ROW = 3
GAP, MARGIN = 16.0, 20.0
BORDER = 2.0
SHADOW_OFFSET = 5.0
BACKDROP = (0.33, 0.40, 0.50)  # a desktop colour behind the translucent cards
SAMPLE_TEXT = ("Sing along: the lyrics show up here", "…with the translation under them",
               "and the next line below")


def render_window_png(appkit, window, path, scale=2.0):
    """Write `window` as a PNG file at `path`."""
    if hasattr(window, "render_png"):  # the stand-in draws itself
        window.render_png(path, scale=scale)
        return path
    view = window.contentView()
    rect = view.bounds()
    rep = view.bitmapImageRepForCachingDisplayInRect_(rect)
    view.cacheDisplayInRect_toBitmapImageRep_(rect, rep)
    data = rep.representationUsingType_properties_(appkit.NSBitmapImageFileTypePNG, {})
    data.writeToFile_atomically_(path, True)
    return path


def snapshot_drawer(appkit, drawer, index, path):
    """The drawer panel as it stands (built now if it was never shown)."""
    if getattr(drawer, "_window", None) is None:
        drawer.showWindow()
    table = getattr(drawer, "_table_view", None)
    if table is not None and index is not None:
        table.scrollRowToVisible_(index)
    return render_window_png(appkit, drawer._window, path)


def _label(appkit, frame, text, font, color):
    field = appkit.NSTextField.alloc().initWithFrame_(appkit.NSMakeRect(*frame))
    field.setEditable_(False)
    field.setBezeled_(False)
    field.setSelectable_(False)
    field.setDrawsBackground_(False)
    field.setFont_(font)
    field.setTextColor_(color)
    field.setStringValue_(text)
    return field


def _strip(appkit, frame, rgba):
    """A filled rectangle: a text field that draws only its background."""
    strip = appkit.NSTextField.alloc().initWithFrame_(appkit.NSMakeRect(*frame))
    strip.setEditable_(False)
    strip.setBezeled_(False)
    strip.setSelectable_(False)
    strip.setDrawsBackground_(True)
    strip.setBackgroundColor_(appkit.NSColor.colorWithRed_green_blue_alpha_(*rgba))
    strip.setStringValue_("")
    return strip


def _quartz_rgba(color, fallback):
    """(red, green, blue, alpha) of a Quartz colour, or `fallback` when it cannot be read.

    The bridge answers the components as a C array without a length: they are read by a slice
    as long as the colour says it has (an RGB colour has four, a grey two).
    """
    try:
        import Quartz

        count = Quartz.CGColorGetNumberOfComponents(color)
        components = Quartz.CGColorGetComponents(color)[:count]
    except Exception:
        return tuple(fallback)
    if count == 4:
        return components
    if count == 2:
        white, alpha = components
        return (white, white, white, alpha)
    return tuple(fallback)


def _theme_card(appkit, parent, theme, x, y, text):
    """One overlay card of `theme` at (x, y) in `parent`."""
    current, translation, upcoming = text
    border = _quartz_rgba(theme.create_border_color(), theme.border_rgb)
    shadow = _quartz_rgba(theme.create_shadow_color(), theme.shadow_rgb)
    shadow = shadow[:3] + (shadow[3] * theme.shadow_alpha,)
    parent.addSubview_(_strip(appkit, (x + SHADOW_OFFSET, y - SHADOW_OFFSET, CARD_WIDTH,
                                       CARD_HEIGHT), shadow))
    glass = appkit.NSVisualEffectView.alloc().initWithFrame_(
        appkit.NSMakeRect(x, y, CARD_WIDTH, CARD_HEIGHT))
    glass.setMaterial_(theme.material)
    glass.setBlendingMode_(appkit.NSVisualEffectBlendingModeBehindWindow)
    glass.setState_(appkit.NSVisualEffectStateActive)
    parent.addSubview_(glass)
    w, h = CARD_WIDTH, CARD_HEIGHT
    for frame in ((0, 0, w, BORDER), (0, h - BORDER, w, BORDER), (0, 0, BORDER, h),
                  (w - BORDER, 0, BORDER, h)):
        glass.addSubview_(_strip(appkit, frame, border))
    font = appkit.NSFont.systemFontOfSize_weight_
    translucent = theme.text_color.colorWithAlphaComponent_(0.75)
    rows = (
        (h - 30, theme.name, font(11.0, appkit.NSFontWeightSemibold), theme.accent_color),
        (h - 60, current, font(15.0, appkit.NSFontWeightBold), theme.text_color),
        (h - 84, translation, font(12.0, appkit.NSFontWeightRegular), translucent),
        (h - 116, upcoming, font(13.0, appkit.NSFontWeightMedium), theme.next_text_color),
    )
    for top, string, face, color in rows:
        glass.addSubview_(_label(appkit, (12, top, w - 24, 22), string or "", face, color))


def snapshot_themes(appkit, themes, text, path):
    """The themes' cards side by side on one borderless panel, written to `path`."""
    text = tuple(t or "" for t in text) if any(text) else SAMPLE_TEXT
    columns = min(PER_ROW, len(themes))
    rows = (len(themes) + PER_ROW - 1) // PER_ROW
    width = 2 * MARGIN + columns * CARD_WIDTH + (columns - 1) * GAP
    height = 2 * MARGIN + rows * CARD_HEIGHT + (rows - 1) * GAP
    panel = appkit.NSPanel.alloc().initWithContentRect_styleMask_backing_defer_(
        appkit.NSMakeRect(0, 0, width, height), appkit.NSWindowStyleMaskBorderless,
        appkit.NSBackingStoreBuffered, False)
    panel.setOpaque_(True)
    panel.setBackgroundColor_(appkit.NSColor.colorWithRed_green_blue_alpha_(*BACKDROP, 1.0))
    content = panel.contentView()
    for i, theme in enumerate(themes):
        row, column = divmod(i, PER_ROW)
        y = height - MARGIN - CARD_HEIGHT - row * (CARD_HEIGHT + GAP)  # rows from the top
        _theme_card(appkit, content, theme, MARGIN + column * (CARD_WIDTH + GAP), y, text)
    return render_window_png(appkit, panel, path, scale=1.5)


def write_snapshots(host, out_dir):
    """Both snapshots of the host as it stands; returns {name: path} of those written."""
    os.makedirs(out_dir, exist_ok=True)
    appkit = host.platform.appkit
    written = {}
    if host.drawer is not None and host.lines:  # an empty drawer is no picture worth writing
        written["drawer"] = snapshot_drawer(appkit, host.drawer, host.index,
                                            os.path.join(out_dir, "drawer.png"))
    themes = [host.theme(key) for key in ("dark", "light", "cyberpunk", "gold", "carbon")]
    themes = [t for t in themes if t is not None]
    if host.chameleon is not None:
        themes.append(host.chameleon)
    if themes:
        current, translation, upcoming, _ = host.overlay_text()
        written["themes"] = snapshot_themes(appkit, themes, (current, translation, upcoming),
                                            os.path.join(out_dir, "themes.png"))
    return written
