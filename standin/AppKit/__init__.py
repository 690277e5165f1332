"""Stand-in for the AppKit bridge on machines without it (Linux, CI).

Written for this project from what its modules call, in the bridge's spelling, with AppKit's
constant values. Each submodule owns one area; this package re-exports them all.
"""
from ._foundation import *  # noqa: F401,F403  NSObject, main queue, NSMakeRect, constants
from ._colorspace import *  # noqa: F401,F403  NSColorSpace and its models
from ._graphics import *  # noqa: F401,F403  NSColor, NSFont, NSImage, NSBitmapImageRep
from ._events import *  # noqa: F401,F403  NSEvent monitors and synthetic key events
from ._views import *  # noqa: F401,F403  panels, tables, text fields, rendering to PNG
