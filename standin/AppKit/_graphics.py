"""Colours, fonts, images and bitmaps (NSColor, NSFont, NSData, NSImage, NSBitmapImageRep).

Images are decoded with Pillow. Like AppKit, a grey colour answers `whiteComponent` and raises
on `redComponent`, an RGB colour the other way round; initialisers that cannot decode their
input answer None.
"""
import io

from objc._values import to_double

from ._foundation import NSMakeSize, NSObject

__all__ = [
    "NSColor", "NSFont", "NSData", "NSImage", "NSBitmapImageRep", "color_rgba",
    "NSCalibratedRGBColorSpace", "NSDeviceRGBColorSpace", "NSCalibratedWhiteColorSpace",
    "NSDeviceWhiteColorSpace", "NSCustomColorSpace",
]

NSCalibratedRGBColorSpace = "NSCalibratedRGBColorSpace"
NSDeviceRGBColorSpace = "NSDeviceRGBColorSpace"
NSCalibratedWhiteColorSpace = "NSCalibratedWhiteColorSpace"
NSDeviceWhiteColorSpace = "NSDeviceWhiteColorSpace"
NSCustomColorSpace = "NSCustomColorSpace"

_RGB_SPACES = (NSCalibratedRGBColorSpace, NSDeviceRGBColorSpace)
_WHITE_SPACES = (NSCalibratedWhiteColorSpace, NSDeviceWhiteColorSpace)


def _rgb_constructor(space):
    """An NSColor class method making an RGB colour in `space`."""
    def constructor(cls, red, green, blue, alpha):
        return cls._rgb(space, red, green, blue, alpha)
    return classmethod(constructor)


def _white_constructor(space):
    """An NSColor class method making a grey in `space`."""
    def constructor(cls, white, alpha):
        return cls._white(space, white, alpha)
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
    """A colour in an RGB space (red, green, blue, alpha) or a grey space (white, alpha).

    Components are kept as given, outside 0...1 included, as the extended-range spaces do.
    """

    @classmethod
    def _make(cls, space, components):
        color = cls.alloc()
        color._space = space
        color._components = tuple(components)
        return color

    @classmethod
    def _rgb(cls, space, red, green, blue, alpha):
        return cls._make(space, (to_double(v) for v in (red, green, blue, alpha)))

    @classmethod
    def _white(cls, space, white, alpha):
        return cls._make(space, (to_double(white), to_double(alpha)))

    # Constructors, in the bridge spelling.
    colorWithRed_green_blue_alpha_ = _rgb_constructor(NSCalibratedRGBColorSpace)
    colorWithCalibratedRed_green_blue_alpha_ = _rgb_constructor(NSCalibratedRGBColorSpace)
    colorWithDeviceRed_green_blue_alpha_ = _rgb_constructor(NSDeviceRGBColorSpace)
    colorWithSRGBRed_green_blue_alpha_ = _rgb_constructor(NSCalibratedRGBColorSpace)
    colorWithWhite_alpha_ = _white_constructor(NSCalibratedWhiteColorSpace)
    colorWithCalibratedWhite_alpha_ = _white_constructor(NSCalibratedWhiteColorSpace)
    colorWithDeviceWhite_alpha_ = _white_constructor(NSDeviceWhiteColorSpace)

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
    def colorSpaceName(self):
        return self._space

    def numberOfComponents(self):
        return len(self._components) - 1

    def _rgb_component(self, index, name):
        if self._space not in _RGB_SPACES:
            raise ValueError(
                f"NSInvalidArgumentException - *** -{name} not valid for the NSColor {self!r}; "
                "need to first convert colorspace.")
        return self._components[index]

    def redComponent(self):
        return self._rgb_component(0, "redComponent")

    def greenComponent(self):
        return self._rgb_component(1, "greenComponent")

    def blueComponent(self):
        return self._rgb_component(2, "blueComponent")

    def whiteComponent(self):
        if self._space not in _WHITE_SPACES:
            raise ValueError(
                f"NSInvalidArgumentException - *** -whiteComponent not valid for the NSColor "
                f"{self!r}; need to first convert colorspace.")
        return self._components[0]

    def alphaComponent(self):
        return self._components[-1]

    def getRed_green_blue_alpha_(self, *unused_out):
        return (self.redComponent(), self.greenComponent(), self.blueComponent(),
                self.alphaComponent())

    def getWhite_alpha_(self, *unused_out):
        return (self.whiteComponent(), self.alphaComponent())

    # Conversions.
    def colorUsingColorSpaceName_(self, name):
        if name in _RGB_SPACES:
            if self._space in _RGB_SPACES:
                return NSColor._make(name, self._components)
            white, alpha = self._components
            return NSColor._make(name, (white, white, white, alpha))
        if name in _WHITE_SPACES:
            if self._space in _WHITE_SPACES:
                return NSColor._make(name, self._components)
            red, green, blue, alpha = self._components
            return NSColor._make(name, (0.299 * red + 0.587 * green + 0.114 * blue, alpha))
        return None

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
        return f"{self._space} {values}"


