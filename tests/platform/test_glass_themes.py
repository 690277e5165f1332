"""The glass themes: the built-in table, get_theme's lookup rules and the Quartz colours."""
import ast
import os
import subprocess
import sys
import textwrap

import pytest

import AppKit
import Quartz
from src.glass_themes import THEMES, Theme, get_theme

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

HUD = AppKit.NSVisualEffectMaterialHUDWindow
LIGHT = AppKit.NSVisualEffectMaterialLight
DARK = AppKit.NSVisualEffectMaterialDark

# key, name, material, border_rgb, shadow_rgb, text, next text, accent, shadow_alpha
TABLE = [
    ("dark", "Dark Glass", HUD, (1.0, 1.0, 1.0, 0.28), (0.0, 0.0, 0.0, 0.65),
     (1.0, 1.0, 1.0, 1.0), (0.4, 0.85, 1.0, 0.92), (0.3, 0.75, 1.0, 1.0), 0.8),
    ("light", "Light Frost", LIGHT, (0.0, 0.0, 0.0, 0.22), (0.0, 0.0, 0.0, 0.25),
     (0.05, 0.05, 0.08, 1.0), (0.0, 0.35, 0.75, 0.9), (0.0, 0.45, 0.9, 1.0), 0.25),
    ("cyberpunk", "Cyberpunk Neon", HUD, (0.0, 0.95, 1.0, 0.8), (0.88, 0.0, 1.0, 0.75),
     (0.0, 0.98, 1.0, 1.0), (1.0, 0.35, 0.95, 0.92), (0.0, 0.98, 1.0, 1.0), 0.9),
    ("gold", "Golden Hour", HUD, (1.0, 0.84, 0.0, 0.75), (0.4, 0.2, 0.0, 0.7),
     (1.0, 0.96, 0.82, 1.0), (1.0, 0.8, 0.35, 0.92), (1.0, 0.84, 0.0, 1.0), 0.8),
    ("carbon", "Minimal Carbon", DARK, (0.4, 0.4, 0.45, 0.5), (0.0, 0.0, 0.0, 0.8),
     (1.0, 1.0, 1.0, 1.0), (0.85, 0.88, 0.95, 0.88), (1.0, 1.0, 1.0, 1.0), 0.85),
]


def rgba(color):
    return (color.redComponent(), color.greenComponent(), color.blueComponent(),
            color.alphaComponent())


def test_keys_in_order():
    assert list(THEMES) == ["dark", "light", "cyberpunk", "gold", "carbon"]


@pytest.mark.parametrize("row", TABLE, ids=[row[0] for row in TABLE])
def test_builtin_theme_values(row):
    key, name, material, border, shadow, text, next_text, accent, shadow_alpha = row
    theme = THEMES[key]
    assert theme.name == name
    assert theme.material == material
    assert theme.border_rgb == border
    assert theme.shadow_rgb == shadow
    for color, expected in ((theme.text_color, text), (theme.next_text_color, next_text),
                            (theme.accent_color, accent)):
        assert color.colorSpaceName() == AppKit.NSCalibratedRGBColorSpace
        assert rgba(color) == expected
    assert type(theme.shadow_alpha) is float and theme.shadow_alpha == shadow_alpha


