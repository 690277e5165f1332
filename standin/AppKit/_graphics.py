"""Colours, fonts, images and bitmaps (NSColor, NSFont, NSData, NSImage, NSBitmapImageRep).

Images are decoded with Pillow. Like AppKit, a colour answers only the getters of its colour
space: `redComponent` and its kin for the system's RGB spaces, `whiteComponent` for its grey
ones; any other (CMYK, a space made from an ICC profile, as the pixels of most artwork are)
raises until the colour is converted (`colorUsingColorSpace_`). Initialisers that cannot decode
their input answer None.
"""
import io

from objc._values import to_double

from . import _colorspace as spaces
from ._colorspace import NSColorSpace
from ._foundation import NSMakeSize, NSObject

__all__ = ["NSColor", "NSFont", "NSData", "NSImage", "NSBitmapImageRep", "color_rgba"]


def _rgb_constructor(space):
    """An NSColor class method making an RGB colour in `space`."""
    def constructor(cls, red, green, blue, alpha):
        return cls._make(space, (to_double(v) for v in (red, green, blue, alpha)))
    return classmethod(constructor)


def _white_constructor(space):
    """An NSColor class method making a grey in `space`."""
    def constructor(cls, white, alpha):
        return cls._make(space, (to_double(white), to_double(alpha)))
    return classmethod(constructor)


def _named_grey(white, alpha=1.0):
    """An NSColor class method answering one named grey (AppKit makes these in a grey space)."""
    def named(cls):
        return cls.colorWithWhite_alpha_(white, alpha)
    return classmethod(named)


def _named_rgb(red, green, blue):
    """An NSColor class method answering one named, opaque RGB colour."""
    def named(cls):
        return cls.colorWithRed_green_blue_alpha_(red, green, blue, 1.0)
    return classmethod(named)


# --- NSColor --------------------------------------------------------------------------------

class NSColor(NSObject):
    """A colour in a colour space (an NSColorSpace): its channels, then alpha.

    Components are kept as given, outside 0...1 included, as the extended-range spaces do.
    """

    @classmethod
    def _make(cls, space, components):
        color = cls.alloc()
        color._space = space
        color._components = tuple(components)
        return color

    # Constructors, in the bridge spelling. The plain ones make extended sRGB colours, the
    # calibrated ones generic (calibrated) colours, as AppKit has since macOS 10.12.
    colorWithRed_green_blue_alpha_ = _rgb_constructor(spaces.EXTENDED_SRGB)
    colorWithCalibratedRed_green_blue_alpha_ = _rgb_constructor(spaces.GENERIC_RGB)
    colorWithDeviceRed_green_blue_alpha_ = _rgb_constructor(spaces.DEVICE_RGB)
    colorWithSRGBRed_green_blue_alpha_ = _rgb_constructor(spaces.SRGB)
    colorWithWhite_alpha_ = _white_constructor(spaces.GENERIC_GRAY)
    colorWithCalibratedWhite_alpha_ = _white_constructor(spaces.GENERIC_GRAY)
    colorWithDeviceWhite_alpha_ = _white_constructor(spaces.DEVICE_GRAY)
    colorWithGenericGamma22White_alpha_ = _white_constructor(spaces.GAMMA22_GRAY)

    # Named colours.
    clearColor = _named_grey(0.0, alpha=0.0)
    blackColor = _named_grey(0.0)
    whiteColor = _named_grey(1.0)
    grayColor = _named_grey(0.5)
    lightGrayColor = _named_grey(2.0 / 3.0)
    darkGrayColor = _named_grey(1.0 / 3.0)
    redColor = _named_rgb(1.0, 0.0, 0.0)
    greenColor = _named_rgb(0.0, 1.0, 0.0)
    blueColor = _named_rgb(0.0, 0.0, 1.0)
    cyanColor = _named_rgb(0.0, 1.0, 1.0)
    yellowColor = _named_rgb(1.0, 1.0, 0.0)
    magentaColor = _named_rgb(1.0, 0.0, 1.0)

    # Getters.
    def colorSpace(self):
        return self._space

    def colorSpaceName(self):
        return self._space._space_name

    def numberOfComponents(self):
        return len(self._components) - 1

    def _refuse(self, name):
        return ValueError(f"NSInvalidArgumentException - *** -{name} not valid for the NSColor "
                          f"{self!r}; need to first convert colorspace.")

    def _rgb_component(self, index, name):
        if self._space._getters is not spaces.RGB:
            raise self._refuse(name)
        return self._components[index]

    def redComponent(self):
        return self._rgb_component(0, "redComponent")

    def greenComponent(self):
        return self._rgb_component(1, "greenComponent")

    def blueComponent(self):
        return self._rgb_component(2, "blueComponent")

    def whiteComponent(self):
        if self._space._getters is not spaces.WHITE:
            raise self._refuse("whiteComponent")
        return self._components[0]

    def alphaComponent(self):
        return self._components[-1]

    # The bridge answers the output arguments as a tuple; each must be passed (None).
    def getRed_green_blue_alpha_(self, red, green, blue, alpha):
        return (self._rgb_component(0, "getRed:green:blue:alpha:"), self._components[1],
                self._components[2], self._components[3])

    def getWhite_alpha_(self, white, alpha):
        return (self.whiteComponent(), self.alphaComponent())

    # Conversions.
    def colorUsingColorSpace_(self, space):
        """This colour in `space` (itself when already there), or None when it cannot be."""
        if not isinstance(space, NSColorSpace):
            raise TypeError(f"expected an NSColorSpace, not {type(space).__name__}")
        if space is self._space:
            return self
        converted = spaces.convert_components(self._space, space, self._components)
        return None if converted is None else NSColor._make(space, converted)

    def colorUsingColorSpaceName_(self, name):
        space = spaces.SPACE_OF_NAME.get(name)
        return None if space is None else self.colorUsingColorSpace_(space)

    def colorWithAlphaComponent_(self, alpha):
        return NSColor._make(self._space, self._components[:-1] + (to_double(alpha),))

    def isEqual_(self, other):
        return (isinstance(other, NSColor) and self._space == other._space
                and self._components == other._components)

    __eq__ = isEqual_

    def __hash__(self):
        return hash((self._space, self._components))

    def __repr__(self):
        values = " ".join(f"{c:g}" for c in self._components)
        return f"{self._space.localizedName()} {values}"


