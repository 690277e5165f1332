"""The artwork colour and the Chameleon theme, with real PNG and JPEG images made here."""
import io
import os
import random
import subprocess
import sys

import pytest
from PIL import Image, ImageCms

import AppKit
import src.glass_themes as glass_themes
from src.art_palette import ChameleonEngine, extract_dominant_color

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import palette_baseline  # noqa: E402

DEFAULT = (0.4, 0.4, 0.4)


def encode(image, fmt="PNG", **options):
    stream = io.BytesIO()
    image.save(stream, format=fmt, **options)
    return stream.getvalue()


def ns_image(data):
    image = AppKit.NSImage.alloc().initWithData_(data)
    assert image is not None
    return image


def solid(color, size=(8, 8), mode="RGB", fmt="PNG"):
    return ns_image(encode(Image.new(mode, size, color), fmt))


def noise(size, mode="RGB", seed=0):
    rng = random.Random(seed)
    image = Image.new(mode, size)
    bands = len(mode)
    image.putdata([tuple(rng.randrange(256) for _ in range(bands)) for _ in range(size[0] *
                                                                                    size[1])])
    return image


@pytest.fixture
def sampled(monkeypatch):
    """Records, in order, the pixels that the bitmap is asked for."""
    calls = []
    original = AppKit.NSBitmapImageRep.colorAtX_y_

    def spy(rep, x, y):
        calls.append((x, y))
        return original(rep, x, y)

    monkeypatch.setattr(AppKit.NSBitmapImageRep, "colorAtX_y_", spy)
    return calls


class FakeColor:
    """A pixel already in sRGB: converting it answers itself (or `converted`, when given)."""

    def __init__(self, red, green, blue, converted=True):
        self.components = (red, green, blue)
        self.converted = converted
        self.spaces = []

    def colorUsingColorSpace_(self, space):
        self.spaces.append(space)
        return self if self.converted is True else self.converted

    def getRed_green_blue_alpha_(self, red, green, blue, alpha):
        return (*self.components, 1.0)


class FakeBitmap:
    """A bitmap of given size whose pixels come from `pixel(x, y)`."""

    def __init__(self, width, height, pixel):
        self.width, self.height, self.pixel = width, height, pixel

    def pixelsWide(self):
        return self.width

    def pixelsHigh(self):
        return self.height

    def colorAtX_y_(self, x, y):
        return self.pixel(x, y)


@pytest.fixture
def fake_bitmap(monkeypatch):
    """Makes NSBitmapImageRep.imageRepWithData_ answer the bitmap (or value) set by the test."""
    holder = {}

    def image_rep_with_data(data):
        holder["data"] = data
        return holder["rep"]

    monkeypatch.setattr(AppKit.NSBitmapImageRep, "imageRepWithData_", image_rep_with_data)

    def install(rep):
        holder["rep"] = rep
        return solid((10, 20, 30), size=(1, 1))

    return install


# --- solid colours and the clamps -------------------------------------------------------------

@pytest.mark.parametrize("color, expected", [
    ((0, 0, 0), (0.15, 0.15, 0.15)),
    ((255, 255, 255), (0.95, 0.95, 0.95)),
    ((255, 0, 0), (0.95, 0.15, 0.15)),
    ((51, 102, 153), (0.2, 0.4, 0.6)),
    ((102, 128, 230), (0.4, 128 / 255, 230 / 255)),
])
@pytest.mark.parametrize("fmt", ["PNG", "TIFF", "BMP"])
def test_solid_colour(color, expected, fmt):
    assert extract_dominant_color(solid(color, size=(12, 7), fmt=fmt)) == pytest.approx(expected)


@pytest.mark.parametrize("color", [(0, 0, 0), (255, 255, 255), (200, 40, 120)])
def test_solid_jpeg_within_the_codec_error(color):
    got = extract_dominant_color(solid(color, size=(16, 16), fmt="JPEG"))
    want = tuple(min(0.95, max(0.15, c / 255)) for c in color)
    assert got == pytest.approx(want, abs=3 / 255)


@pytest.mark.parametrize("mean, expected", [
    (0.15, 0.15), (0.95, 0.95), (0.1, 0.15), (0.99, 0.95), (0.0, 0.15), (1.0, 0.95),
    (-3.0, 0.15), (7.5, 0.95), (0.5, 0.5), (float("nan"), 0.15),
])
def test_clamping_of_each_channel(fake_bitmap, mean, expected):
    image = fake_bitmap(FakeBitmap(2, 2, lambda x, y: FakeColor(mean, 0.5, mean)))
    got = extract_dominant_color(image)
    assert got == (expected, 0.5, expected)
    assert all(type(channel) is float for channel in got)


# --- the sampling grid -------------------------------------------------------------------------

