#!/usr/bin/python3
"""Draws every picture the program ships into resources/png/.

Run with Debian's python3 and Pillow (python3-pil):  /usr/bin/python3 resources/draw_pictures.py

One visual language throughout: round-capped strokes of one weight, simple geometric shapes, the
four colours of the menu bar (green, red, blue, orange) as accents on the dark grey of the menu bar.
Everything is drawn as vector shapes at 8x the final size and scaled down, so the edges are smooth.

  GL_*            60 x 60  menu glyphs: white shapes on transparent (the tile re-colours them from
                           their alpha), kept in the upper part so the caption fits below them
  FBCHECKEDS/L    60 x 60 and 90 x 90  the check overlay: a white tick on transparent
  BT_*            22 x 22  tile button pictures: "off" states are dark shapes with a thin light rim,
                           "on" states white shapes on a plate of the state's colour with a dark rim,
                           so they read on light buttons and on any tile colour
  BANNER0..3      600 x 64 banner strips
  SPLASH          512 x 256 splash / about picture with transparent rounded corners
  APPICON         256 x 256 the program's icon for its own windows

The desktop icon goes to icons/hicolor/: the same picture as an SVG (scalable/apps) and as PNGs of
16 to 256 pixels (NxN/apps), all drawn from one description (ICON_*), so they match.
"""

import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "png")
ICONS = os.path.join(HERE, "icons", "hicolor")
APP_ID = "org.example.vorn"  # the desktop entry's name, kept in step with CMakeLists.txt
S = 8  # supersampling factor

MENU_GREY = (0x31, 0x30, 0x30)
GREEN = (0x8C, 0xBF, 0x26)
RED = (0xE5, 0x14, 0x00)
BLUE = (0x1B, 0xA1, 0xE2)
ORANGE = (0xF0, 0x96, 0x09)
INK = (0x3A, 0x3A, 0x3A)      # "off" pictures
WHITE = (255, 255, 255)

FONT_DIRS = ["/usr/share/fonts/truetype/dejavu"]


def font(name, size):
    for d in FONT_DIRS:
        path = os.path.join(d, name)
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    sys.exit("font %s not found (install fonts-dejavu-core)" % name)


class Canvas:
    """An RGBA drawing surface of w x h final pixels, drawn at S times the size."""

    def __init__(self, w, h, scale=S):
        self.w, self.h, self.k = w, h, scale
        self.img = Image.new("RGBA", (w * scale, h * scale), (0, 0, 0, 0))
        self.d = ImageDraw.Draw(self.img)

    def p(self, x, y):
        return (x * self.k, y * self.k)

    def line(self, pts, width, fill):
        pts = [self.p(x, y) for x, y in pts]
        wd = max(1, round(width * self.k))
        self.d.line(pts, fill=fill, width=wd, joint="curve")
        r = wd / 2
        for x, y in (pts[0], pts[-1]):
            self.d.ellipse((x - r, y - r, x + r, y + r), fill=fill)

    def poly(self, pts, fill, outline=None, width=0):
        self.d.polygon([self.p(x, y) for x, y in pts], fill=fill)
        if outline:
            self.line(list(pts) + [pts[0]], width, outline)

    def rrect(self, box, radius, fill=None, outline=None, width=0):
        x0, y0, x1, y1 = box
        self.d.rounded_rectangle((x0 * self.k, y0 * self.k, x1 * self.k, y1 * self.k), radius=radius * self.k,
                                 fill=fill, outline=outline, width=round(width * self.k) if outline else 0)

    def ellipse(self, box, fill=None, outline=None, width=0):
        x0, y0, x1, y1 = box
        self.d.ellipse((x0 * self.k, y0 * self.k, x1 * self.k, y1 * self.k), fill=fill, outline=outline,
                       width=round(width * self.k) if outline else 0)

    def arc(self, box, start, end, width, fill):
        x0, y0, x1, y1 = box
        self.d.arc((x0 * self.k, y0 * self.k, x1 * self.k, y1 * self.k), start, end, fill=fill,
                   width=round(width * self.k))

    def text(self, xy, s, fnt, fill, anchor="la"):
        self.d.text(self.p(*xy), s, font=fnt, fill=fill, anchor=anchor)

    def result(self):
        # Scale premultiplied, so transparent pixels do not bleed black into the edges.
        small = self.img.convert("RGBa").resize((self.w, self.h), Image.LANCZOS)
        return small.convert("RGBA")


