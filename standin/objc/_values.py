"""Python values as the C values of a type code, with the bridge's rules and wording.

The bridge turns an argument into a C number the way Python's own `float()` and `int()` would,
except that it never parses text: a str, bytes or bytearray is refused with ValueError, and so
is anything `float()` or `int()` cannot convert. A bool is a number (True is 1); an object with
`__float__` (or `__index__`) converts. Integers must fit their C type.
"""
import warnings

_TEXT = (str, bytes, bytearray)

# code -> (C name, lowest, highest)
_SIGNED = {
    "c": ("char", -(1 << 7), (1 << 7) - 1),
    "s": ("short", -(1 << 15), (1 << 15) - 1),
    "i": ("int", -(1 << 31), (1 << 31) - 1),
    "l": ("long", -(1 << 63), (1 << 63) - 1),
    "q": ("long long", -(1 << 63), (1 << 63) - 1),
}
# code -> (C name, highest)
_UNSIGNED = {
    "C": ("unsigned char", (1 << 8) - 1),
    "S": ("unsigned short", (1 << 16) - 1),
    "I": ("unsigned int", (1 << 32) - 1),
    "L": ("unsigned long", (1 << 64) - 1),
    "Q": ("unsigned long long", (1 << 64) - 1),
}


def _type_name(value):
    return type(value).__name__


def to_double(value, c_name="double"):
    """A C double (also CGFloat and float)."""
    if isinstance(value, (float, int)):  # bool included; a huge int raises OverflowError
        return float(value)
    if isinstance(value, _TEXT):
        raise ValueError(f"depythonifying '{c_name}', got '{_type_name(value)}'")
    try:
        return float(value)
    except Exception:  # the bridge reports every failure the same way
        raise ValueError(f"depythonifying '{c_name}', got '{_type_name(value)}'") from None


def to_signed(value, code="q"):
    """A C signed integer of the type `code` (NSInteger is "q")."""
    c_name, lowest, highest = _SIGNED[code]
    if isinstance(value, int):
        number = int(value)
        if not lowest <= number <= highest:
            raise ValueError(
                f"depythonifying '{c_name}', got '{_type_name(value)}' of wrong magnitude")
        return number
    if isinstance(value, _TEXT):
        raise ValueError(
            f"depythonifying '{c_name}', got '{_type_name(value)}' of {len(value)}")
    try:
        number = int(value)
    except Exception:
        raise ValueError(f"depythonifying '{c_name}', got '{_type_name(value)}'") from None
    if not lowest <= number <= highest:
        raise ValueError(f"depythonifying '{c_name}', got '{_type_name(value)}'")
    return number


def to_unsigned(value, code="Q"):
    """A C unsigned integer of the type `code` (NSUInteger and option sets are "Q")."""
    c_name, highest = _UNSIGNED[code]
    if isinstance(value, _TEXT):
        raise ValueError(f"depythonifying '{c_name}', got '{_type_name(value)}'")
    if isinstance(value, int):
        number = int(value)
    else:
        try:
            number = int(value)
        except Exception:
            raise ValueError(f"depythonifying '{c_name}', got '{_type_name(value)}'") from None
    if number < 0:
        if number < -(1 << 63):
            raise ValueError(f"depythonifying '{c_name}', got '{_type_name(value)}' of wrong "
                             f"magnitude (max {highest}, value {number & ((1 << 64) - 1)})")
        warnings.warn("converting negative value to unsigned integer", DeprecationWarning,
                      stacklevel=3)
        number &= (1 << 64) - 1
    if number > highest:
        raise ValueError(f"depythonifying '{c_name}', got '{_type_name(value)}' of wrong "
                         f"magnitude (max {highest}, value {number})")
    return number


def to_bool(value):
    """A C BOOL: any object, by its truth value."""
    return bool(value)


def to_c(type_, value):
    """`value` as the C value of one bare type code; objects and other types pass as they are."""
    code = chr(type_[0]) if type_ else "@"
    if code in "df":
        return to_double(value, "double" if code == "d" else "float")
    if code in _SIGNED:
        return to_signed(value, code)
    if code in _UNSIGNED:
        return to_unsigned(value, code)
    if code in "BZ":
        return to_bool(value)
    return value
