#!/usr/bin/env python3
"""Builds the game directory a new install starts from: the eight resource
files the door checks with the caller's terminal, the text screens, the help
and the bulletin header, beside the sample setup files.

    make_game.py OUTDIR

Every run gives the same bytes and the same DOS date and time on every file
(STAMP), so a rebuild never makes a caller's terminal fetch the files again.
Containers are ZIP archives with stored entries: no compressor version can
change their bytes, and the door deflates them anyway when it sends them."""
import io
import os
import shutil
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import art  # noqa: E402
import s3m  # noqa: E402
import screens  # noqa: E402
from canvas import palette, pcx  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = os.path.dirname(HERE)

# The one date and time every generated file carries (local time, as DOS keeps it).
STAMP = (2026, 12, 1, 12, 0, 0)


def container(entries):
    """A ZIP of stored entries, in the given order, each stamped STAMP."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=STAMP)
            info.create_system = 0
            info.external_attr = 0x20  # the DOS archive bit
            z.writestr(info, data)
    return out.getvalue()


def script(lines):
    """An effects file: one terminal command a line, CR LF, ';' starts a comment."""
    return ('\r\n'.join(lines) + '\r\n').encode('ascii')


def flc(frames, pal, ms_per_frame=90):
    """An FLC animation: a 256-colour palette chunk in the first frame, every frame
    byte-run coded whole (BRUN), and the ring frame that leads back to the first."""
    w, h = frames[0].width, frames[0].height

    def brun(canvas):
        out = bytearray()
        for y in range(h):
            row = canvas.px[y * w:(y + 1) * w]
            body = bytearray()
            packets = 0
            k = 0
            while k < w:
                n = 1
                while k + n < w and n < 127 and row[k + n] == row[k]:
                    n += 1
                if n >= 3:
                    body += bytes([n, row[k]])
                    k += n
                else:
                    start = k
                    while k < w and k - start < 127 and not (k + 2 < w and row[k] == row[k + 1] == row[k + 2]):
                        k += 1
                    body += bytes([(256 - (k - start)) & 0xFF]) + row[start:k]
                packets += 1
            out += bytes([min(packets, 255)]) + body
        return out

    def chunk(kind, data):
        if len(data) % 2:
            data = data + b'\0'
        return (len(data) + 6).to_bytes(4, 'little') + kind.to_bytes(2, 'little') + data

    def frame(chunks):
        body = b''.join(chunks)
        return (len(body) + 16).to_bytes(4, 'little') + (0xF1FA).to_bytes(2, 'little') + len(chunks).to_bytes(2, 'little') + bytes(8) + body

    colours = (1).to_bytes(2, 'little') + bytes([0, 0]) + b''.join(bytes(rgb) for rgb in pal)
    body = bytearray()
    first_at = 128
    second_at = None
    for k, f in enumerate(frames + [frames[0]]):
        if k == 1:
            second_at = 128 + len(body)
        chunks = ([chunk(4, colours)] if k == 0 else []) + [chunk(15, brun(f))]
        body += frame(chunks)
    head = bytearray(128)
    head[0:4] = (128 + len(body)).to_bytes(4, 'little')
    head[4:6] = (0xAF12).to_bytes(2, 'little')
    head[6:8] = len(frames).to_bytes(2, 'little')
    head[8:10] = w.to_bytes(2, 'little')
    head[10:12] = h.to_bytes(2, 'little')
    head[12:14] = (8).to_bytes(2, 'little')
    head[14:16] = (3).to_bytes(2, 'little')
    head[16:20] = ms_per_frame.to_bytes(4, 'little')
    head[80:84] = first_at.to_bytes(4, 'little')
    head[84:88] = second_at.to_bytes(4, 'little')
    return bytes(head) + bytes(body)


def palette_file(pal):
    return b''.join(bytes(rgb) for rgb in pal)


def build():
    """Every generated file, by name."""
    pal = palette()
    pictures = {
        'TITLE.PCX': art.title(),
        'MAIN.PCX': art.lobby(),
        'MAIN1.PCX': art.board(),
        'WINDOW.PCX': art.dialog(),
    }
    fonts = {name: open(os.path.join(ASSETS, 'fonts', name), 'rb').read() for name in ('o8x8.fnt', 'Flori.FNT')}
    files = {}
    files['FLIPOv1.S3M'] = s3m.lobby_theme()
    files['FLIPO1v1.S3M'] = s3m.game_theme()
    files['o8x8.fnt'] = fonts['o8x8.fnt']
    files['FLIPOv1.FLC'] = flc(art.flip_frames(), pal)
    files['FLIPOv1.THE'] = container([
        ('THEME.TXT', script(['; the FLIPO theme: its fonts and palettes are in here,', '; its sprites in the bank below', 'BANK=FLIPOv1.bit'])),
        ('Flori.FNT', fonts['Flori.FNT']),
        ('FPALOUT.PAL', bytes(768)),
        ('GAMEPAL.PAL', palette_file(pal)),
    ])
    files['FLIPOv1.bit'] = container([(name, pcx(art.chip(name == 'WCHIP.PCX'), pal)) for name in ('BCHIP.PCX', 'WCHIP.PCX')])
    files['FLIPOv1.RES'] = container([(name, pcx(c, pal)) for name, c in pictures.items()])
    files['FLIPOv1.REM'] = container([
        ('MAIN.FX1', script(['; the title', '2bTITLE.PCX', '2CPYBP2WP', '2CPYBP2VP',
                             'FLC,FLIPOv1.FLC,56,290', 'FLC,FLIPOv1.FLC,488,290'])),
        ('MAIN1.FX1', script(['; the lobby', '2bMAIN.PCX', '2CPYBP2WP', '2CPYBP2VP'])),
        ('MAIN2.FX1', script(['; the game board', '2bMAIN1.PCX', '2CPYBP2WP', '2CPYBP2VP'])),
    ])
    files['FLIPO.RAW'] = screens.local_screen()
    files['QTERMREQ.ANS'] = screens.terminal_required()
    files['COMPRESS.ANS'] = screens.compressing()
    files['ZIPERROR.ANS'] = screens.zip_error()
    files['FLIPO.HLP'] = screens.help_text()
    files['SCORE.DAT'] = screens.score_header()
    return files


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    stamp = time.mktime(STAMP + (0, 0, -1))
    # Earlier builds laid out a sample drop file; a game directory must never hold one.
    for name in os.listdir(out):
        if name.upper() in ('DOOR.SYS', 'DOOR32.SYS'):
            os.remove(os.path.join(out, name))
    sample = os.path.join(ASSETS, 'sample')
    for name in sorted(os.listdir(sample)):
        shutil.copyfile(os.path.join(sample, name), os.path.join(out, name))
    for name, data in build().items():
        path = os.path.join(out, name)
        with open(path + '.tmp', 'wb') as f:
            f.write(data)
        os.replace(path + '.tmp', path)
        os.utime(path, (stamp, stamp))


if __name__ == '__main__':
    main()
