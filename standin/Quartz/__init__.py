"""Stand-in for the Quartz bridge: generic RGB colours.

Each `CGColorCreateGenericRGB` call makes a new colour object, owned by its caller; the getters
read back what it was made from. `CGColorGetComponents` answers a C array of unknown length, as
the bridge does (`objc.varlist`): read it with `CGColorGetNumberOfComponents` as its length.
"""
from objc._values import to_double
from objc._varlist import make_varlist

__all__ = [
    "CGColorRef", "CGColorCreateGenericRGB", "CGColorCreateGenericGray", "CGColorGetComponents",
    "CGColorGetNumberOfComponents", "CGColorGetAlpha", "CGColorEqualToColor",
    "kCGColorSpaceGenericRGB", "kCGColorSpaceGenericGray", "CGColorGetColorSpaceName",
]

kCGColorSpaceGenericRGB = "kCGColorSpaceGenericRGB"
kCGColorSpaceGenericGray = "kCGColorSpaceGenericGray"


class CGColorRef:
    """An immutable Quartz colour: a colour space name and its components, alpha last."""

    __slots__ = ("_space", "_components")

    def __init__(self, space, components):
        self._space = space
        self._components = tuple(components)

    def __repr__(self):
        values = " ".join(f"{c:g}" for c in self._components)
        return f"<CGColor {self._space} [{values}]>"


def CGColorCreateGenericRGB(red, green, blue, alpha):
    return CGColorRef(kCGColorSpaceGenericRGB, (to_double(v) for v in (red, green, blue, alpha)))


def CGColorCreateGenericGray(gray, alpha):
    return CGColorRef(kCGColorSpaceGenericGray, (to_double(gray), to_double(alpha)))


def _check(color):
    if not isinstance(color, CGColorRef):
        raise TypeError(f"expected a CGColorRef, not {type(color).__name__}")
    return color


def CGColorGetComponents(color):
    """The components, colour channels then alpha, as an `objc.varlist` of CGFloat."""
    return make_varlist(_check(color)._components, b"d")


def CGColorGetNumberOfComponents(color):
    return len(_check(color)._components)


def CGColorGetAlpha(color):
    return _check(color)._components[-1]


def CGColorGetColorSpaceName(color):
    """Not a Quartz call (Quartz answers a colour space object): the space's name."""
    return _check(color)._space


def CGColorEqualToColor(first, second):
    if first is None or second is None:
        return first is second
    _check(first), _check(second)
    return (first._space, first._components) == (second._space, second._components)