def color_rgba(color):
    """(red, green, blue, alpha) of any stand-in colour, in the system's RGB spaces.

    Not an AppKit call: for drawing and for tests that read back a colour in any space.
    """
    if color._space._getters is spaces.RGB:
        return color._components
    return spaces.convert_components(color._space, spaces.SRGB, color._components)


# --- NSFont ---------------------------------------------------------------------------------

_REGULAR, _BOLD = 0.0, 0.4
_SYSTEM_FONT_NAME = ".AppleSystemUIFont"


class NSFont(NSObject):
    """A font: a name, a point size and a weight (`weight()` reads back the weight asked for)."""

    @classmethod
    def _make(cls, name, size, weight):
        font = cls.alloc()
        font._name = name
        font._size = to_double(size)
        font._weight = to_double(weight)
        return font

    @classmethod
    def systemFontOfSize_weight_(cls, size, weight):
        return cls._make(_SYSTEM_FONT_NAME, size, weight)

    @classmethod
    def systemFontOfSize_(cls, size):
        return cls._make(_SYSTEM_FONT_NAME, size, _REGULAR)

    @classmethod
    def boldSystemFontOfSize_(cls, size):
        return cls._make(_SYSTEM_FONT_NAME, size, _BOLD)

    @classmethod
    def fontWithName_size_(cls, name, size):
        if not isinstance(name, str) or not name:
            return None
        return cls._make(name, size, _BOLD if "bold" in name.lower() else _REGULAR)

    def pointSize(self):
        return self._size

    def weight(self):
        return self._weight

    def fontName(self):
        return self._name

    def familyName(self):
        return self._name

    def displayName(self):
        return self._name

    def isEqual_(self, other):
        return (isinstance(other, NSFont)
                and (self._name, self._size, self._weight)
                == (other._name, other._size, other._weight))

    __eq__ = isEqual_

    def __hash__(self):
        return hash((self._name, self._size, self._weight))

    def __repr__(self):
        return f"<NSFont {self._name} {self._size:g}pt weight {self._weight:g}>"


# --- NSData ---------------------------------------------------------------------------------

class NSData(bytes):
    """Immutable bytes with NSData's getters (the bridge also lets NSData be used as bytes)."""

    @classmethod
    def dataWithBytes_length_(cls, data, length):
        return cls(bytes(data)[:length])

    @classmethod
    def dataWithData_(cls, data):
        return cls(bytes(data))

    @classmethod
    def dataWithContentsOfFile_(cls, path):
        try:
            with open(path, "rb") as stream:
                return cls(stream.read())
        except (OSError, TypeError, ValueError):
            return None

    def length(self):
        return len(self)

    def bytes(self):
        return memoryview(self)

    def writeToFile_atomically_(self, path, unused_atomically):
        try:
            with open(path, "wb") as stream:
                stream.write(self)
            return True
        except (OSError, TypeError, ValueError):
            return False


# --- images ---------------------------------------------------------------------------------

_POINTS_PER_INCH = 72.0


def _decode(data):
    """The first image in `data` as a Pillow image in L, LA, RGB, RGBA or CMYK, or None."""
    from PIL import Image  # imported here so that loading AppKit does not need Pillow

    if data is None:
        return None
    try:
        raw = bytes(data)
    except TypeError:
        return None
    if not raw:
        return None
    try:
        image = Image.open(io.BytesIO(raw))
        image.seek(0)
        image.load()
    except Exception:  # Pillow raises many kinds for undecodable data
        return None
    tags = getattr(image, "tag_v2", None)
    if tags is not None and (282 not in tags or tags.get(296) == 1):
        image.info.pop("dpi", None)  # a TIFF without a resolution, or one without a unit
    return _normalise_mode(image)


