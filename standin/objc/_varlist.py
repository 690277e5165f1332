"""`objc.varlist`: a C array whose length the bridge does not know (a `const CGFloat *` result).

The bridge answers such an array as an object with only what can be read safely knowing its
caller knows the length: an item by a non-negative index, a slice with an explicit end and no
step, and `as_tuple(count)`. It has no length. It has no iterator either: the bridge's type only
answers items by index, so Python's fallback iteration (`tuple(v)`, `list(v)`, `for`, `in`)
would walk on past the array into memory that is not its own; here that raises TypeError.
Reading past the array's real end is undefined on the platform; here it raises IndexError.
"""
import operator

__all__ = ["varlist", "make_varlist"]


def _index(value):
    try:
        return operator.index(value)
    except TypeError:
        return None


def _checked(index, length, typestr):
    if index < 0:
        raise ValueError("objc.varlist does not support negative indexes")
    if index > length:
        raise IndexError(f"index {index} reads past the end of the C array of "
                         f"{typestr.decode()} (undefined on the platform)")
    return index


def _slice_bound(value, is_start):
    if value is None:
        if is_start:
            return 0
        raise ValueError("Slice end must be specified")
    index = _index(value)
    if index is None:
        raise ValueError(f"Slice index of unsupported type '{type(value).__name__}'")
    return index


class varlist:  # noqa: N801  the bridge's spelling
    """A list of an unspecified size: `v[index]`, `v[start:end]` or `v.as_tuple(count)`."""

    __module__ = "objc"
    __slots__ = ("_values", "_typestr")

    def __new__(cls, *args, **kwargs):
        raise TypeError("cannot create 'objc.varlist' instances")

    @property
    def __typestr__(self):
        """The type encoding of the elements."""
        return self._typestr

    def __getitem__(self, item):
        index = _index(item)
        if index is not None:
            return self._values[_checked(index, len(self._values) - 1, self._typestr)]
        if isinstance(item, slice):
            start = _slice_bound(item.start, is_start=True)
            stop = _slice_bound(item.stop, is_start=False)
            step = 1 if item.step is None else _slice_bound(item.step, is_start=False)
            if step != 1:
                raise ValueError("objc.varlist doesn't support slice steps other than 1")
            _checked(start, len(self._values), self._typestr)
            _checked(stop, len(self._values), self._typestr)
            return tuple(self._values[start:max(start, stop)])
        raise TypeError(f"objc.varlist indices must be integers, got {type(item).__name__}")

    def __iter__(self, *unused):
        raise TypeError("objc.varlist has no length: iterating would read past the C array; "
                        "slice it with an end ([:count]) or call as_tuple(count)")

    __contains__ = __iter__

    def as_tuple(self, count):
        """The first `count` elements as a tuple."""
        count = operator.index(count)
        if count < 0:
            raise SystemError("bad argument to internal function")
        return self[0:count]

    def __repr__(self):
        return f"<objc.varlist of {self._typestr.decode()} at {id(self):#x}>"


def make_varlist(values, typestr=b"d"):
    """The varlist the bridge answers for a C array holding `values` (stand-in side only)."""
    array = object.__new__(varlist)
    array._values = tuple(values)
    array._typestr = typestr
    return array