def test_grid_of_a_100_by_100_image(sampled):
    extract_dominant_color(solid((1, 2, 3), size=(100, 100)))
    tens = list(range(0, 100, 10))
    assert sampled == [(x, y) for x in tens for y in tens]


def test_grid_of_a_105_by_100_image_reads_11_columns_and_10_rows(sampled):
    extract_dominant_color(solid((1, 2, 3), size=(105, 100)))
    assert sorted({x for x, _ in sampled}) == list(range(0, 101, 10))
    assert sorted({y for _, y in sampled}) == list(range(0, 91, 10))
    assert len(sampled) == 110


@pytest.mark.parametrize("size, columns, rows", [
    ((1, 1), [0], [0]),
    ((5, 3), list(range(5)), list(range(3))),
    ((19, 19), list(range(19)), list(range(19))),
    ((20, 20), list(range(0, 20, 2)), list(range(0, 20, 2))),
    ((29, 7), list(range(0, 29, 2)), list(range(7))),
    ((3, 250), [0, 1, 2], list(range(0, 250, 25))),
])
def test_grid_columns_outer_rows_inner(sampled, size, columns, rows):
    extract_dominant_color(solid((9, 9, 9), size=size))
    assert sampled == [(x, y) for x in columns for y in rows]


@pytest.mark.parametrize("size, count", [((19, 19), 361), ((39, 19), 13 * 19), ((1999, 1999), 121),
                                         ((2000, 3), 30)])
def test_no_more_than_361_pixels_whatever_the_size(sampled, size, count):
    extract_dominant_color(solid((9, 9, 9), size=size))
    assert len(sampled) == count <= 361


def test_a_1_by_1_image_reads_its_pixel():
    assert extract_dominant_color(solid((102, 153, 204), size=(1, 1))) == pytest.approx(
        (0.4, 0.6, 0.8))


def test_a_105_by_100_image_counts_column_100():
    image = Image.new("RGB", (105, 100), (51, 51, 51))
    image.paste((255, 255, 255), (100, 0, 105, 100))
    # 110 samples, 10 of them in the white column 100: (10 * 1.0 + 100 * 0.2) / 110.
    assert extract_dominant_color(ns_image(encode(image))) == pytest.approx((30 / 110,) * 3)


# --- same answer as the plain Python reference, for any image --------------------------------

@pytest.mark.parametrize("size", [(1, 1), (5, 3), (100, 100), (105, 100), (29, 31), (7, 64),
                                  (250, 120)])
@pytest.mark.parametrize("mode, fmt", [("RGB", "PNG"), ("RGBA", "PNG"), ("RGB", "JPEG"),
                                       ("RGB", "TIFF")])
def test_matches_the_reference_exactly(size, mode, fmt):
    image = ns_image(encode(noise(size, mode, seed=size[0] * 1000 + size[1]), fmt))
    got = extract_dominant_color(image)
    assert got == palette_baseline.extract_dominant_color(image)
    assert got != DEFAULT


# --- grey-scale, transparency -----------------------------------------------------------------

@pytest.mark.parametrize("mode, color, fmt, grey", [
    ("L", 200, "PNG", 200 / 255), ("L", 0, "JPEG", 0.15), ("LA", (90, 255), "PNG", 90 / 255),
    ("1", 1, "PNG", 0.95), ("L", 128, "TIFF", 128 / 255),
])
def test_grey_scale_images_give_their_grey(mode, color, fmt, grey):
    got = extract_dominant_color(solid(color, size=(6, 4), mode=mode, fmt=fmt))
    assert got == pytest.approx((grey,) * 3, abs=1 / 255)


# --- colour spaces: the pixels of profiled, grey and CMYK artwork -------------------------------

SRGB_PROFILE = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
RED = (0.95, 0.15, 0.15)


@pytest.mark.parametrize("mode, color, fmt, options", [
    ("RGB", (255, 0, 0), "PNG", {"icc_profile": SRGB_PROFILE}),
    ("RGB", (255, 0, 0), "JPEG", {"icc_profile": SRGB_PROFILE}),
    ("RGBA", (255, 0, 0, 255), "TIFF", {"icc_profile": SRGB_PROFILE}),
    ("CMYK", (0, 255, 255, 0), "TIFF", {}),
    ("CMYK", (0, 255, 255, 0), "JPEG", {}),
], ids=["profiled PNG", "profiled JPEG", "profiled TIFF", "CMYK TIFF", "CMYK JPEG"])
def test_a_red_cover_in_its_own_colour_space_gives_red(mode, color, fmt, options):
    image = ns_image(encode(Image.new(mode, (16, 16), color), fmt, **options))
    pixel = image.representations()[0].colorAtX_y_(0, 0)
    with pytest.raises(ValueError, match="need to first convert colorspace"):
        pixel.redComponent()  # as on a Mac: the artwork's pixels are not read as they are
    got = extract_dominant_color(image)
    assert got == pytest.approx(RED, abs=3 / 255)
    assert got == palette_baseline.extract_dominant_color(image)