def test_colours_are_made_at_load_in_table_order():
    # A fresh process, so the table is built again while NSColor's constructor is watched.
    code = textwrap.dedent("""\
        import sys
        sys.path[:0] = sys.argv[1:]
        import AppKit
        made = []
        make = AppKit.NSColor.colorWithCalibratedRed_green_blue_alpha_
        def watched(*rgba):
            made.append(rgba)
            return make(*rgba)
        AppKit.NSColor.colorWithCalibratedRed_green_blue_alpha_ = watched
        import src.glass_themes
        print(repr(made))
        """)
    result = subprocess.run([sys.executable, "-c", code, os.path.join(ROOT, "standin"), ROOT],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    expected = [colour for row in TABLE for colour in row[5:8]]  # text, next text, accent
    assert ast.literal_eval(result.stdout) == expected


@pytest.mark.parametrize("name, key", [
    ("dark", "dark"), ("DARK", "dark"), ("Dark", "dark"),
    ("light", "light"), ("LiGhT", "light"),
    ("cyberpunk", "cyberpunk"), ("CYBERPUN\u212a", "cyberpunk"),  # KELVIN SIGN lowers to "k"
    ("gold", "gold"), ("Gold", "gold"), ("GOLD", "gold"),
    ("carbon", "carbon"), ("Carbon", "carbon"),
    ("Minimal Carbon", "dark"), ("Golden Hour", "dark"), ("Dark Glass", "dark"),
    (" gold", "dark"), ("gold ", "dark"), ("", "dark"), ("chameleon", "dark"),
    ("g\u00f6ld", "dark"), ("gold\x00", "dark"),
])
def test_get_theme_lookup(name, key):
    assert get_theme(name) is THEMES[key]
    assert get_theme(name=name) is THEMES[key]


def test_get_theme_accepts_str_subclasses():
    class Name(str):
        pass

    assert get_theme(Name("GOLD")) is THEMES["gold"]


@pytest.mark.parametrize("bad", [None, b"dark", 1, ["dark"]])
def test_get_theme_rejects_non_strings(bad):
    with pytest.raises(TypeError) as raised:
        get_theme(bad)
    assert str(raised.value) == (f"get_theme() argument 'name' must be str, not "
                                 f"{type(bad).__name__}")


def test_get_theme_reads_the_fallback_on_every_call(monkeypatch):
    replacement = Theme("Other", DARK, (0, 0, 0, 1), (0, 0, 0, 1), None, None, None)
    monkeypatch.setitem(THEMES, "dark", replacement)
    assert get_theme("no such theme") is replacement
    assert get_theme("DARK") is replacement


@pytest.mark.parametrize("key", list(THEMES))
def test_quartz_colours_follow_the_fields(key):
    theme = THEMES[key]
    border, shadow = theme.create_border_color(), theme.create_shadow_color()
    assert Quartz.CGColorGetComponents(border).as_tuple(4) == theme.border_rgb
    assert Quartz.CGColorGetAlpha(border) == theme.border_rgb[3]
    assert Quartz.CGColorGetComponents(shadow).as_tuple(4) == theme.shadow_rgb
    assert Quartz.CGColorGetAlpha(shadow) == theme.shadow_rgb[3]


def test_light_border_is_black_at_022_and_cyberpunk_shadow_ignores_shadow_alpha():
    border = THEMES["light"].create_border_color()
    assert Quartz.CGColorGetComponents(border).as_tuple(4) == (0.0, 0.0, 0.0, 0.22)
    cyberpunk = THEMES["cyberpunk"]
    assert cyberpunk.shadow_alpha == 0.9
    shadow = cyberpunk.create_shadow_color()
    assert Quartz.CGColorGetComponents(shadow).as_tuple(4) == (0.88, 0.0, 1.0, 0.75)
    assert Quartz.CGColorGetAlpha(shadow) == 0.75


def test_every_call_makes_a_new_quartz_colour():
    theme = THEMES["gold"]
    first, second = theme.create_border_color(), theme.create_border_color()
    assert first is not second
    assert Quartz.CGColorEqualToColor(first, second)
    assert theme.create_shadow_color() is not theme.create_shadow_color()


def test_theme_stores_arguments_as_passed():
    border, shadow = [0.1, 0.2, 0.3, 0.4], (0.5, 0.6, 0.7, 0.8)
    text, next_text, accent = object(), object(), object()
    theme = Theme(name="Mine", material=7, border_rgb=border, shadow_rgb=shadow,
                  text_color=text, next_text_color=next_text, accent_color=accent)
    assert theme.border_rgb is border and theme.shadow_rgb is shadow
    assert (theme.text_color, theme.next_text_color, theme.accent_color) == (text, next_text,
                                                                            accent)
    assert (theme.name, theme.material, theme.shadow_alpha) == ("Mine", 7, 0.75)
    assert Quartz.CGColorGetComponents(theme.create_border_color()).as_tuple(4) == (0.1, 0.2, 0.3, 0.4)


def test_theme_by_position_with_shadow_alpha_and_none_fields():
    theme = Theme("P", None, (0, 0, 0, 0), (1, 1, 1, 1), None, None, None, 0.3)
    assert theme.shadow_alpha == 0.3 and theme.material is None and theme.text_color is None
    theme.shadow_alpha = None
    assert theme.shadow_alpha is None


@pytest.mark.parametrize("bad_field, message", [
    ((0.1, 0.2, 0.3), "not enough values to unpack"),
    ((0.1, 0.2, 0.3, 0.4, 0.5), "too many values to unpack"),
    (0.5, "cannot unpack non-iterable float object"),
])
def test_wrong_length_field_fails_only_when_its_colour_is_asked_for(bad_field, message):
    good = (0.2, 0.3, 0.4, 0.5)
    theme = Theme("Broken", HUD, bad_field, good, None, None, None)
    assert theme.border_rgb == bad_field
    assert Quartz.CGColorGetComponents(theme.create_shadow_color()).as_tuple(4) == good
    with pytest.raises((ValueError, TypeError), match=message):
        theme.create_border_color()
    theme = Theme("Broken", HUD, good, bad_field, None, None, None)
    assert Quartz.CGColorGetComponents(theme.create_border_color()).as_tuple(4) == good
    with pytest.raises((ValueError, TypeError), match=message):
        theme.create_shadow_color()


def test_a_non_number_component_is_reported_by_quartz():
    theme = Theme("Bad", HUD, ("red", 0, 0, 1), (0, 0, 0, 1), None, None, None)
    with pytest.raises(ValueError, match="depythonifying 'double', got 'str'"):
        theme.create_border_color()


@pytest.mark.parametrize("kwargs", [
    {"name": "x", "material": 1, "border_rgb": (0, 0, 0, 1), "shadow_rgb": (0, 0, 0, 1),
     "text_color": None, "next_text_color": None},  # accent_color missing
    {"name": "x", "material": 1, "border_rgb": (0, 0, 0, 1), "shadow_rgb": (0, 0, 0, 1),
     "text_color": None, "next_text_color": None, "accent_color": None, "colour": 1},
])
def test_theme_constructor_rejects_missing_or_unknown_arguments(kwargs):
    with pytest.raises(TypeError):
        Theme(**kwargs)


def test_both_import_names_share_the_theme_class():
    import glass_themes as bare

    assert bare.Theme is Theme
    assert list(bare.THEMES) == list(THEMES)
    assert bare.get_theme("gold").name == "Golden Hour"


@pytest.mark.skipif(sys.platform == "darwin", reason="the real frameworks may be installed")
def test_loading_fails_without_the_frameworks():
    code = "import sys; sys.path.insert(0, sys.argv[1]); import src.glass_themes"
    result = subprocess.run([sys.executable, "-c", code, ROOT], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode != 0
    assert "No module named 'AppKit'" in result.stderr
