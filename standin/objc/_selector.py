"""Selectors: Python callables registered with the Objective-C runtime, and the markers that
decide what a class statement registers.

`selector(function, selector=b"name:", signature=b"v@:@")` takes its names as bytes and checks
the signature. It binds like a method; called from Python it calls the function directly.
`python_method` keeps a callable out of the runtime; `IBAction` registers an action method.
"""
import dis
import operator
import types

from ._encoding import split_signature

__all__ = ["selector", "python_method", "IBAction"]


def _bytes_argument(value, position):
    """A selector or signature argument: bytes only, as the bridge parses them."""
    if value is None:
        return None
    if not isinstance(value, bytes):
        raise TypeError(
            f"argument {position} must be read-only bytes-like object, not {type(value).__name__}")
    if b"\0" in value:
        raise ValueError("embedded null byte")
    return value


def _flag(value):
    return bool(operator.index(value))


def selector_from_name(callable_):
    """The selector a callable's `__name__` gives: a name ending in "_" has its "_" as ":"."""
    name = callable_.__name__
    if not isinstance(name, str):
        raise TypeError(f"{callable_!r}: __name__ is not a string")
    if not name.endswith("_"):
        return name.encode()
    return name.replace("_", ":").encode()


def returns_value(callable_):
    """Whether a Python function can return something other than None (read from its code);
    True for any other callable."""
    function = callable_.__func__ if isinstance(callable_, types.MethodType) else callable_
    code = getattr(function, "__code__", None)
    if not isinstance(function, types.FunctionType) or not isinstance(code, types.CodeType):
        return True
    after_none = False
    for instruction in dis.get_instructions(code):
        if instruction.opname == "RETURN_CONST" and instruction.argval is not None:
            return True
        if instruction.opname == "RETURN_VALUE" and not after_none:
            return True
        after_none = instruction.opname == "LOAD_CONST" and instruction.argval is None
    return False


def default_signature(name, callable_):
    """Objects in, one per colon; an object out, or void when the function never returns one."""
    result = b"@" if returns_value(callable_) else b"v"
    return result + b"@:" + b"@" * name.count(b":")


def _is_objc(value):
    from ._classes import objc_class

    return isinstance(value, objc_class) or isinstance(type(value), objc_class)


class selector:  # noqa: N801  the bridge's spelling
    """A Python callable registered under `selector` with the type `signature`."""

    __module__ = "objc"

    def __init__(self, function, selector=None, signature=None, isClassMethod=0,  # noqa: N803
                 isRequired=1, isHidden=0):
        selector = _bytes_argument(selector, 2)
        signature = _bytes_argument(signature, 3)
        class_method, required, hidden = (_flag(isClassMethod), _flag(isRequired),
                                          _flag(isHidden))
        if signature is not None:
            split_signature(signature)  # ValueError("invalid signature")
        if function is not None and not callable(function) and not isinstance(
                function, classmethod):
            raise TypeError("argument 'method' must be callable")
        if isinstance(function, staticmethod):
            raise TypeError("cannot use staticmethod as the callable for a selector.")
        if isinstance(function, classmethod):
            function = function.__func__
            class_method = True
        if selector is None:
            selector = selector_from_name(function)
        if signature is None:
            signature = default_signature(selector, function)
        self.callable = function
        self.selector = selector
        self.signature = signature
        self.isClassMethod = class_method
        self.isRequired = required
        self.isHidden = hidden
        self.self = None
        self.definingClass = None

    def _bound_to(self, receiver):
        bound = object.__new__(selector)
        bound.__dict__.update(self.__dict__)
        bound.self = receiver
        return bound

    def __get__(self, instance, owner=None):
        if self.self is not None:
            return self
        if self.isClassMethod:
            return self._bound_to(owner if owner is not None else type(instance))
        if instance is None:
            return self
        return self._bound_to(instance)

    def __call__(self, *args, **kwargs):
        if self.callable is None:
            raise TypeError(
                f"Calling abstract methods with selector '{self.selector.decode()}'")
        if self.self is not None:
            return self.callable(self.self, *args, **kwargs)
        if not isinstance(self.callable, types.MethodType):
            if not args:
                raise TypeError("need self argument")
            if not _is_objc(args[0]):
                raise TypeError("Expecting an Objective-C class or instance as self, got a "
                                f"{type(args[0]).__name__}")
        return self.callable(*args, **kwargs)

    def __repr__(self):
        name = self.selector.decode()
        if self.self is not None:
            return f"<selector {name} of {self.self!r}>"
        if self.definingClass is not None:
            return f"<unbound selector {name} of {self.definingClass.__name__} at {id(self):#x}>"
        return f"<unbound selector {name} at {id(self):#x}>"


class python_method:  # noqa: N801  the bridge's spelling
    """Keeps a callable a plain Python method whatever its name looks like; a class statement
    stores the callable itself."""

    __module__ = "objc"
    __slots__ = ("__wrapped__",)

    def __init__(self, value=None):
        if value is not None and not callable(value) and not isinstance(value, classmethod):
            raise TypeError(f"{value!r} is not a callable")
        self.__wrapped__ = value

    def __get__(self, instance, owner=None):
        return self.__wrapped__.__get__(instance, owner)

    def __call__(self, *args, **kwargs):
        if self.__wrapped__ is None:  # used as @python_method()
            if kwargs or len(args) != 1:
                raise TypeError("Expecting exactly 1 argument")
            self.__init__(args[0])
            return self
        return self.__wrapped__(*args, **kwargs)


def IBAction(func):  # noqa: N802  the bridge's spelling
    """An action method: one object argument (the sender), no result."""
    if func is None:
        raise TypeError("IBAction argument must be a callable")
    return selector(func, signature=b"v@:@")
