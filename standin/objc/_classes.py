"""Classes of the Objective-C runtime: the platform's own and Python subclasses of them.

A class statement whose base is a platform class builds an Objective-C class, as the bridge
does: its name must be new to the process; `python_method` callables are stored unwrapped and
stay out of the runtime; every other callable whose name has the shape of a selector becomes a
`selector` (an inherited method keeps the inherited signature, a method of an informal
protocol the platform declares takes the platform's signature, anything else gets objects in and
an object or void out); and a Python function must accept exactly the selector's arguments.

Platform classes are the stand-in's own (defined in its AppKit and Quartz packages); their
plain methods stand for native methods.
"""
import inspect
import keyword
import types

from ._callables import UnknownShape, shape
from ._encoding import signatures_equal, split_signature
from ._errors import BadPrototypeError, error
from ._selector import default_signature, python_method, selector

__all__ = ["objc_class", "lookup_method", "register_method_signature"]

_PLATFORM_PACKAGES = frozenset({"AppKit", "Quartz"})
_NAME_CHARACTERS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")

# The name of every class of the runtime, platform classes included. Names only: a reference
# to the classes would keep every module that defined one alive as long as any platform class.
_class_names = set()
# Selectors of informal protocols (data sources, delegates) -> the signature the platform calls
# them with; a Python method of that name is registered with it.
_protocol_signatures = {}


def register_method_signature(name, signature):
    """Declare the signature the platform uses for the selector `name` (bytes)."""
    split_signature(signature)
    _protocol_signatures[name] = signature


def _is_platform_module(name):
    return str(name or "").split(".")[0] in _PLATFORM_PACKAGES


def _is_platform_class(cls):
    return _is_platform_module(cls.__dict__.get("__module__"))


def _native_signature(cls, name):
    """The signature of a native method `name` of a platform class, where it is declared."""
    for klass in cls.__mro__:
        declared = klass.__dict__.get("__objc_signatures__")
        if declared and name in declared:
            return declared[name]
    return None


def default_selector(name):
    """The selector a class attribute's name gives, or None for a plain Python name."""
    if name.endswith("__") and keyword.iskeyword(name[:-2]):
        name = name[:-2]
    if name.startswith("__") and name.endswith("__"):
        return None
    if "_" in name[1:] and not name.endswith("_"):
        return None
    value = name.replace("_", ":").encode()
    if value.startswith(b":"):
        value = b"_" + value[1:]
    return value


def _inherited(bases, name):
    """(selector name, signature or None, is class method) of what `name` is in the bases."""
    for base in bases:
        for klass in base.__mro__:
            if name not in klass.__dict__:
                continue
            value = klass.__dict__[name]
            if isinstance(value, selector):
                return value.selector, value.signature, value.isClassMethod
            if _is_platform_class(klass) and (callable(value) or isinstance(value, classmethod)):
                wanted = default_selector(name)
                if wanted is None:
                    return None
                return (wanted, _native_signature(klass, wanted),
                        isinstance(value, classmethod))
            return None
    return None


def _check_prototype(name, value):
    """A selector-shaped Python callable must take exactly the selector's arguments."""
    try:
        signature = inspect.signature(value)
    except (AttributeError, ValueError, TypeError):
        return  # no readable signature (an extension's function): assumed to fit
    expected = name.count(b":")
    positional = with_default = keyword_only = 0
    var_positional = False
    for parameter in signature.parameters.values():
        if parameter.kind == parameter.KEYWORD_ONLY:
            keyword_only += parameter.default is parameter.empty
        elif parameter.kind == parameter.VAR_POSITIONAL:
            var_positional = True
        elif parameter.kind != parameter.VAR_KEYWORD:
            positional += 1
            with_default += parameter.default is not parameter.empty
    if keyword_only:
        raise BadPrototypeError(
            f"{value!r} has {keyword_only} keyword-only arguments without a default")
    if not var_positional and (positional < expected + 1
                               or positional - with_default > expected + 1):
        if with_default:
            found = f"between {positional - with_default - 1} and {positional - 1}"
        else:
            found = f"{positional - 1}"
        raise BadPrototypeError(f"{name.decode()!r} expects {expected} arguments, {value!r} has "
                                f"{found} positional arguments")