def color_rgba(color):
    """(red, green, blue, alpha) of any stand-in colour, greys spread over the three channels.

    Not an AppKit call: for drawing and for tests that read back a colour in any space.
    """
    if color._space in _WHITE_SPACES:
        white, alpha = color._components
        return (white, white, white, alpha)
    return color._components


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

def _decode(data):
    """The first image in `data` as a Pillow image in L, LA, RGB or RGBA, or None."""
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
    return _normalise_mode(image)


def _normalise_mode(image):
    if image.mode in ("L", "LA", "RGB", "RGBA"):
        return image
    if image.mode in ("1", "I", "I;16", "F"):
        return image.convert("L")
    if image.mode in ("P", "PA"):
        has_alpha = image.mode == "PA" or "transparency" in image.info
        return image.convert("RGBA" if has_alpha else "RGB")
    if "A" in image.getbands():
        return image.convert("RGBA")
    return image.convert("RGB")


def _tiff_bytes(image):
    stream = io.BytesIO()
    image.save(stream, format="TIFF")
    return NSData(stream.getvalue())


class NSBitmapImageRep(NSObject):
    """A decoded bitmap: its size in pixels and the colour of each pixel."""

    @classmethod
    def _from_image(cls, image):
        rep = cls.alloc()
        rep._image = image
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
        return self

    def pixelsWide(self):
        return self._image.width

    def pixelsHigh(self):
        return self._image.height

    def size(self):
        return NSMakeSize(self._image.width, self._image.height)

    def hasAlpha(self):
        return self._image.mode in ("LA", "RGBA")

    def samplesPerPixel(self):
        return len(self._image.mode)

    def bitsPerSample(self):
        return 8

    def colorSpaceName(self):
        grey = self._image.mode in ("L", "LA")
        return NSCalibratedWhiteColorSpace if grey else NSCalibratedRGBColorSpace

    def colorAtX_y_(self, x, y):
        """The pixel at column x, row y (row 0 at the top), or None outside the bitmap."""
        if not (0 <= x < self._image.width and 0 <= y < self._image.height):
            return None
        pixel = self._image.getpixel((x, y))
        mode = self._image.mode
        if mode == "L":
            return NSColor.colorWithCalibratedWhite_alpha_(pixel / 255.0, 1.0)
        if mode == "LA":
            return NSColor.colorWithCalibratedWhite_alpha_(pixel[0] / 255.0, pixel[1] / 255.0)
        alpha = pixel[3] / 255.0 if mode == "RGBA" else 1.0
        return NSColor.colorWithCalibratedRed_green_blue_alpha_(
            pixel[0] / 255.0, pixel[1] / 255.0, pixel[2] / 255.0, alpha)

    def TIFFRepresentation(self):
        return _tiff_bytes(self._image)


class NSImage(NSObject):
    """An image holding zero or one bitmap representation."""

    def _init_with_image(self, image):
        if image is None:
            return None
        self._reps = [NSBitmapImageRep._from_image(image)]
        self._size = NSMakeSize(image.width, image.height)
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