def _normalise_mode(image):
    """The image in a mode a bitmap keeps; its ICC profile and resolution go along."""
    if image.mode in ("L", "LA", "RGB", "RGBA", "CMYK"):
        return image
    info = {k: image.info[k] for k in ("icc_profile", "dpi") if k in image.info}
    if image.mode in ("1", "I", "I;16", "F"):
        image = image.convert("L")
    elif image.mode in ("P", "PA"):
        has_alpha = image.mode == "PA" or "transparency" in image.info
        image = image.convert("RGBA" if has_alpha else "RGB")
    elif "A" in image.getbands():
        image = image.convert("RGBA")
    else:
        image = image.convert("RGB")
    image.info.update(info)
    return image


def _tiff_bytes(image):
    """TIFF data of the image, its ICC profile and resolution included."""
    stream = io.BytesIO()
    extra = {k: image.info[k] for k in ("icc_profile",) if k in image.info}
    dpi = image.info.get("dpi") or (_POINTS_PER_INCH, _POINTS_PER_INCH)
    image.save(stream, format="TIFF", dpi=dpi, **extra)
    return NSData(stream.getvalue())


_UNTAGGED_SPACES = {"L": spaces.GENERIC_GRAY, "LA": spaces.GENERIC_GRAY,
                    "RGB": spaces.GENERIC_RGB, "RGBA": spaces.GENERIC_RGB,
                    "CMYK": spaces.DEVICE_CMYK}


def _color_space_of(image):
    """The bitmap's colour space: its embedded profile's, else the system's for its model."""
    untagged = _UNTAGGED_SPACES[image.mode]
    profile = image.info.get("icc_profile")
    if profile:
        space = NSColorSpace.alloc().initWithICCProfileData_(profile)
        if space is not None and space.colorSpaceModel() == untagged.colorSpaceModel():
            return space
    return untagged


def _size_in_points(image):
    """Pixels at the image's resolution (72 per inch when it has none) as points."""
    dpi = image.info.get("dpi") or (_POINTS_PER_INCH, _POINTS_PER_INCH)
    x_dpi, y_dpi = (float(d) if d and float(d) > 0 else _POINTS_PER_INCH for d in dpi[:2])
    return NSMakeSize(image.width * _POINTS_PER_INCH / x_dpi,
                      image.height * _POINTS_PER_INCH / y_dpi)


class NSBitmapImageRep(NSObject):
    """A decoded bitmap: its size in pixels and in points, its colour space and the colour of
    each pixel, in that space."""

    @classmethod
    def _from_image(cls, image):
        rep = cls.alloc()
        rep._image = image
        rep._space = _color_space_of(image)
        return rep

    @classmethod
    def imageRepWithData_(cls, data):
        image = _decode(data)
        return None if image is None else cls._from_image(image)

    def initWithData_(self, data):
        image = _decode(data)
        if image is None:
            return None
        self._image = image
        self._space = _color_space_of(image)
        return self

    def pixelsWide(self):
        return self._image.width

    def pixelsHigh(self):
        return self._image.height

    def size(self):
        return _size_in_points(self._image)

    def hasAlpha(self):
        return self._image.mode in ("LA", "RGBA")

    def samplesPerPixel(self):
        return len(self._image.mode)

    def bitsPerSample(self):
        return 8

    def colorSpace(self):
        return self._space

    def colorSpaceName(self):
        return self._space._space_name

    def colorAtX_y_(self, x, y):
        """The pixel at column x, row y (row 0 at the top) in the bitmap's colour space, or None
        outside the bitmap."""
        if not (0 <= x < self._image.width and 0 <= y < self._image.height):
            return None
        pixel = self._image.getpixel((x, y))
        if not isinstance(pixel, tuple):
            pixel = (pixel,)
        channels = self._space.numberOfColorComponents()
        alpha = pixel[channels] / 255.0 if len(pixel) > channels else 1.0
        return NSColor._make(self._space, tuple(v / 255.0 for v in pixel[:channels]) + (alpha,))

    def TIFFRepresentation(self):
        return _tiff_bytes(self._image)


class NSImage(NSObject):
    """An image holding zero or one bitmap representation; its size is in points."""

    def _init_with_image(self, image):
        if image is None:
            return None
        self._reps = [NSBitmapImageRep._from_image(image)]
        self._size = _size_in_points(image)
        return self

    def initWithData_(self, data):
        return self._init_with_image(_decode(data))

    def initWithContentsOfFile_(self, path):
        data = NSData.dataWithContentsOfFile_(path)
        return None if data is None else self.initWithData_(data)

    def initWithSize_(self, size):
        """An image of that size without any representation (no TIFF data to give)."""
        width, height = size
        self._reps = []
        self._size = NSMakeSize(width, height)
        return self

    def size(self):
        return self._size

    def isValid(self):
        return bool(self._reps)

    def representations(self):
        return list(self._reps)

    def addRepresentation_(self, rep):
        self._reps.append(rep)

    def TIFFRepresentation(self):
        """TIFF data of the first representation, or None when the image has none."""
        if not self._reps:
            return None
        return self._reps[0].TIFFRepresentation()
