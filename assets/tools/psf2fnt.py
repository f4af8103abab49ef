#!/usr/bin/env python3
"""Converts a Linux console font (PSF 1 or 2, with its Unicode table) into a raw
256-glyph font in the PC's character order (code page 437): 8 pixels wide, one
byte per row, the leftmost pixel in the high bit, glyph after glyph.

    psf2fnt.py OUT.FNT FONT.psf.gz [MORE.psf.gz ...]

A character the first font lacks is taken from the next one that has it; the
block elements, if none has them, are drawn by rule.

Used once to make the fonts in assets/fonts/ from Debian's console-setup-linux;
the build uses the results, not this script."""
import gzip
import struct
import sys

# What each byte of code page 437 looks like, as Unicode.
LOW = ' ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼'
CP437 = [LOW[b] if b < 32 else ('⌂' if b == 127 else bytes([b]).decode('cp437')) for b in range(256)]
CP437[0] = '\u0000'
CP437[255] = '\u00a0'
# Stand-ins where a console font lacks the exact character.
FALLBACK = {'\u0000': ' ', '\u00a0': ' ', '₧': 'P', '⌐': '¬', '⌠': '∫', '⌡': '∫', '∙': '·', 'ⁿ': 'n',
            '►': '▶', '◄': '◀'}


def ruled(ch, height):
    """The block elements, which are plain geometry."""
    half = height // 2
    rows = {
        '█': [0xFF] * height,
        '▀': [0xFF] * half + [0] * (height - half),
        '▄': [0] * half + [0xFF] * (height - half),
        '▌': [0xF0] * height,
        '▐': [0x0F] * height,
        '░': [0x88 if r % 4 == 0 else 0x22 if r % 4 == 2 else 0 for r in range(height)],
        '▒': [0xAA if r % 2 == 0 else 0x55 for r in range(height)],
        '▓': [0xDD if r % 2 == 0 else 0x77 for r in range(height)],
    }.get(ch)
    return bytes(rows) if rows else None


def read_psf(data):
    if data[:2] == b'\x36\x04':
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        width, size, offset = 8, height, 4
        glyphs = [data[offset + k * size: offset + (k + 1) * size] for k in range(count)]
        table = {}
        if mode & 2:
            pos = offset + count * size
            for k in range(count):
                while True:
                    (u,) = struct.unpack_from('<H', data, pos)
                    pos += 2
                    if u == 0xFFFF:
                        break
                    if u != 0xFFFE:
                        table.setdefault(chr(u), k)
        return width, height, glyphs, table
    magic, version, hsize, flags, count, size, height, width = struct.unpack_from('<8I', data)
    if magic != 0x864AB572:
        raise SystemExit('not a PSF font')
    glyphs = [data[hsize + k * size: hsize + (k + 1) * size] for k in range(count)]
    table = {}
    if flags & 1:
        pos = hsize + count * size
        k = 0
        while k < count and pos < len(data):
            end = data.index(b'\xff', pos)
            entry = data[pos:end]
            pos = end + 1
            text = entry.split(b'\xfe')[0].decode('utf-8', 'replace')
            for ch in text:
                table.setdefault(ch, k)
            k += 1
    return width, height, glyphs, table


def main():
    out, sources = sys.argv[1], sys.argv[2:]
    fonts = [read_psf(gzip.open(src).read()) for src in sources]
    height = fonts[0][1]
    if any(f[0] != 8 or f[1] != height for f in fonts):
        raise SystemExit('fonts must all be 8 pixels wide and of one height')
    result = bytearray()
    missing = []

    def find(ch):
        for _, _, glyphs, table in fonts:
            if ch in table:
                return glyphs[table[ch]][:height]
        return None

    for b in range(256):
        ch = CP437[b]
        glyph = find(ch) or ruled(ch, height)
        if glyph is None:
            glyph = find(FALLBACK.get(ch, '?')) or find('?')
            if ch not in FALLBACK:
                missing.append(ch)
        result += glyph
    open(out, 'wb').write(result)
    print(f'{out}: 8x{height}, {len(result)} bytes; stand-ins for {"".join(missing) or "none"}')


if __name__ == '__main__':
    main()
