"""Objective-C type encodings: checking a method signature and splitting it into its types.

A signature is the return type, then one type per argument, `self` (`@`) and the selector (`:`)
first. Types may carry qualifiers in front (`r`, `n`, `o`, ...) and frame offsets behind
(digits), neither of which changes what the type is.
"""

_QUALIFIERS = frozenset(b"rnNoORVAj")
_SIMPLE = frozenset(b"cCsSiIlLqQfdDBv*#:?ZztT%")
_DIGITS = frozenset(b"0123456789")


def _skip_digits(text, at):
    while at < len(text) and text[at] in _DIGITS:
        at += 1
    return at


def _skip_quoted(text, at):
    """Past a `"name"` (an object's class or a struct field's name) starting at `at`."""
    end = text.find(b'"', at + 1)
    if end < 0:
        raise ValueError
    return end + 1


def _skip_nested(text, at, close):
    """Past the members of a struct, union or array, up to and including `close`."""
    while at < len(text) and text[at] != close:
        if text[at] == ord('"'):
            at = _skip_quoted(text, at)
        at = _skip_type(text, at)
    if at >= len(text):
        raise ValueError
    return at + 1


def _skip_type(text, at):
    """The index just past the one type that starts at `at`; ValueError when there is none."""
    while at < len(text) and text[at] in _QUALIFIERS:
        at += 1
    if at >= len(text):
        raise ValueError
    code = text[at]
    at += 1
    if code in _SIMPLE:
        pass
    elif code == ord("@"):
        if text[at:at + 1] == b"?":  # a block, maybe with its own signature in <...>
            at += 1
            if text[at:at + 1] == b"<":
                at = _skip_nested(text, at + 1, ord(">"))
        elif text[at:at + 1] == b'"':
            at = _skip_quoted(text, at)
    elif code == ord("^"):
        at = _skip_type(text, at)
    elif code == ord("b"):
        end = _skip_digits(text, at)
        if end == at:
            raise ValueError
        at = end
    elif code == ord("["):
        at = _skip_nested(text, _skip_digits(text, at), ord("]"))
    elif code in b"{(":
        close = ord("}") if code == ord("{") else ord(")")
        while at < len(text) and text[at] not in (ord("="), close):
            at += 1
        if at >= len(text):
            raise ValueError
        at = _skip_nested(text, at + 1, close) if text[at] == ord("=") else at + 1
    else:
        raise ValueError
    return _skip_digits(text, at)


def split_signature(signature):
    """The types of a method signature, offsets dropped; ValueError("invalid signature")
    unless it is a well-formed return type, `self` (`@`), the selector (`:`) and arguments."""
    types = []
    at = 0
    try:
        while at < len(signature):
            end = _skip_type(signature, at)
            types.append(bytes(signature[at:end]).rstrip(b"0123456789"))
            at = end
    except ValueError:
        raise ValueError("invalid signature") from None
    if len(types) < 3 or bare(types[1]) != b"@" or bare(types[2]) != b":":
        raise ValueError("invalid signature")
    return types


def bare(type_):
    """A type without its qualifiers."""
    return type_.lstrip(bytes(_QUALIFIERS))


def signatures_equal(first, second):
    """Whether two signatures name the same types, qualifiers and offsets aside."""
    return ([bare(t) for t in split_signature(first)]
            == [bare(t) for t in split_signature(second)])
