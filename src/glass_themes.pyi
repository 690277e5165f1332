from typing import Any



class Theme:
    """Represents a high-contrast glassmorphism visual theme."""

    def __init__(self, name: str, material: int, border_rgb: tuple[float, float, float, float], shadow_rgb: tuple[float, float, float, float], text_color: Any, next_text_color: Any, accent_color: Any, shadow_alpha: float = 0.75) -> None: ...

    name: str

    material: int

    border_rgb: tuple[float, float, float, float]

    shadow_rgb: tuple[float, float, float, float]

    text_color: Any

    next_text_color: Any

    accent_color: Any

    shadow_alpha: float

    def create_border_color(self) -> Any:
        """A new Quartz colour from border_rgb (red, green, blue, alpha)."""

    def create_shadow_color(self) -> Any:
        """A new Quartz colour from shadow_rgb (red, green, blue, alpha)."""

    def __repr__(self) -> str: ...

THEMES: dict[str, Theme] = ...

def get_theme(name: str) -> Theme:
    """
    The theme for a key in any capitalisation; the "dark" theme for any other name.
    """
