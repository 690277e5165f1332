"""Which Python callables the bridge can call from Objective-C, and with how many arguments.

The bridge reads the argument count from the code object: it knows Python functions, methods
whose function is a Python function, its own Python selectors, and objects whose `__call__` is
one of those. Anything else (a built-in, a bound method of an extension type) has no count it
can read: a block cannot be made from it, while a method implementation is assumed to fit.
"""
import collections
import types

from ._errors import BadPrototypeError
from ._values import to_c

Shape = collections.namedtuple("Shape", "count varargs varkw kwonly defaults")


class UnknownShape(TypeError):
    """The callable's argument count cannot be read."""


def _type_name(value):
    kind = type(value)
    if kind.__module__ == "builtins":
        return kind.__name__
    return f"{kind.__module__}.{kind.__name__}"


def _function_shape(function, bound):
    code = function.__code__
    if not isinstance(code, types.CodeType):
        raise ValueError(f"{function!r} does not have a valid '__code__' attribute")
    varargs = bool(code.co_flags & 0x04)
    varkw = bool(code.co_flags & 0x08)
    kwonly = code.co_kwonlyargcount != len(function.__kwdefaults__ or {})
    defaults = len(function.__defaults__ or ())
    count = code.co_argcount
    if bound:
        if count == 0:
            if not varargs:
                raise TypeError("Method without positional arguments")
            return Shape(0, varargs, varkw, kwonly, defaults)
        count -= 1
    return Shape(count, varargs, varkw, kwonly, defaults)


def shape(callable_):
    """The argument count of `callable_` as the bridge reads it (self excluded when bound)."""
    from ._selector import selector

    if isinstance(callable_, types.FunctionType):
        return _function_shape(callable_, bound=False)
    if isinstance(callable_, types.MethodType):
        if not isinstance(callable_.__func__, types.FunctionType):
            raise UnknownShape(f"{callable_!r} is not a python function or method")
        return _function_shape(callable_.__func__, bound=True)
    if isinstance(callable_, selector):
        found = shape(callable_.callable)
        if callable_.self is not None:
            found = found._replace(count=found.count - 1)
        return found
    call = getattr(callable_, "__call__", None)
    if isinstance(call, (types.FunctionType, types.MethodType)):
        return shape(call)
    raise UnknownShape(
        f"Cannot create native callable for instances of type {_type_name(callable_)}")


class Block:
    """A Python callable made into an Objective-C block taking `argument_types`.

    Called as the platform calls a block: with exactly its arguments, its result converted to
    `result_type`; a block without a result must return None.
    """

    __slots__ = ("callable", "result_type", "argument_types")

    def __init__(self, callable_, result_type, argument_types):
        self.callable = callable_
        self.result_type = result_type
        self.argument_types = tuple(argument_types)

    def __call__(self, *args):
        result = self.callable(*args)
        if self.result_type == b"v":
            if result is not None:
                raise ValueError(
                    f"{self.callable!r}: did not return None, expecting void return value")
            return None
        if result is None and self.result_type != b"@":
            raise ValueError(f"{self.callable!r}: returned None, expecting a value")
        return to_c(self.result_type, result)

    def __repr__(self):
        return f"<objc block for {self.callable!r}>"


def platform_exception(error):
    """(name, reason) of the Objective-C exception the bridge throws into its caller in place of
    a Python exception (any, interrupts included) escaping a block or method the platform
    called."""
    return "OC_PythonException", f"{type(error)}: {error}"


def make_block(callable_, argument_types, result_type=b"v"):
    """The block for `callable_`, refused as the bridge refuses it.

    TypeError when the argument count cannot be read; BadPrototypeError when the callable
    cannot take exactly the block's arguments (a `*args` callable can, `**kwargs` cannot).
    """
    expected = len(argument_types)
    try:
        found = shape(callable_)
    except UnknownShape as refused:
        raise TypeError(str(refused)) from None
    if found.kwonly:
        raise BadPrototypeError(f"{callable_!r} has keyword-only arguments without defaults")
    fits = (found.count - found.defaults <= expected <= found.count
            and not found.varargs and not found.varkw)
    if not fits and not (found.count <= 1 and found.varargs):
        raise BadPrototypeError(
            f"Objective-C expects {expected} arguments, Python argument has {found.count} "
            f"arguments for {callable_!r}")
    return Block(callable_, result_type, argument_types)
