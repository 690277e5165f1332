"""The bridge's own exceptions."""


class error(Exception):  # noqa: N801  the bridge's spelling
    """An error of the bridge itself (a class that cannot be built, a method that cannot be
    registered)."""

    __module__ = "objc"


class BadPrototypeError(error):
    """A Python callable whose arguments do not fit the Objective-C signature it is used for."""

    __module__ = "objc"
