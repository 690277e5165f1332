"""Colour spaces (NSColorSpace) and the conversion of colour components between them.

The system's own spaces (generic, device, sRGB and extended sRGB RGB; generic, device and
gamma 2.2 grey; generic and device CMYK) are one object each. A space made from an ICC profile
(`initWithICCProfileData_`, as a bitmap with an embedded profile has) is a space of its own.

Conversion, the stand-in's approximation of ColorSync: the system's RGB spaces share one set of
primaries (components pass unchanged), a grey spreads over the three channels and back by its
luma, CMYK goes through the naive formula; a profile's space goes to and from sRGB through the
profile (littlecms, via Pillow's ImageCms). Components are kept as given, outside 0...1 included.
"""
import io
import threading

from ._foundation import NSObject

__all__ = [
    "NSColorSpace", "NSColorSpaceModelUnknown", "NSColorSpaceModelGray", "NSColorSpaceModelRGB",
    "NSColorSpaceModelCMYK", "NSColorSpaceModelLAB", "NSColorSpaceModelDeviceN",
    "NSColorSpaceModelIndexed", "NSColorSpaceModelPatterned",
    "NSCalibratedRGBColorSpace", "NSDeviceRGBColorSpace", "NSCalibratedWhiteColorSpace",
    "NSDeviceWhiteColorSpace", "NSDeviceCMYKColorSpace", "NSCustomColorSpace",
]

NSColorSpaceModelUnknown = -1
NSColorSpaceModelGray = 0
NSColorSpaceModelRGB = 1
NSColorSpaceModelCMYK = 2
NSColorSpaceModelLAB = 3
NSColorSpaceModelDeviceN = 4
NSColorSpaceModelIndexed = 5
NSColorSpaceModelPatterned = 6

NSCalibratedRGBColorSpace = "NSCalibratedRGBColorSpace"
NSDeviceRGBColorSpace = "NSDeviceRGBColorSpace"
NSCalibratedWhiteColorSpace = "NSCalibratedWhiteColorSpace"
NSDeviceWhiteColorSpace = "NSDeviceWhiteColorSpace"
NSDeviceCMYKColorSpace = "NSDeviceCMYKColorSpace"
NSCustomColorSpace = "NSCustomColorSpace"

_COMPONENTS = {NSColorSpaceModelGray: 1, NSColorSpaceModelRGB: 3, NSColorSpaceModelCMYK: 4}
# ICC header colour space signatures -> model.
_ICC_MODELS = {"RGB": NSColorSpaceModelRGB, "GRAY": NSColorSpaceModelGray,
               "CMYK": NSColorSpaceModelCMYK}


class NSColorSpace(NSObject):
    """A colour space: its model, its name and, for a profile's space, the profile."""

    @classmethod
    def _make(cls, name, model, space_name=NSCustomColorSpace, profile=None, getters=None):
        space = cls.alloc()
        space._name = name
        space._model = model
        space._space_name = space_name  # what colorSpaceName() of its colours answers
        space._profile = profile  # ICC data, or None for a system space
        space._getters = getters  # RGB or WHITE: the component getters its colours answer
        return space

    def initWithICCProfileData_(self, data):
        """The space of an ICC profile; None when the data is no profile of a known model."""
        from PIL import ImageCms

        try:
            profile = ImageCms.ImageCmsProfile(io.BytesIO(bytes(data)))
        except Exception:  # Pillow raises several kinds for data that is no profile
            return None
        model = _ICC_MODELS.get(profile.profile.xcolor_space.strip())
        if model is None:
            return None
        name = (profile.profile.profile_description or "").strip() or "ICC profile"
        return NSColorSpace._make(name, model, profile=bytes(data))

    def colorSpaceModel(self):
        return self._model

    def numberOfColorComponents(self):
        return _COMPONENTS.get(self._model, 0)

    def localizedName(self):
        return self._name

    def ICCProfileData(self):
        return None if self._profile is None else bytes(self._profile)

    def isEqual_(self, other):
        return self is other or (isinstance(other, NSColorSpace) and self._profile is not None
                                 and self._profile == other._profile)

    __eq__ = isEqual_

    def __hash__(self):
        return hash(self._profile) if self._profile is not None else id(self)

    def __repr__(self):
        return f"<NSColorSpace {self._name}>"


# The component getters a colour answers: the RGB ones in the system's RGB spaces, the white
# one in its grey spaces. Neither in a profile's space: its colours are converted first.
RGB, WHITE = "rgb", "white"

GENERIC_RGB = NSColorSpace._make("Generic RGB colorspace", NSColorSpaceModelRGB,
                                 NSCalibratedRGBColorSpace, getters=RGB)
DEVICE_RGB = NSColorSpace._make("Device RGB colorspace", NSColorSpaceModelRGB,
                                NSDeviceRGBColorSpace, getters=RGB)
SRGB = NSColorSpace._make("sRGB IEC61966-2.1", NSColorSpaceModelRGB, getters=RGB)
EXTENDED_SRGB = NSColorSpace._make("Extended sRGB", NSColorSpaceModelRGB, getters=RGB)
GENERIC_GRAY = NSColorSpace._make("Generic Gray colorspace", NSColorSpaceModelGray,
                                  NSCalibratedWhiteColorSpace, getters=WHITE)