def test_each_pixel_is_converted_to_srgb(fake_bitmap):
    pixel = FakeColor(0.2, 0.4, 0.6)
    assert extract_dominant_color(fake_bitmap(FakeBitmap(2, 1, lambda x, y: pixel))) == (
        0.2, 0.4, 0.6)
    assert pixel.spaces == [AppKit.NSColorSpace.sRGBColorSpace()] * 2


def test_palette_image_is_read_as_rgb():
    image = Image.new("RGB", (10, 10), (51, 102, 153)).convert("P")
    assert extract_dominant_color(ns_image(encode(image))) == pytest.approx((0.2, 0.4, 0.6))


def test_fully_transparent_black_counts_as_black():
    assert extract_dominant_color(solid((0, 0, 0, 0), mode="RGBA")) == (0.15, 0.15, 0.15)


def test_alpha_is_not_consulted():
    image = Image.new("RGBA", (2, 2), (255, 255, 255, 255))
    image.putpixel((0, 0), (0, 0, 0, 0))
    image.putpixel((1, 1), (0, 0, 0, 0))
    assert extract_dominant_color(ns_image(encode(image))) == (0.5, 0.5, 0.5)
    assert extract_dominant_color(solid((255, 0, 0, 0), mode="RGBA")) == (0.95, 0.15, 0.15)


# --- every failure gives the default ----------------------------------------------------------

class FakeImage:
    def __init__(self, tiff):
        self.tiff = tiff

    def TIFFRepresentation(self):
        if isinstance(self.tiff, BaseException):
            raise self.tiff
        return self.tiff


def raising(x, y):
    raise RuntimeError("bitmap failure")


@pytest.mark.parametrize("image", [
    None,
    FakeImage(None),
    FakeImage(b""),
    FakeImage(AppKit.NSData(b"")),
    FakeImage(b"not an image at all"),
    FakeImage(RuntimeError("no TIFF")),
    AppKit.NSImage.alloc().initWithSize_((10, 10)),  # an image without representations
    object(),  # no TIFFRepresentation at all
    "artwork.png",
])
def test_unreadable_images_give_the_default(image):
    assert extract_dominant_color(image) == DEFAULT
    assert extract_dominant_color(image=image) == DEFAULT


@pytest.mark.parametrize("rep", [
    None,
    FakeBitmap(0, 5, lambda x, y: FakeColor(1, 1, 1)),
    FakeBitmap(5, 0, lambda x, y: FakeColor(1, 1, 1)),
    FakeBitmap(-4, 5, lambda x, y: FakeColor(1, 1, 1)),
    FakeBitmap(3, 3, lambda x, y: None),
    FakeBitmap(3, 3, raising),
    FakeBitmap(3, 3, lambda x, y: FakeColor(0.5, "green", 0.5)),
    FakeBitmap(3.0, 3, lambda x, y: FakeColor(0.5, 0.5, 0.5)),
    FakeBitmap(2 ** 70, 3, lambda x, y: FakeColor(0.5, 0.5, 0.5)),
    object(),
])
def test_bitmap_failures_give_the_default(fake_bitmap, rep):
    assert extract_dominant_color(fake_bitmap(rep)) == DEFAULT


def test_the_tiff_data_is_handed_to_the_bitmap(monkeypatch):
    marker = b"II*\x00 tiff bytes"
    monkeypatch.setattr(AppKit.NSBitmapImageRep, "imageRepWithData_",
                        lambda data: FakeBitmap(1, 1, lambda x, y: FakeColor(*([len(data)] * 3))))
    assert extract_dominant_color(FakeImage(marker)) == (0.95, 0.95, 0.95)


@pytest.mark.parametrize("absent", [None, FakeColor(0.0, 0.0, 0.0, converted=None)],
                         ids=["no pixel", "no conversion"])
def test_missing_pixels_are_skipped_not_counted(fake_bitmap, absent):
    image = fake_bitmap(FakeBitmap(4, 1, lambda x, y: FakeColor(0.3, 0.6, 0.9) if x == 2
                                   else absent))
    assert extract_dominant_color(image) == (0.3, 0.6, 0.9)


def test_a_pixel_that_fails_to_read_gives_the_default(fake_bitmap):
    # Converted into a grey space by mistake: the RGB getter refuses it, as on a Mac.
    grey = AppKit.NSColor.colorWithWhite_alpha_(0.5, 1.0)
    image = fake_bitmap(FakeBitmap(3, 1, lambda x, y: FakeColor(0.5, 0.5, 0.5, converted=grey)
                                   if x == 1 else FakeColor(0.5, 0.5, 0.5)))
    assert extract_dominant_color(image) == DEFAULT