def save(img, name):
    img.save(os.path.join(OUT, name + ".png"), optimize=True)


# --- menu glyphs (60 x 60): the shape lives in y 8..40, the caption sits below -------------------

G_STROKE = 3.2


def glyph_open():
    c = Canvas(60, 60)
    w = WHITE
    # folder back with tab, and the open front flap
    c.line([(16, 38), (16, 13), (24, 13), (27, 16), (42, 16), (42, 22)], G_STROKE, w)
    c.poly([(16, 38), (21, 23), (47, 23), (42, 38)], None, w, G_STROKE)
    return c.result()


def glyph_save():
    c = Canvas(60, 60)
    w = WHITE
    # an arrow going down into a tray
    c.line([(30, 9), (30, 29)], G_STROKE, w)
    c.line([(22.5, 21.5), (30, 29), (37.5, 21.5)], G_STROKE, w)
    c.line([(15, 29), (15, 38), (45, 38), (45, 29)], G_STROKE, w)
    return c.result()


def glyph_stop():
    c = Canvas(60, 60)
    c.ellipse((13, 7, 47, 41), outline=WHITE, width=G_STROKE)
    c.rrect((23.5, 17.5, 36.5, 30.5), 1.5, fill=WHITE)
    return c.result()


def glyph_key():
    c = Canvas(60, 60)
    w = WHITE
    # a key cap seen from the front, with a small lightning mark for "trigger"
    c.rrect((13, 9, 47, 40), 5, outline=w, width=G_STROKE)
    c.line([(18, 34.5), (42, 34.5)], 2.0, w)
    c.poly([(32.5, 13), (24.5, 23.5), (29.5, 23.5), (27, 31), (35.5, 20), (30.5, 20)], w)
    return c.result()


def glyph_setup():
    c = Canvas(60, 60)
    w = WHITE
    # three sliders
    for y, knob in ((13, 36), (24, 22), (35, 31)):
        c.line([(14, y), (46, y)], 2.4, w)
        c.ellipse((knob - 4.2, y - 4.2, knob + 4.2, y + 4.2), fill=w)
    return c.result()


def glyph_about():
    c = Canvas(60, 60)
    w = WHITE
    c.ellipse((13, 7, 47, 41), outline=w, width=G_STROKE)
    c.ellipse((28, 13.5, 32, 17.5), fill=w)
    c.line([(30, 22), (30, 34)], G_STROKE + 0.4, w)
    return c.result()


def check(size):
    c = Canvas(size, size)
    f = size / 60.0
    c.line([(19 * f, 24 * f), (27 * f, 32 * f), (42 * f, 14 * f)], 5.0 * f, WHITE)
    return c.result()


# --- tile pictures (22 x 22) ---------------------------------------------------------------------

