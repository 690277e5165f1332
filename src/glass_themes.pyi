

class Theme:
    """Represents a high-contrast glassmorphism visual theme."""

    def __init__(self, name: object | None, material: object | None, border_rgb: object | None, shadow_rgb: object | None, text_color: object | None, next_text_color: object | None, accent_color: object | None, shadow_alpha: object | None = 0.75) -> None: ...

    @property
    def name(self) -> object: ...

    @name.setter
    def name(self, value: object | None) -> None: ...

    @property
    def material(self) -> object: ...

    @material.setter
    def material(self, value: object | None) -> None: ...

    @property
    def border_rgb(self) -> object: ...

    @border_rgb.setter
    def border_rgb(self, value: object | None) -> None: ...

    @property
    def shadow_rgb(self) -> object: ...

    @shadow_rgb.setter
    def shadow_rgb(self, value: object | None) -> None: ...

    @property
    def text_color(self) -> object: ...

    @text_color.setter
    def text_color(self, value: object | None) -> None: ...

    @property
    def next_text_color(self) -> object: ...

    @next_text_color.setter
    def next_text_color(self, value: object | None) -> None: ...

    @property
    def accent_color(self) -> object: ...

    @accent_color.setter
    def accent_color(self, value: object | None) -> None: ...

    @property
    def shadow_alpha(self) -> object: ...

    @shadow_alpha.setter
    def shadow_alpha(self, value: object | None) -> None: ...

    def create_border_color(self) -> object:
        """A new Quartz colour from border_rgb (red, green, blue, alpha)."""

    def create_shadow_color(self) -> object:
        """A new Quartz colour from shadow_rgb (red, green, blue, alpha)."""

    def __repr__(self) -> object: ...

THEMES: dict = ...

def get_theme(name: str) -> object:
    """
    The theme for a key in any capitalisation; the "dark" theme for any other name.
    """
