"""Messages that platform objects send to Python objects (data sources, delegates, targets,
main-thread calls), the way the runtime delivers them.

The platform calls a Python method only through the selector it was registered under, and
reads its arguments and result with the types of its signature. A Python method registered with
other types than the platform calls it with would be read wrongly on the platform; here that
raises `objc.error`.
"""
from ._classes import lookup_method, objc_class
from ._encoding import bare, signatures_equal, split_signature
from ._errors import error
from ._selector import selector
from ._values import to_c

__all__ = ["selector_name", "responds", "send"]

# Return types the platform reads without a value behind them (pointers and objects).
_NULLABLE = (b"@", b"#", b":", b"^", b"*")


def selector_name(value):
    """A selector argument as the bridge takes it: the name as bytes, None for no selector.

    A str, bytes or selector object names a selector ("" none); anything else raises
    ValueError.
    """
    if value is None:
        return None
    if isinstance(value, selector):
        return value.selector
    if isinstance(value, str):
        value = value.encode()
    elif isinstance(value, (bytes, bytearray)):
        value = bytes(value)
    else:
        raise ValueError(f"depythonifying 'SEL', got '{type(value).__name__}'")
    return value or None


def _found(receiver, name):
    if receiver is not None and not isinstance(type(receiver), objc_class):
        if callable(getattr(receiver, name.decode().replace(":", "_"), None)):
            raise error(f"{receiver!r} is not an Objective-C object: the platform would send "
                        f"it {name.decode()} with objects for every argument and result")
        return None
    return lookup_method(receiver, name)


def responds(receiver, name):
    """Whether `receiver` answers the selector `name` (bytes)."""
    return _found(receiver, name) is not None


def unrecognized(receiver, name):
    return ValueError(f"NSInvalidArgumentException - -[{type(receiver).__name__} "
                      f"{name.decode()}]: unrecognized selector sent to instance "
                      f"{id(receiver):#x}")


def send(receiver, name, args, signatures=None):
    """Send the selector `name` (bytes) with `args` to `receiver`; its result.

    `signatures`: the signatures the platform may call this selector with; a Python method
    registered with another one raises `objc.error`. The arguments reach a Python method as
    the C values of its signature and its result is converted by its return type; a method
    without a result must return None. A receiver that does not answer the selector raises the
    platform's unrecognized-selector error.
    """
    found = _found(receiver, name)
    if found is None:
        raise unrecognized(receiver, name)
    method, registered = found
    if not isinstance(method, selector):
        return method(*args)  # a native method of the stand-in itself
    if signatures is not None and not any(signatures_equal(registered, s) for s in signatures):
        wanted = " or ".join(repr(s) for s in signatures)
        raise error(f"{method!r} is registered with the signature {registered!r}; the "
                    f"platform calls {name.decode()} with {wanted}")
    types = [bare(t) for t in split_signature(registered)]
    if len(types) - 3 != len(args):
        raise error(f"{method!r} takes {len(types) - 3} arguments; the platform sends "
                    f"{name.decode()} with {len(args)}")
    result = method(*[to_c(t, a) for t, a in zip(types[3:], args)])
    if types[0] == b"v":
        if result is not None:
            raise ValueError(
                f"{name.decode()}: did not return None, expecting void return value")
        return None
    if result is None and not types[0].startswith(_NULLABLE):
        raise ValueError(f"{name.decode()}: returned None, expecting a value")
    return to_c(types[0], result)
