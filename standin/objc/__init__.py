"""Stand-in for the bridge's core module `objc`, as strict as the bridge where this project
relies on it.

- `selector` takes its selector and signature as bytes and checks the signature; `IBAction` is
  a selector with the action signature; `python_method` keeps a callable out of the runtime.
- A class statement on a platform class builds a runtime class (`objc_class`): a name already
  taken raises `error`, selector-shaped callables become selectors and a Python function whose
  arguments do not fit its selector raises `BadPrototypeError`.
- A C array of unknown length (`const CGFloat *`) is answered as a `varlist`: items by index
  and slices with an end, no length, no iteration.
- Blocks are made only from what the bridge can call (`_callables.make_block`), numbers are
  converted with the bridge's rules (`_values`), and platform objects call Python methods only
  through registered selectors (`_classes.lookup_method`).
"""
import builtins

from ._classes import objc_class
from ._errors import BadPrototypeError, error
from ._selector import IBAction, python_method, selector
from ._varlist import varlist

__all__ = ["selector", "IBAction", "python_method", "super", "objc_class", "error",
           "BadPrototypeError", "varlist"]

# The bridge needs its own super for Cocoa classes; in the stand-in the built-in one serves.
super = builtins.super
