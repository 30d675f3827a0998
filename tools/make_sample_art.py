#!/usr/bin/env python3
"""Generates GlyphBox's bundled configuration and sample screen files (CP437, ANSI).

Run from anywhere: writes into share/glyphbox/ beside this script's parent folder.
Every picture is drawn here from code, so the files can be regenerated at will.
"""
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(os.path.dirname(HERE), "share", "glyphbox")

PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]  # PC colour order to ANSI colour order
ESC = b"\x1b"
CTRL_Z = b"\x1a"

SHADE = [0xB0, 0xB1, 0xB2, 0xDB]  # light, medium, dark shade, full block
FULL, UPPER, LOWER = 0xDB, 0xDF, 0xDC


def sgr(fg, bg, blink=False):
    parts = ["0"]
    if fg >= 8:
        parts.append("1")
    if blink:
        parts.append("5")
    parts.append("3%d" % PC_TO_ANSI[fg & 7])
    parts.append("4%d" % PC_TO_ANSI[bg & 7])
    return ESC + b"[" + ";".join(parts).encode() + b"m"


class Canvas:
    """A grid of cells (character, foreground, background, blink) rendered as ANSI."""

    def __init__(self, width, height):
        self.w, self.h = width, height
        self.cells = [[(0x20, 7, 0, False) for _ in range(width)] for _ in range(height)]

    def put(self, x, y, ch, fg=7, bg=0, blink=False):
        if 0 <= x < self.w and 0 <= y < self.h:
            if isinstance(ch, str):
                ch = ch.encode("cp437")[0]
            self.cells[y][x] = (ch, fg, bg, blink)

    def text(self, x, y, s, fg=7, bg=0, blink=False):
        for i, c in enumerate(s.encode("cp437")):
            self.put(x + i, y, c, fg, bg, blink)

    def render(self):
        out = bytearray()
        attr = None
        for row in self.cells:
            end = len(row)
            while end > 0 and row[end - 1][0] == 0x20 and row[end - 1][2] == 0:
                end -= 1
            for ch, fg, bg, blink in row[:end]:
                a = (fg, bg, blink)
                if a != attr:
                    out += sgr(*a)
                    attr = a
                out.append(ch)
            if attr is not None and attr[1] != 0:
                out += sgr(7, 0)
                attr = (7, 0, False)
            out += b"\r\n"
        out += ESC + b"[0m"
        return bytes(out)


def save(name, data, ctrl_z=True):
    path = os.path.join(OUT, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data + (CTRL_Z if ctrl_z else b""))