def _transform(name, value, bases):
    """What a class attribute becomes in a Python subclass of a platform class."""
    if not callable(value) and not isinstance(value, classmethod):
        return value
    if isinstance(value, (staticmethod, type)):
        return value
    if isinstance(value, selector):
        if value.callable is None:
            raise ValueError(f"{name!r}: selector object without callable")
        return selector(value.callable, value.selector, value.signature,
                        isClassMethod=value.isClassMethod, isRequired=value.isRequired,
                        isHidden=value.isHidden)
    if inspect.iscoroutinefunction(value) or inspect.isgeneratorfunction(value):
        return value
    if isinstance(value, python_method):
        return value.__wrapped__

    selector_name = default_selector(name) if isinstance(name, str) else None
    signature = None
    is_class = None
    inherited = _inherited(bases, name) if isinstance(name, str) else None
    if inherited is not None:
        selector_name, signature, is_class = inherited
    if isinstance(value, classmethod):
        value = value.__func__
        is_class = True
        if isinstance(value, python_method):
            return classmethod(value.__wrapped__)
    if selector_name is None:
        return classmethod(value) if is_class else value
    if signature is None:
        signature = _protocol_signatures.get(selector_name)
    if signature is None:
        signature = default_signature(selector_name, value)
    _check_prototype(selector_name, value)
    return selector(value, selector_name, signature, isClassMethod=bool(is_class))


def _check_implementation(cls, method):
    """What the bridge checks when it installs a selector's implementation in the class."""
    inherited = None
    for base in cls.__mro__[1:]:
        value = base.__dict__.get(method.selector.decode().replace(":", "_"))
        if isinstance(value, selector) and value.selector == method.selector:
            inherited = value.signature
            break
        if value is not None and _is_platform_class(base):
            inherited = _native_signature(base, method.selector)
            break
    if inherited is not None and not signatures_equal(inherited, method.signature):
        raise BadPrototypeError(
            f"{method!r} has signature that is not compatible with ObjC runtime: "
            f"{inherited.decode()} != {method.signature.decode()}")
    try:
        found = shape(method)
    except UnknownShape:
        return  # not a Python function: assumed to fit the signature
    expected = len(split_signature(method.signature)) - 3
    if found.kwonly:
        raise BadPrototypeError(f"{method!r} has keyword-only arguments without defaults")
    if found.count - found.defaults <= expected + 1 and (found.count >= expected + 1
                                                         or found.varargs):
        return
    if found.defaults:
        has = f"between {found.count - found.defaults - 1} and {found.count - 1}"
    else:
        has = f"{found.count - 1}"
    raise BadPrototypeError(
        f"Objective-C expects {expected} arguments, {method!r} has {has} positional arguments")


class objc_class(type):  # noqa: N801  the bridge's spelling
    """The metaclass of every class of the runtime."""

    __module__ = "objc"

    def __new__(mcls, name, bases, namespace, **kwargs):
        platform = _is_platform_module(namespace.get("__module__"))
        if not platform:
            if name in _class_names:
                raise error(f"{name} is overriding existing Objective-C class")
            if not name or not set(name) <= _NAME_CHARACTERS:
                raise error(f"'{name}' not a valid Objective-C class name")
            namespace = dict(namespace)
            for key, value in list(namespace.items()):
                new_value = _transform(key, value, bases)
                namespace[key] = new_value
                if isinstance(new_value, selector):
                    canonical = new_value.selector.decode().replace(":", "_")
                    if canonical != key:
                        namespace[canonical] = new_value
        cls = super().__new__(mcls, name, bases, namespace, **kwargs)
        if not platform:
            for value in set(filter(lambda v: isinstance(v, selector), namespace.values())):
                value.definingClass = cls
                _check_implementation(cls, value)
        _class_names.add(name)
        return cls

    def __setattr__(cls, name, value):
        if not _is_platform_class(cls):
            value = _transform(name, value, cls.__bases__)
            if isinstance(value, selector):
                value.definingClass = cls
                _check_implementation(cls, value)
        super().__setattr__(name, value)


def lookup_method(receiver, name):
    """(bound method, signature) answering the selector `name` (bytes) on `receiver`.

    None when the receiver does not answer it: a Python subclass answers only registered
    selectors (not its `python_method`s or other plain attributes); a platform class answers
    with its native methods, whose signature is None where the stand-in does not declare it.
    A receiver that is no object of the runtime answers nothing.
    """
    if not isinstance(type(receiver), objc_class):
        return None
    attribute = name.decode().replace(":", "_")
    for klass in type(receiver).__mro__:
        value = klass.__dict__.get(attribute)
        if value is None:
            continue
        if isinstance(value, selector):
            if value.selector == name and not value.isClassMethod:
                return value.__get__(receiver, type(receiver)), value.signature
        elif _is_platform_class(klass) and isinstance(value, types.FunctionType):
            return types.MethodType(value, receiver), _native_signature(klass, name)
    return None
