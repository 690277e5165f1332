

class HotkeyManager:
    """Manages system-wide global hotkeys for Tunelo."""

    def __init__(self, app_controller: object | None) -> None: ...

    def start(self) -> None:
        """Install the system-wide key-down monitor."""

    def stop(self) -> None:
        """Remove the key monitor, if one is installed."""
