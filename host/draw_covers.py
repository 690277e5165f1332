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


def _white_roads(draw):
    """Strade Bianche: a red bicycle on a white road between ochre hills."""
    draw.rectangle((0, 0, SIZE, SIZE), fill=(214, 170, 70))
    draw.polygon(((0, 70), (60, 40), (120, 62), (SIZE, 45), (SIZE, SIZE), (0, SIZE)),
                 fill=(176, 132, 48))
    draw.polygon(((66, SIZE), (94, SIZE), (84, 60), (78, 60)), fill=(240, 234, 220))
    for x in (58, 102):
        draw.ellipse((x - 16, 104, x + 16, 136), outline=(200, 30, 36), width=4)
    draw.line((58, 120, 80, 102, 102, 120, 72, 120, 80, 102), fill=(200, 30, 36), width=4)


def _harbour_light(draw):
    """Cais do Sodré: a lighthouse at high tide, its beam over dark water."""
    draw.rectangle((0, 0, SIZE, SIZE), fill=(18, 70, 84))
    draw.polygon(((80, 40), (SIZE, 20), (SIZE, 60)), fill=(120, 170, 160))
    draw.rectangle((70, 40, 90, 120), fill=(236, 236, 228))
    for y in (56, 84):
        draw.rectangle((70, y, 90, y + 12), fill=(196, 44, 40))
    draw.ellipse((72, 30, 88, 46), fill=(255, 230, 150))
    for i, y in enumerate(range(118, SIZE, 10)):
        draw.rectangle((0, y, SIZE, y + 5), fill=(14, 52 + i * 8, 70 + i * 6))


def _rooftops(draw):
    """Terrats: rain over terracotta rooftops."""
    draw.rectangle((0, 0, SIZE, SIZE), fill=(96, 112, 134))
    for i, x in enumerate(range(-20, SIZE, 46)):
        top = 86 + (i % 2) * 14
        draw.polygon(((x, SIZE), (x, top + 20), (x + 23, top), (x + 46, top + 20), (x + 46, SIZE)),
                     fill=(186, 92, 58))
    for x in range(4, SIZE, 13):
        y = (x * 11) % 70
        draw.line((x, y, x - 5, y + 14), fill=(190, 206, 226), width=1)


COVERS = {
    "cuaderno-de-verano.png": _summer,
    "ligne-7.png": _night_train,
    "hinterhof.png": _back_yard,
    "strade-bianche.png": _white_roads,
    "cais-do-sodre.png": _harbour_light,
    "terrats.png": _rooftops,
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
