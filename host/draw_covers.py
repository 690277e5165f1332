"""Draws the covers of the demo songs (host/songs/*.png) with Pillow.

The PNG files are kept in the repository; run `python -m host.draw_covers` to draw them again.
Each cover has its own dominant colour, so that the artwork theme differs from song to song.
"""
import os

from PIL import Image, ImageDraw

SONGS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "songs")
SIZE = 160


def _summer(draw):
    """Cuaderno de Verano: a low sun over a warm sea."""
    draw.rectangle((0, 0, SIZE, SIZE), fill=(238, 140, 52))
    draw.ellipse((45, 30, 115, 100), fill=(255, 214, 90))
    for i, y in enumerate(range(100, SIZE, 12)):
        draw.rectangle((0, y, SIZE, y + 6), fill=(214, 96 + i * 6, 40))


def _night_train(draw):
    """Ligne 7: a night platform, lamps and rain."""
    draw.rectangle((0, 0, SIZE, SIZE), fill=(28, 52, 120))
    draw.rectangle((0, 118, SIZE, SIZE), fill=(40, 40, 56))
    for x in (30, 80, 130):
        draw.line((x, 40, x, 118), fill=(150, 150, 170), width=3)
        draw.ellipse((x - 7, 30, x + 7, 44), fill=(255, 226, 140))
    for x in range(5, SIZE, 17):
        draw.line((x, (x * 7) % 90, x - 4, (x * 7) % 90 + 12), fill=(120, 150, 220), width=1)


def _back_yard(draw):
    """Hinterhof: a lantern against a green wall."""
    draw.rectangle((0, 0, SIZE, SIZE), fill=(46, 122, 70))
    for y in range(0, SIZE, 20):
        offset = 0 if (y // 20) % 2 else 20
        for x in range(-offset, SIZE, 40):
            draw.rectangle((x + 1, y + 1, x + 38, y + 18), outline=(34, 96, 54))
    draw.line((80, 0, 80, 50), fill=(20, 20, 20), width=2)
    draw.polygon(((62, 50), (98, 50), (92, 96), (68, 96)), fill=(250, 200, 80))


COVERS = {
    "cuaderno-de-verano.png": _summer,
    "ligne-7.png": _night_train,
    "hinterhof.png": _back_yard,
}


def draw_all(folder=SONGS_DIR):
    """Draw every cover into `folder`; returns the paths written."""
    written = []
    for name, painter in COVERS.items():
        image = Image.new("RGB", (SIZE, SIZE))
        painter(ImageDraw.Draw(image))
        path = os.path.join(folder, name)
        image.save(path, optimize=True)
        written.append(path)
    return written


if __name__ == "__main__":
    for path in draw_all():
        print(path)