def with_rim(img, dark=False):
    """A thin rim around the shape, so it reads on any tile colour: light around dark shapes, dark
    around coloured ones."""
    alpha = img.getchannel("A")
    rim = alpha.filter(ImageFilter.MaxFilter(3)).point(lambda a: a * (120 if dark else 150) // 255)
    base = Image.new("RGBA", img.size, (0x18, 0x18, 0x18, 0) if dark else (255, 255, 255, 0))
    base.putalpha(rim)
    return Image.alpha_composite(base, img)


def plate(colour):
    """The "on" pictures: a lit button, the shape in white on a plate of the state's colour."""
    c = Canvas(22, 22)
    c.rrect((1.5, 1.5, 20.5, 20.5), 4, fill=colour + (255,))
    return c


def bt_play():
    c = Canvas(22, 22)
    c.poly([(7, 4.5), (17.5, 11), (7, 17.5)], GREEN + (255,), GREEN + (255,), 1.6)
    return with_rim(c.result(), dark=True)


def bt_stop():
    c = Canvas(22, 22)
    c.rrect((5.5, 5.5, 16.5, 16.5), 1.5, fill=RED + (255,))
    return with_rim(c.result(), dark=True)


def bt_repeat(on):
    c = plate(BLUE) if on else Canvas(22, 22)
    col = WHITE + (255,) if on else INK + (255,)
    # two arrows chasing each other round a loop
    c.arc((4.5, 5.5, 17.5, 16.5), 200, 340, 1.8, col)
    c.arc((4.5, 5.5, 17.5, 16.5), 20, 160, 1.8, col)
    c.poly([(14.6, 4.4), (18.4, 8.0), (13.6, 9.2)], col)
    c.poly([(7.4, 17.6), (3.6, 14.0), (8.4, 12.8)], col)
    return with_rim(c.result(), dark=on)


def bt_solo(on):
    c = plate(ORANGE) if on else Canvas(22, 22)
    col = WHITE + (255,) if on else INK + (255,)
    # one voice: a figure with sound arcs
    c.ellipse((5.5, 4.5, 10.5, 9.5), fill=col)
    c.d.pieslice((3 * S, 11 * S, 13 * S, 21 * S), 180, 360, fill=col)
    c.arc((10.5, 4, 17.5, 13), 300, 60, 1.6, col)
    c.arc((12.5, 2.5, 19.5, 14.5), 300, 60, 1.6, col)
    return with_rim(c.result(), dark=on)


def bt_fadeout(on):
    c = plate(BLUE) if on else Canvas(22, 22)
    col = WHITE + (255,) if on else INK + (255,)
    # a level that falls away to nothing
    if on:
        c.poly([(4.5, 5.5), (17.5, 15), (17.5, 16.5), (4.5, 16.5)], col)
    else:
        c.line([(4, 5), (4, 17), (18, 17), (4, 5)], 1.6, col)
    return with_rim(c.result(), dark=on)


def bt_property():
    c = Canvas(22, 22)
    col = INK + (255,)
    for y, knob in ((6, 13.5), (11, 7.5), (16, 11.5)):
        c.line([(4, y), (18, y)], 1.4, col)
        c.ellipse((knob - 2.3, y - 2.3, knob + 2.3, y + 2.3), fill=col)
    return with_rim(c.result())


# --- banners (600 x 64) --------------------------------------------------------------------------

def blend(fg, bg, alpha):
    """fg over an opaque bg at alpha (0..255).  Pillow's shapes replace pixels instead of blending,
    so translucent looks are mixed here to keep the pictures opaque where they should be."""
    return tuple(round(f * alpha / 255 + b * (1 - alpha / 255)) for f, b in zip(fg, bg)) + (255,)


def tile_mark(c, x, y, cell, gap, colours):
    """The program's mark: a 3 x 2 block of small tiles in the menu colours."""
    for i, col in enumerate(colours):
        cx = x + (i % 3) * (cell + gap)
        cy = y + (i // 3) * (cell + gap)
        c.rrect((cx, cy, cx + cell, cy + cell), cell * 0.18, fill=col + (255,))


MARK = [GREEN, RED, BLUE, ORANGE, BLUE, GREEN]


def banner(index):
    accent = [GREEN, BLUE, ORANGE, RED][index]
    lines = [
        ("VORN", "Sixty-four cues, one board."),
        ("Drop it on a tile", "Sound files go straight onto a player."),
        ("Press a key, start a cue", "Every player can have its own trigger key."),
        ("Fade in. Fade out.", "Solo, repeat and play ranges per player."),
    ][index]
    c = Canvas(600, 64, 4)
    c.rrect((0, 0, 600, 64), 0, fill=MENU_GREY + (255,))
    c.d.rectangle((0, 0, 6 * 4, 64 * 4), fill=accent + (255,))
    tile_mark(c, 22, 14, 11, 3, MARK if index == 0 else [accent] * 6)
    big = font("DejaVuSans-Bold.ttf", 22 * 4)
    small = font("DejaVuSans.ttf", 13 * 4)
    c.text((82, 11), lines[0], big, WHITE + (255,))
    c.text((82, 39), lines[1], small, (0xCC, 0xDC, 0xEB, 255))
    # a row of level bars on the right, in the banner's accent colour
    for i, h in enumerate([10, 18, 28, 22, 36, 26, 16, 30, 20, 12]):
        x = 452 + i * 13
        c.rrect((x, 50 - h, x + 8, 50), 2, fill=blend(accent, MENU_GREY, 140 + 11 * i))
    return c.result()


# --- splash (512 x 256, transparent rounded corners) ---------------------------------------------

def splash():
    c = Canvas(512, 256, 4)
    # dark card with a soft vertical gradient
    top, bottom = (0x3A, 0x39, 0x39), (0x22, 0x21, 0x21)
    grad = Image.new("RGBA", (512 * 4, 256 * 4))
    gd = ImageDraw.Draw(grad)
    for y in range(256 * 4):
        t = y / (256 * 4 - 1)
        gd.line([(0, y), (512 * 4, y)], fill=tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,))
    mask = Image.new("L", grad.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, 512 * 4 - 1, 256 * 4 - 1), radius=18 * 4, fill=255)
    c.img.paste(grad, (0, 0), mask)
    # accent band of the four menu colours along the bottom edge
    for i, col in enumerate([GREEN, RED, BLUE, ORANGE]):
        c.d.rectangle((i * 128 * 4, 248 * 4, (i + 1) * 128 * 4, 256 * 4), fill=col + (255,))
    # the band must not reach into the transparent corners
    ac = c.img.getchannel("A")
    c.img.putalpha(Image.composite(ac, Image.new("L", ac.size, 0), mask))
    # mark and word mark
    tile_mark(c, 60, 52, 26, 6, MARK)
    c.text((170, 38), "VORN", font("DejaVuSans-Bold.ttf", 64 * 4), WHITE + (255,))
    c.text((173, 108), "Simple Sound Player", font("DejaVuSans.ttf", 19 * 4), (0xCC, 0xDC, 0xEB, 255))
    # the about window writes the version at (200, 140); keep that area plain
    c.text((60, 196), "MORIVA WORKS", font("DejaVuSans-Bold.ttf", 13 * 4), (0x9A, 0x99, 0x99, 255))
    # a level meter to the right
    for i, h in enumerate([22, 38, 56, 44, 70, 52, 30]):
        x = 380 + i * 16
        colour = [GREEN, GREEN, BLUE, BLUE, ORANGE, ORANGE, RED][i]
        c.rrect((x, 222 - h, x + 10, 222), 3, fill=blend(colour, (0x27, 0x26, 0x26), 230))
    return c.result()


