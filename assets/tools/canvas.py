"""A 256-colour canvas to draw the game's pictures on, the palette they share,
and the PCX writer that stores them (version 5, 8 bits per pixel, one plane,
run-length encoded, the palette at the end)."""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FONTS = os.path.join(HERE, '..', 'fonts')

# Palette layout. 0-15 are the PC's text colours, so that a colour number in a
# text command means the same on every picture.
PC = [
    (0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170), (170, 0, 0), (170, 0, 170), (170, 85, 0), (170, 170, 170),
    (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255), (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255),
]
LIST_DIM = 16        # the list colour of an empty lobby
NAVY = 96            # 96..127 night-blue ramp of the backgrounds, dark to light
FELT = 32            # 32..63 board greens
BRASS = 64           # 64..95 frame metal
INK = 128            # 128..159 black disc, dark to light
PEARL = 160          # 160..191 white disc, dark to light
EMBER = 192          # 192..223 warm accents
DUSK = 224           # 224..255 title sky


def _ramp(a, b, n):
    return [tuple(round(a[k] + (b[k] - a[k]) * t / (n - 1)) for k in range(3)) for t in range(n)]


def palette():
    p = list(PC)
    p.append((150, 160, 190))                          # 16 dim list text
    p += _ramp((14, 18, 40), (60, 70, 120), 15)        # 17..31 panel blues
    p += _ramp((6, 48, 22), (60, 150, 80), 32)         # 32..63 felt
    p += _ramp((60, 40, 10), (250, 215, 120), 32)      # 64..95 brass
    p += _ramp((2, 4, 18), (40, 60, 130), 32)          # 96..127 navy
    p += _ramp((8, 8, 12), (110, 110, 125), 32)        # 128..159 ink
    p += _ramp((150, 150, 140), (255, 255, 250), 32)   # 160..191 pearl
    p += _ramp((120, 20, 0), (255, 200, 60), 32)       # 192..223 ember
    p += _ramp((20, 0, 50), (250, 120, 90), 32)        # 224..255 dusk
    assert len(p) == 256
    return p


def load_font(name):
    data = open(os.path.join(FONTS, name), 'rb').read()
    return data, len(data) // 256


class Canvas:
    def __init__(self, width, height, fill=0):
        self.width, self.height = width, height
        self.px = bytearray([fill]) * (width * height)

    def put(self, x, y, c):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.px[y * self.width + x] = c

    def rect(self, x1, y1, x2, y2, c):
        """Fills x1..x2, y1..y2, both ends included."""
        x1, x2 = max(0, x1), min(self.width - 1, x2)
        for y in range(max(0, y1), min(self.height - 1, y2) + 1):
            row = y * self.width
            self.px[row + x1: row + x2 + 1] = bytes([c]) * (x2 - x1 + 1)

    def vgradient(self, x1, y1, x2, y2, base, count):
        for y in range(y1, y2 + 1):
            self.rect(x1, y, x2, y, base + (y - y1) * (count - 1) // max(1, y2 - y1))

    def frame(self, x1, y1, x2, y2, light, dark):
        self.rect(x1, y1, x2, y1, light)
        self.rect(x1, y1, x1, y2, light)
        self.rect(x1, y2, x2, y2, dark)
        self.rect(x2, y1, x2, y2, dark)

    def panel(self, x1, y1, x2, y2, inside=18):
        """A sunken panel in a brass rim."""
        self.rect(x1 - 3, y1 - 3, x2 + 3, y2 + 3, BRASS + 10)
        self.frame(x1 - 3, y1 - 3, x2 + 3, y2 + 3, BRASS + 28, BRASS + 2)
        self.frame(x1 - 1, y1 - 1, x2 + 1, y2 + 1, BRASS + 2, BRASS + 26)
        self.rect(x1, y1, x2, y2, inside)

    def disc(self, cx, cy, r, base, shades=32, edge=None):
        """A shaded disc lit from the upper left."""
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                d = math.hypot(dx, dy)
                if d > r:
                    continue
                if edge is not None and d > r - 1.2:
                    self.put(x, y, edge)
                    continue
                light = 1 - math.hypot(dx + r * 0.35, dy + r * 0.35) / (r * 1.6)
                self.put(x, y, base + max(0, min(shades - 1, int(light * shades))))

    def text(self, x, y, s, c, font='Flori.FNT', scale=1, shadow=None, narrow=False):
        """Text with its lower left corner at x, y (the bottom row is y - 1). Narrow text
        advances by 6."""
        data, h = load_font(font)
        top = y - h * scale
        if shadow is not None:
            self.text(x + scale, y + scale, s, shadow, font, scale, narrow=narrow)
        # Narrow text folds a glyph's two middle columns into one and drops the last.
        pitch, where = (6, (0, 1, 2, 2, 3, 4, 5, None)) if narrow else (8, tuple(range(8)))
        for k, ch in enumerate(s.encode('cp437')):
            glyph = data[ch * h:(ch + 1) * h]
            for row in range(h):
                bits = glyph[row]
                for col in range(8):
                    if bits & (0x80 >> col) and where[col] is not None:
                        gx, gy = x + (k * pitch + where[col]) * scale, top + row * scale
                        self.rect(gx, gy, gx + scale - 1, gy + scale - 1, c)

    def paste(self, other, x, y, transparent=None):
        for row in range(other.height):
            for col in range(other.width):
                c = other.px[row * other.width + col]
                if c != transparent:
                    self.put(x + col, y + row, c)


def pcx(canvas, pal):
    """The canvas as a PCX file: 8 bits, one plane, run-length encoded, palette at the end."""
    w, h = canvas.width, canvas.height
    line = w + (w & 1)
    head = bytearray(128)
    head[0:4] = bytes([10, 5, 1, 8])
    for k, v in enumerate((0, 0, w - 1, h - 1, 72, 72)):
        head[4 + 2 * k: 6 + 2 * k] = v.to_bytes(2, 'little')
    head[65] = 1
    head[66:68] = line.to_bytes(2, 'little')
    head[68:70] = (1).to_bytes(2, 'little')
    out = bytearray(head)
    for y in range(h):
        row = canvas.px[y * w:(y + 1) * w] + (b'\0' if w & 1 else b'')
        k = 0
        while k < line:
            c = row[k]
            n = 1
            while k + n < line and n < 63 and row[k + n] == c:
                n += 1
            if n > 1 or c >= 0xC0:
                out += bytes([0xC0 | n, c])
            else:
                out.append(c)
            k += n
    out.append(12)
    for rgb in pal:
        out += bytes(rgb)
    return bytes(out)