def test_an_interrupt_is_not_swallowed():
    with pytest.raises(KeyboardInterrupt):
        extract_dominant_color(FakeImage(KeyboardInterrupt()))


def test_image_read_from_a_file(tmp_path):
    path = tmp_path / "cover.png"
    path.write_bytes(encode(Image.new("RGB", (30, 30), (51, 102, 153))))
    image = AppKit.NSImage.alloc().initWithContentsOfFile_(str(path))
    assert extract_dominant_color(image) == pytest.approx((0.2, 0.4, 0.6))


@pytest.mark.parametrize("args, kwargs", [((), {}), ((None, None), {}), ((), {"img": None})])
def test_exactly_one_argument(args, kwargs):
    with pytest.raises(TypeError):
        extract_dominant_color(*args, **kwargs)
    with pytest.raises(TypeError):
        ChameleonEngine.create_chameleon_theme(*args, **kwargs)


# --- the Chameleon theme ----------------------------------------------------------------------

def components(color):
    return (color.redComponent(), color.greenComponent(), color.blueComponent(),
            color.alphaComponent())


def test_theme_for_no_image():
    theme = ChameleonEngine.create_chameleon_theme(None)
    assert isinstance(theme, glass_themes.Theme)
    assert theme.name == "Chameleon"
    assert theme.material == AppKit.NSVisualEffectMaterialHUDWindow
    assert theme.border_rgb == (0.4, 0.4, 0.4, 0.65)
    assert theme.shadow_rgb == (0.2, 0.2, 0.2, 0.6)
    assert components(theme.next_text_color) == pytest.approx((0.6, 0.6, 0.6, 0.7))
    assert components(theme.accent_color) == (0.4, 0.4, 0.4, 1.0)
    assert theme.shadow_alpha == 0.75


def test_theme_from_a_coloured_image():
    image = solid((51, 102, 153), size=(40, 40))
    r, g, b = extract_dominant_color(image)
    theme = ChameleonEngine.create_chameleon_theme(image=image)
    assert theme.border_rgb == (r, g, b, 0.65)
    assert theme.shadow_rgb == (r * 0.5, g * 0.5, b * 0.5, 0.6)
    text = theme.text_color
    assert (text.whiteComponent(), text.alphaComponent()) == (1.0, 1.0)
    with pytest.raises(ValueError):
        text.redComponent()  # a grey colour, made with colorWithWhite_alpha_
    assert components(theme.next_text_color) == (r + 0.2, g + 0.2, b + 0.2, 0.7)
    assert components(theme.accent_color) == (r, g, b, 1.0)


def test_white_artwork_gives_an_unclamped_next_line_colour():
    theme = ChameleonEngine().create_chameleon_theme(solid((255, 255, 255)))
    assert theme.border_rgb[:3] == (0.95, 0.95, 0.95)
    assert components(theme.next_text_color)[:3] == pytest.approx((1.15, 1.15, 1.15))


def test_black_artwork():
    theme = ChameleonEngine.create_chameleon_theme(solid((0, 0, 0)))
    assert theme.border_rgb == (0.15, 0.15, 0.15, 0.65)


def test_each_call_builds_a_new_theme():
    first = ChameleonEngine.create_chameleon_theme(None)
    second = ChameleonEngine.create_chameleon_theme(None)
    assert first is not second
    assert first.accent_color is not second.accent_color


def test_theme_quartz_colours_work():
    import Quartz

    theme = ChameleonEngine.create_chameleon_theme(None)
    border = theme.create_border_color()
    assert Quartz.CGColorGetComponents(border).as_tuple(4) == (0.4, 0.4, 0.4, 0.65)


def test_colour_errors_reach_the_caller(monkeypatch):
    def broken(*args):
        raise ValueError("colour refused")

    monkeypatch.setattr(AppKit.NSColor, "colorWithRed_green_blue_alpha_", broken)
    with pytest.raises(ValueError, match="colour refused"):
        ChameleonEngine.create_chameleon_theme(None)


def test_both_import_names_share_classes_and_theme_type():
    import art_palette
    import glass_themes as bare_themes

    assert art_palette.ChameleonEngine is ChameleonEngine
    assert art_palette.Theme is bare_themes.Theme is glass_themes.Theme
    assert isinstance(art_palette.ChameleonEngine.create_chameleon_theme(None), bare_themes.Theme)


@pytest.mark.skipif(sys.platform == "darwin", reason="the real frameworks may be installed")
def test_loading_fails_without_the_frameworks():
    code = ("import sys; sys.path[:0] = [sys.argv[1], sys.argv[1] + '/src']; "
            "import src.art_palette")
    result = subprocess.run([sys.executable, "-c", code, ROOT], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode != 0
    assert "No module named 'AppKit'" in result.stderr
