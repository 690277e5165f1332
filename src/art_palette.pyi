from typing import Any


from .glass_themes import Theme

def extract_dominant_color(image: Any) -> tuple[float, float, float]:
    """
    The artwork's dominant colour as (red, green, blue), each clamped to 0.15...0.95; (0.4, 0.4, 0.4) when the image is None or cannot be read.
    """

class ChameleonEngine:
    """
    Generates dynamic glass themes matching currently playing album artwork.
    """

    def __init__(self) -> None: ...

    @staticmethod
    def create_chameleon_theme(image: Any) -> Theme:
        """A "Chameleon" Theme coloured after the artwork (an NSImage or None)."""