# --- the program's icon (drawn on a 256 x 256 grid; the SVG and every PNG come from this) ---------

ICON_CARD = (8, 8, 248, 248)
ICON_CARD_RADIUS = 44
ICON_TOP, ICON_BOTTOM = (0x3A, 0x39, 0x39), (0x22, 0x21, 0x21)
ICON_BAND_Y = 218  # the band of the four menu colours runs from here to the card's lower edge
ICON_CELL, ICON_GAP, ICON_MARK_X, ICON_MARK_Y = 56, 12, 32, 54
ICON_CELL_RADIUS = 10
ICON_PLAY = [(51, 66), (77, 82), (51, 98)]  # on the first (green) tile
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]


def icon_cells():
    for i, col in enumerate(MARK):
        x = ICON_MARK_X + (i % 3) * (ICON_CELL + ICON_GAP)
        y = ICON_MARK_Y + (i // 3) * (ICON_CELL + ICON_GAP)
        yield (x, y, x + ICON_CELL, y + ICON_CELL), col


def icon_png(size):
    f = size / 256.0
    k = max(4, 1024 // size)  # draw at least 1024 pixels wide, whatever the size
    c = Canvas(size, size, k)
    big = size * k
    grad = Image.new("RGBA", (big, big))
    gd = ImageDraw.Draw(grad)
    y0, y1 = ICON_CARD[1] * f * k, ICON_CARD[3] * f * k
    for y in range(big):
        t = min(1.0, max(0.0, (y - y0) / (y1 - y0)))
        gd.line([(0, y), (big, y)], fill=tuple(round(a + (b - a) * t) for a, b in zip(ICON_TOP, ICON_BOTTOM)) + (255,))
    band = ImageDraw.Draw(grad)
    left, right = ICON_CARD[0] * f * k, ICON_CARD[2] * f * k
    width = (right - left) / 4
    for i, col in enumerate([GREEN, RED, BLUE, ORANGE]):
        band.rectangle((left + i * width, ICON_BAND_Y * f * k, left + (i + 1) * width, big), fill=col + (255,))
    mask = Image.new("L", grad.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle(tuple(v * f * k for v in ICON_CARD), radius=ICON_CARD_RADIUS * f * k,
                                           fill=255)
    c.img.paste(grad, (0, 0), mask)
    for box, col in icon_cells():
        c.rrect(tuple(v * f for v in box), ICON_CELL_RADIUS * f, fill=col + (255,))
    c.poly([(x * f, y * f) for x, y in ICON_PLAY], WHITE + (255,))
    return c.result()


def icon_svg():
    def hexc(col):
        return "#%02x%02x%02x" % col[:3]

    x0, y0, x1, y1 = ICON_CARD
    w = (x1 - x0) / 4
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">',
           '  <defs>',
           '    <linearGradient id="card" x1="0" y1="%d" x2="0" y2="%d" gradientUnits="userSpaceOnUse">' % (y0, y1),
           '      <stop offset="0" stop-color="%s"/>' % hexc(ICON_TOP),
           '      <stop offset="1" stop-color="%s"/>' % hexc(ICON_BOTTOM),
           '    </linearGradient>',
           '    <clipPath id="cardShape">',
           '      <rect x="%d" y="%d" width="%d" height="%d" rx="%d"/>' % (x0, y0, x1 - x0, y1 - y0, ICON_CARD_RADIUS),
           '    </clipPath>',
           '  </defs>',
           '  <rect x="%d" y="%d" width="%d" height="%d" rx="%d" fill="url(#card)"/>'
           % (x0, y0, x1 - x0, y1 - y0, ICON_CARD_RADIUS),
           '  <g clip-path="url(#cardShape)">']
    for i, col in enumerate([GREEN, RED, BLUE, ORANGE]):
        out.append('    <rect x="%g" y="%d" width="%g" height="%d" fill="%s"/>'
                   % (x0 + i * w, ICON_BAND_Y, w, y1 - ICON_BAND_Y, hexc(col)))
    out.append('  </g>')
    for (bx0, by0, bx1, by1), col in icon_cells():
        out.append('  <rect x="%d" y="%d" width="%d" height="%d" rx="%d" fill="%s"/>'
                   % (bx0, by0, bx1 - bx0, by1 - by0, ICON_CELL_RADIUS, hexc(col)))
    out.append('  <polygon points="%s" fill="#ffffff"/>' % " ".join("%d,%d" % p for p in ICON_PLAY))
    out.append('</svg>')
    return "\n".join(out) + "\n"


def save_icons():
    scalable = os.path.join(ICONS, "scalable", "apps")
    os.makedirs(scalable, exist_ok=True)
    with open(os.path.join(scalable, APP_ID + ".svg"), "w", encoding="utf-8") as f:
        f.write(icon_svg())
    for size in ICON_SIZES:
        folder = os.path.join(ICONS, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        icon_png(size).save(os.path.join(folder, APP_ID + ".png"), optimize=True)


def main():
    os.makedirs(OUT, exist_ok=True)
    save(glyph_open(), "GL_OPEN")
    save(glyph_save(), "GL_SAVE")
    save(glyph_stop(), "GL_STOP")
    save(glyph_key(), "GL_KEY")
    save(glyph_setup(), "GL_SETUP")
    save(glyph_about(), "GL_ABOUT")
    save(check(60), "FBCHECKEDS")
    save(check(90), "FBCHECKEDL")
    save(bt_play(), "BT_PLAY")
    save(bt_stop(), "BT_STOP")
    save(bt_repeat(False), "BT_REPEAT0")
    save(bt_repeat(True), "BT_REPEAT1")
    save(bt_solo(False), "BT_SOLO0")
    save(bt_solo(True), "BT_SOLO1")
    save(bt_fadeout(False), "BT_FADEOUT0")
    save(bt_fadeout(True), "BT_FADEOUT1")
    save(bt_property(), "BT_PROPERTY")
    for i in range(4):
        save(banner(i), "BANNER%d" % i)
    save(splash(), "SPLASH")
    save(icon_png(256), "APPICON")
    save_icons()


if __name__ == "__main__":
    main()
