from typing import Any



class HotkeyManager:
    """Manages system-wide global hotkeys for Tunelo."""

    def __init__(self, app_controller: Any) -> None: ...

    def start(self) -> None:
        """Install the system-wide key-down monitor."""

    def stop(self) -> None:
        """Remove the key monitor, if one is installed."""

    @staticmethod
    def accessibility_trusted(prompt: bool = False) -> bool:
        """
        Whether the hotkeys can fire: the process is trusted for Accessibility, without which the system hands it no key events of other applications. With prompt=True an untrusted process also has the system ask the person to grant it (once; the answer is the trust as it stands).
        """
