"""Plain pure-Python artwork colour, following the same rules as src.art_palette.

It is the benchmark's baseline and the tests' reference: through the same AppKit (or stand-in)
calls, the native module must give the very same triple for any image.
"""
import AppKit

DEFAULT = (0.4, 0.4, 0.4)


def extract_dominant_color(image):
    srgb = AppKit.NSColorSpace.sRGBColorSpace()
    if image is None:
        return DEFAULT
    try:
        tiff = image.TIFFRepresentation()
        if not tiff:
            return DEFAULT
        rep = AppKit.NSBitmapImageRep.imageRepWithData_(tiff)
        if rep is None:
            return DEFAULT
        w, h = rep.pixelsWide(), rep.pixelsHigh()
        if w == 0 or h == 0:
            return DEFAULT
        step_x, step_y = max(1, w // 10), max(1, h // 10)
        r_total = g_total = b_total = 0.0
        count = 0
        for x in range(0, w, step_x):
            for y in range(0, h, step_y):
                c = rep.colorAtX_y_(x, y)
                if c is None:
                    continue
                c = c.colorUsingColorSpace_(srgb)  # pixels are in the image's own space
                if c is None:
                    continue
                red, green, blue, _ = c.getRed_green_blue_alpha_(None, None, None, None)
                r_total += red
                g_total += green
                b_total += blue
                count += 1
        if count == 0:
            return DEFAULT
        return tuple(min(0.95, max(0.15, total / count)) for total in (r_total, g_total, b_total))
    except Exception:
        return DEFAULT
