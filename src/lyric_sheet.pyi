import AppKit._foundation
import AppKit._views
import objc


class LyricsDrawerController(AppKit._foundation.NSObject):
    """Controller for the translucent Full Lyrics Drawer panel."""

    toggleWindow: objc.selector = ...

    showWindow: objc.selector = ...

class DrawerRowView(AppKit._views.NSTableCellView):
    """The view of one drawer row; its label is the cell view's textField."""