DEVICE_GRAY = NSColorSpace._make("Device Gray colorspace", NSColorSpaceModelGray,
                                 NSDeviceWhiteColorSpace, getters=WHITE)
GAMMA22_GRAY = NSColorSpace._make("Generic Gray Gamma 2.2 Profile", NSColorSpaceModelGray,
                                  getters=WHITE)
GENERIC_CMYK = NSColorSpace._make("Generic CMYK colorspace", NSColorSpaceModelCMYK)
DEVICE_CMYK = NSColorSpace._make("Device CMYK colorspace", NSColorSpaceModelCMYK,
                                 NSDeviceCMYKColorSpace)

# The class methods answering the system's spaces, one object each.
for _selector, _space in {
        "genericRGBColorSpace": GENERIC_RGB, "deviceRGBColorSpace": DEVICE_RGB,
        "sRGBColorSpace": SRGB, "extendedSRGBColorSpace": EXTENDED_SRGB,
        "genericGrayColorSpace": GENERIC_GRAY, "deviceGrayColorSpace": DEVICE_GRAY,
        "genericGamma22GrayColorSpace": GAMMA22_GRAY, "genericCMYKColorSpace": GENERIC_CMYK,
        "deviceCMYKColorSpace": DEVICE_CMYK}.items():
    setattr(NSColorSpace, _selector, classmethod(lambda cls, space=_space: space))
del _selector, _space

SPACE_OF_NAME = {NSCalibratedRGBColorSpace: GENERIC_RGB, NSDeviceRGBColorSpace: DEVICE_RGB,
                 NSCalibratedWhiteColorSpace: GENERIC_GRAY, NSDeviceWhiteColorSpace: DEVICE_GRAY,
                 NSDeviceCMYKColorSpace: DEVICE_CMYK}

# Made once per profile and direction, whichever space object holds the profile (each bitmap
# decoded makes its own): (ICC data, to sRGB or not) -> (littlecms transform, its input mode).
_transforms = {}
_transform_lock = threading.Lock()
# (ICC data, to sRGB or not, 8-bit channels) -> channels: the stand-in's shortcut, bounded.
_converted = {}
_CONVERTED_MOST = 1 << 16


def _profile_transform(space, to_srgb):
    """The littlecms transform between a profile's space and sRGB."""
    from PIL import ImageCms

    with _transform_lock:
        found = _transforms.get((space._profile, to_srgb))
        if found is None:
            mode = {NSColorSpaceModelGray: "L", NSColorSpaceModelRGB: "RGB",
                    NSColorSpaceModelCMYK: "CMYK"}[space._model]
            own = ImageCms.ImageCmsProfile(io.BytesIO(space._profile))
            srgb = ImageCms.createProfile("sRGB")
            if to_srgb:
                found = (ImageCms.buildTransform(own, srgb, mode, "RGB"), mode)
            else:
                found = (ImageCms.buildTransform(srgb, own, "RGB", mode), "RGB")
            _transforms[(space._profile, to_srgb)] = found
        return found


def _through_profile(space, channels, to_srgb):
    """The channels through the profile, at 8 bits a channel (as most artwork has them)."""
    from PIL import Image, ImageCms

    bytes_in = tuple(round(min(1.0, max(0.0, c)) * 255) for c in channels)
    key = (space._profile, to_srgb, bytes_in)
    found = _converted.get(key)
    if found is None:
        transform, mode = _profile_transform(space, to_srgb)
        pixel = Image.new(mode, (1, 1), bytes_in[0] if mode == "L" else bytes_in)
        out = ImageCms.applyTransform(pixel, transform).getpixel((0, 0))
        found = tuple(v / 255.0 for v in (out if isinstance(out, tuple) else (out,)))
        if len(_converted) >= _CONVERTED_MOST:
            _converted.clear()
        _converted[key] = found
    return found


def _to_rgb(space, channels):
    """Channels of `space` (alpha excluded) as RGB channels of the system's RGB spaces."""
    if space._profile is not None:
        return _through_profile(space, channels, to_srgb=True)
    if space._model == NSColorSpaceModelRGB:
        return tuple(channels)
    if space._model == NSColorSpaceModelGray:
        return (channels[0],) * 3
    cyan, magenta, yellow, black = channels
    return tuple((1.0 - c) * (1.0 - black) for c in (cyan, magenta, yellow))


def _from_rgb(space, rgb):
    if space._profile is not None:
        return _through_profile(space, rgb, to_srgb=False)
    if space._model == NSColorSpaceModelRGB:
        return tuple(rgb)
    if space._model == NSColorSpaceModelGray:
        red, green, blue = rgb
        return (0.299 * red + 0.587 * green + 0.114 * blue,)
    black = 1.0 - max(rgb)
    if black >= 1.0:
        return (0.0, 0.0, 0.0, 1.0)
    return tuple((1.0 - c - black) / (1.0 - black) for c in rgb) + (black,)


def convert_components(source, target, components):
    """`components` (channels then alpha) of a colour in `source` as components in `target`;
    None when `target` is not a space colours can be converted into."""
    if target is source or (target._model == source._model and target._profile is None
                            and source._profile is None):
        return tuple(components)  # the system's spaces of one model share their primaries
    if target._model not in _COMPONENTS:
        return None
    *channels, alpha = components
    return _from_rgb(target, _to_rgb(source, channels)) + (alpha,)
