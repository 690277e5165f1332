"""Stand-in for the bridge's core module `objc`: selectors, action methods and `super`.

Enough for classes that declare how their methods are registered with the Objective-C runtime:
a `selector` keeps its selector name and type signature and binds like a method; `IBAction`
is a selector with the action signature; `python_method` keeps a method out of the runtime.
"""
import builtins
import types

__all__ = ["selector", "IBAction", "python_method", "super"]

# The bridge needs its own super for Cocoa classes; in the stand-in the built-in one serves.
super = builtins.super


def _as_bytes(name, what):
    if isinstance(name, str):
        name = name.encode("ascii")
    if not isinstance(name, bytes) or not name:
        raise TypeError(f"{what} must be a non-empty bytes or str, not {name!r}")
    return name


class selector:
    """A method registered with the runtime under `selector` with the type `signature`."""

    def __init__(self, function, selector=None, signature=None, isClassMethod=False,
                 isRequired=True, isHidden=False):
        if not callable(function):
            raise TypeError(f"selector needs a callable, not {type(function).__name__}")
        if selector is None:
            selector = function.__name__.replace("_", ":")
        self.callable = function
        self.selector = _as_bytes(selector, "selector")
        if signature is None:
            # The bridge's default: objects in and out, one argument per colon.
            signature = b"@@:" + b"@" * self.selector.count(b":")
        self.signature = _as_bytes(signature, "signature")
        self.isClassMethod = bool(isClassMethod)
        self.isRequired = bool(isRequired)
        self.isHidden = bool(isHidden)

    def __get__(self, instance, owner=None):
        if instance is None:
            return self
        return types.MethodType(self.callable, instance)

    def __call__(self, *args, **kwargs):
        return self.callable(*args, **kwargs)

    def __repr__(self):
        return f"<selector {self.selector.decode()} signature={self.signature.decode()}>"


def IBAction(function):
    """An action method: one object argument (the sender), no result."""
    if function is None:
        raise TypeError("IBAction needs a callable")
    return selector(function, signature=b"v@:@")


class python_method:
    """A method that stays a plain Python method, whatever its name looks like."""

    def __init__(self, function):
        if not callable(function):
            raise TypeError(f"python_method needs a callable, not {type(function).__name__}")
        self.__wrapped__ = function

    def __get__(self, instance, owner=None):
        if instance is None:
            return self.__wrapped__
        return types.MethodType(self.__wrapped__, instance)

    def __call__(self, *args, **kwargs):
        return self.__wrapped__(*args, **kwargs)