# A 5x7 block font for the letters the pictures need.
FONT = {
    "G": [" ### ", "#    ", "#    ", "# ###", "#   #", "#   #", " ### "],
    "L": ["#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"],
    "Y": ["#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "],
    "P": ["#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "],
    "H": ["#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "B": ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    "O": [" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "X": ["#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"],
}


def big_word(c, word, x0, y0, colours, shadow=8):
    x = x0
    for letter in word:
        rows = FONT[letter]
        for dy, line in enumerate(rows):
            for dx, px in enumerate(line):
                if px == "#":
                    c.put(x + dx + 1, y0 + dy + 1, SHADE[0], shadow, 0)
        for dy, line in enumerate(rows):
            for dx, px in enumerate(line):
                if px == "#":
                    c.put(x + dx, y0 + dy, FULL, colours[dy % len(colours)], 0)
        x += 6


def demo():
    c = Canvas(79, 21)
    # Gradient bands above and below the name.
    band = [(1, 0), (9, 1), (11, 1), (15, 3)]
    for x in range(79):
        level = int(3.99 * (0.5 + 0.5 * math.sin(x / 6.0)))
        fg, bg = band[level]
        c.put(x, 0, SHADE[level], fg, bg)
        c.put(x, 20, SHADE[3 - level], fg, bg)
    big_word(c, "GLYPHBOX", 16, 3, [12, 12, 14, 14, 10, 11, 9])
    c.text(20, 12, "an art viewer door for the HARBOR bulletin board", 7)
    c.text(26, 14, "\xb4 eight slots \xb3 any key returns \xc3".replace("\xb4", "\u2524").replace("\xb3", "\u2502").replace("\xc3", "\u251c"), 3)
    for i, ch in enumerate("\u2591\u2592\u2593\u2588\u2593\u2592\u2591"):
        c.text(36 + i, 16, ch, 5)
    c.text(24, 18, "sample art drawn by the GlyphBox developers", 8)
    return c.render()


def blocks():
    """A harbour at dusk: sky gradient, moon, lighthouse, water with reflections."""
    rnd = random.Random(1994)
    w, h = 79, 21
    c = Canvas(w, h)
    sky = [(0x20, 0, 0), (0xB0, 1, 0), (0xB1, 1, 0), (0xB2, 1, 0), (0xB0, 5, 1), (0xB1, 5, 1),
           (0xB2, 5, 1), (0xB0, 13, 5), (0xB1, 12, 5), (0xB2, 12, 5), (0xB0, 14, 4), (0xB1, 14, 4)]
    horizon = 13
    for y in range(horizon):
        for x in range(w):
            level = (y + 0.45 * math.sin(x / 4.0 + y)) * len(sky) / horizon
            ch, fg, bg = sky[max(0, min(len(sky) - 1, int(level)))]
            c.put(x, y, ch, fg, bg)
    for _ in range(28):
        x, y = rnd.randrange(w), rnd.randrange(5)
        c.put(x, y, rnd.choice([0xFA, 0xF9, 0x2A]), rnd.choice([15, 7, 11]), 0)
    # Moon.
    mx, my, r = 60, 4, 3.2
    for y in range(horizon):
        for x in range(w):
            d = math.hypot((x - mx) / 2.0, y - my)
            if d < r - 0.8:
                c.put(x, y, FULL, 14, 0)
            elif d < r:
                c.put(x, y, SHADE[2], 14, 0)
    # Lighthouse on a rock.
    lx = 14
    for y in range(4, horizon):
        wdt = 1 + (y - 4) // 4
        for x in range(lx - wdt, lx + wdt + 1):
            stripe = 12 if (y // 2) % 2 else 15
            c.put(x, y, FULL, stripe, 0)
    c.put(lx, 3, FULL, 14, 0, True)
    c.put(lx - 1, 3, UPPER, 6, 0)
    c.put(lx + 1, 3, UPPER, 6, 0)
    for i in range(1, 9):
        c.put(lx + 1 + i, 3, SHADE[max(0, 2 - i // 3)], 14, 4 if i < 5 else 5)
    for x in range(4, 26):
        top = horizon - 1 - max(0, 3 - abs(x - lx) // 3)
        for y in range(top, horizon):
            c.put(x, y, SHADE[2] if y > top else LOWER, 8, 0)
    # Water with a broken moon reflection.
    for y in range(horizon, h):
        for x in range(w):
            wave = math.sin(x / 3.0 + y * 1.7)
            ch = SHADE[1] if wave > 0.6 else SHADE[0] if wave > -0.2 else 0x20
            fg, bg = (9, 1) if y < horizon + 4 else (1, 0)
            if abs(x - mx) < 5 - (y - horizon) // 2 and rnd.random() < 0.6:
                ch, fg = rnd.choice([0xC4, 0xCD, 0x2D]), 14
            c.put(x, y, ch, fg, bg)
    c.text(2, h - 1, " harbour at dusk ", 0, 3)
    return c.render()


def gradient():
    c = Canvas(79, 21)
    c.text(2, 0, "Shades \u2591\u2592\u2593\u2588 over every foreground and background", 15)
    ramp = [(0x20, 0)] + [(s, 0) for s in SHADE]
    for fg in range(16):
        y = 2 + fg
        c.text(2, y, "%2d" % fg, 7)
        x = 6
        for bg in range(8):
            for s in SHADE[:3]:
                c.put(x, y, s, fg, bg)
                x += 1
            c.put(x, y, FULL, fg, bg)
            x += 1
            c.put(x, y, 0x20, 7, bg)
            x += 1
        # A smooth ramp from black to the colour and back.
        for i, (ch, _) in enumerate(ramp + ramp[::-1]):
            c.put(48 + i, y, ch, fg, 0)
        for i in range(12):
            c.put(62 + i, y, SHADE[(i // 3) % 4], fg, 8 - 1 - (i * 7 // 12))
    c.text(2, 19, "columns: background 0..7, each as \u2591\u2592\u2593\u2588 then a space", 8)
    c.text(2, 20, "blink:", 7)
    for i, fg in enumerate([9, 10, 11, 12, 13, 14, 15]):
        c.put(10 + i * 2, 20, FULL, fg, 0, True)
    return c.render()


def chart():
    """All 256 codes of code page 437; control codes are shown as a centred dot."""
    out = bytearray()
    out += sgr(15, 1) + b" Code page 437 " + sgr(7, 0) + b"  row = high digit, column = low digit\r\n"
    out += sgr(11, 0) + b"     " + b" ".join(b"%X" % i for i in range(16)) + b"\r\n"
    unsafe = set(range(32)) | {127}
    for hi in range(16):
        out += sgr(11, 0) + b"  %X  " % hi
        for lo in range(16):
            code = hi * 16 + lo
            if code in unsafe:
                out += sgr(8, 0) + b"\xfa"
            else:
                out += sgr(14 if code >= 128 else 7, 0) + bytes([code])
            out += b" "
        out += b"\r\n"
    out += sgr(8, 0) + b"\r\n  codes 00..1F and 7F are control codes and are shown as \xfa\r\n"
    out += b"  code FF is the last glyph of row F: a blank\r\n" + ESC + b"[0m"
    return bytes(out)


def long_scroll():
    """A tall picture: a waterfall from a cliff into a pool, 48 lines with line numbers."""
    rnd = random.Random(7)
    h, w = 48, 79
    c = Canvas(w, h)
    for y in range(h):
        c.text(0, y, "%02d" % (y + 1), 8)
        cliff = 20 + int(6 * math.sin(y / 5.0))
        for x in range(4, cliff):
            c.put(x, y, SHADE[2 if (x + y) % 5 else 1], 6, 0)
        fall_w = 8 + y // 8
        for x in range(cliff, cliff + fall_w):
            ch = SHADE[rnd.choice([0, 1, 1, 2])]
            c.put(x, y, ch, rnd.choice([15, 11, 11, 9]), 1 if y > 36 else 0)
        for x in range(cliff + fall_w, w - 4):
            if y > 36:
                c.put(x, y, SHADE[0] if (x + y) % 3 else 0x7E, 9, 1)
            elif rnd.random() < 0.04:
                c.put(x, y, 0x06 if rnd.random() < 0.5 else 0x05, 2, 0)
    c.text(56, 2, "a tall scroll", 10)
    c.text(56, 3, "48 lines", 2)
    c.text(56, 45, "the end", 10)
    return c.render()


def plain_asc():
    lines = [
        "",
        "   +-----------------------------------------------------------+",
        "   |  This slot shows PLAIN.ASC: text only, no colour codes.   |",
        "   +-----------------------------------------------------------+",
        "",
        "                     |",
        "                    /|\\",
        "                   / | \\",
        "                  /  |  \\",
        "                 /   |   \\",
        "                /____|____\\",
        "          _________|________________",
        "          \\                        /",
        "   ~~~~~~~~\\______________________/~~~~~~~~~~~~~~~~~~~~~~~~~",
        "     ~~~        ~~~~        ~~~          ~~~~       ~~~",
        "",
        "   The viewer asked for PLAIN; there is no PLAIN.ANS, so the",
        "   screen file display picked PLAIN.ASC.",
    ]
    return ("\r\n".join(lines) + "\r\n").encode("cp437")


def logo():
    c = Canvas(60, 11)
    top = "\u2554" + "\u2550" * 40 + "\u2557"
    mid = "\u2551" + " " * 40 + "\u2551"
    bot = "\u255a" + "\u2550" * 40 + "\u255d"
    c.text(8, 1, top, 13)
    for y in range(2, 8):
        c.text(8, y, mid, 13)
    c.text(8, 8, bot, 13)
    c.text(14, 3, "\u2580\u2584 G l y p h B o x \u2584\u2580", 15)
    c.text(13, 5, "this file is ART\\LOGO.ANS", 11)
    c.text(13, 6, "a slot may name a subdirectory", 3)
    for x in range(9, 48):
        c.put(x, 9, SHADE[(x // 2) % 3], 5, 0)
    return c.render()


def stars():
    """A night sky placed with absolute cursor moves, some stars blinking."""
    rnd = random.Random(42)
    out = bytearray(sgr(7, 0))
    for _ in range(70):
        row, col = rnd.randrange(1, 20), rnd.randrange(1, 79)
        ch = rnd.choice([0xFA, 0xF9, 0x2A, 0x0F, 0x2B])
        out += ESC + b"[%d;%dH" % (row, col)
        out += sgr(rnd.choice([15, 7, 11, 14]), 0, rnd.random() < 0.2) + bytes([ch])
    # A crescent moon drawn with relative moves.
    out += ESC + b"[4;60H" + sgr(14, 0)
    for line in ["  \xdc\xdb\xdb", " \xdb\xdb", " \xdb\xdb", "  \xdf\xdb\xdb"]:
        out += line.encode("latin-1") + ESC + b"[1B" + ESC + b"[%dD" % len(line)
    out += ESC + b"[20;1H" + sgr(8, 0) + b"  stars placed with ESC[row;colH, the moon with cursor steps"
    out += ESC + b"[0m\r\n"
    return bytes(out)


def frames():
    c = Canvas(79, 20)
    styles = [
        ("\u250c\u2500\u2510\u2502\u2514\u2518", 11, "single"),
        ("\u2554\u2550\u2557\u2551\u255a\u255d", 13, "double"),
        ("\u2552\u2550\u2555\u2502\u2558\u255b", 10, "mixed"),
        ("\u2553\u2500\u2556\u2551\u2559\u255c", 14, "mixed"),
    ]
    for i, (chars, fg, name) in enumerate(styles):
        x0, y0 = 3 + i * 19, 2
        tl, hz, tr, vt, bl, br = chars
        for k in range(4):
            x, y, wdt, hgt = x0 + k, y0 + k, 16 - 2 * k, 12 - 2 * k
            col = [fg, fg - 8 if fg >= 8 else fg, 7, 8][k]
            c.text(x, y, tl + hz * (wdt - 2) + tr, col)
            for yy in range(y + 1, y + hgt - 1):
                c.text(x, yy, vt, col)
                c.text(x + wdt - 1, yy, vt, col)
            c.text(x, y + hgt - 1, bl + hz * (wdt - 2) + br, col)
        c.text(x0 + 5, y0 + 13, name, fg)
    c.text(3, 18, "box-drawing characters of code page 437, four nested frames each", 8)
    return c.render()


CONFIG = [
    "GlyphBox sample configuration - lines 1 and 2 are not read by the viewer.",
    "Then two lines per slot: the screen file, then its caption (colour codes allowed).",
    "BLOCKS",
    "@X0EHarbour at dusk@X03 - block art",
    "GRADIENT",
    "@X0BShades@X03: \u2591\u2592\u2593\u2588 in sixteen colours",
    "CHART",
    "Code page 437: all 256 codes",
    "LONG",
    "@X0AA tall scroll@X03, longer than one screen",
    "PLAIN",
    "Plain text from PLAIN.ASC",
    "ART\\LOGO",
    "@X0DLogo@X03 from the ART subdirectory",
    "STARS",
    "@X09Night sky@X03 placed with cursor moves",
    "FRAMES",
    "Frames in single and double lines",
]


def main():
    save("DEMO.ANS", demo())
    save("BLOCKS.ANS", blocks())
    save("GRADIENT.ANS", gradient())
    save("CHART.ANS", chart())
    save("LONG.ANS", long_scroll())
    save("PLAIN.ASC", plain_asc())
    save(os.path.join("art", "LOGO.ANS"), logo())
    save("STARS.ANS", stars())
    save("FRAMES.ANS", frames())
    save("GLYPHBOX.CFG", ("\r\n".join(CONFIG) + "\r\n").encode("cp437"), ctrl_z=False)


if __name__ == "__main__":
    main()
