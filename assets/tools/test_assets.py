#!/usr/bin/env python3
"""Checks a built game directory:

    test_assets.py GAMEDIR

- the generator makes the same bytes and stamps again (GAMEDIR is compared with a fresh run);
- every generated file, and every entry of its containers, carries the fixed DOS stamp;
- every name a door command uses (the catalogue below, and whatever the door's sources name)
  is found the way the terminal finds it;
- FLIPO.RAW is an 80x25 screen of 4000 bytes with the labels beside the door's fields;
- FLIPO.HLP fits the help window, and the two modules render to audio that is not silence."""
import array
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import wave
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import make_game  # noqa: E402

GAME = None
RESOURCES = ['FLIPOv1.S3M', 'o8x8.fnt', 'FLIPO1v1.S3M', 'FLIPOv1.FLC', 'FLIPOv1.THE', 'FLIPOv1.bit', 'FLIPOv1.RES', 'FLIPOv1.REM']
# What the door's commands name: pictures ("2b"), effects ("*"), sprites ("2sD"), fonts ("f" and
# the windows'), palettes ("2a"), the resource set ("2f") and the theme ("t").
CATALOGUE = {
    'picture': ['MAIN.PCX', 'MAIN1.PCX', 'WINDOW.PCX'],
    'effects': ['MAIN.FX1', 'MAIN1.FX1', 'MAIN2.FX1'],
    'sprite': ['BCHIP', 'WCHIP'],
    'font': ['o8x8.fnt', 'o8x8.FNT', 'Flori.FNT'],
    'palette': ['DEFPAL', 'FPALOUT'],
}
BUILT_IN = {'palette': {'DEFPAL'}, 'font': {'IBMSTD.FNT'}}
SELECTED_SET, THEME = 'FLIPOv1.RE', 'FLIPOv1.THE'


def door_names():
    """Names found in string literals of the door's sources, by kind."""
    found = {k: set() for k in CATALOGUE}
    patterns = [
        ('picture', r'"2b([A-Za-z0-9_]+\.PCX)"'),
        ('effects', r'"\*([A-Za-z0-9_]+\.FX1)"'),
        ('sprite', r',([BW]CHIP)"'),
        ('font', r'"f([A-Za-z0-9_]+\.(?:fnt|FNT))"'),
        ('font', r',([A-Za-z0-9_]+\.FNT)"'),
        ('palette', r'"2a([A-Za-z0-9_]+)"'),
    ]
    for folder in ('game', 'terminal', 'shell', 'screens', 'door'):
        for base, _, files in os.walk(os.path.join(ROOT, folder)):
            for name in files:
                if name.endswith(('.cpp', '.h')):
                    text = read(os.path.join(base, name)).decode('latin-1')
                    for kind, pattern in patterns:
                        found[kind].update(re.findall(pattern, text))
    return found


class Library:
    """The terminal's way of finding a name: the containers of the selected set, the theme, the
    banks the theme lists, then the plain files."""

    def __init__(self, game):
        self.game = game
        self.containers = []
        names = sorted(n for n in os.listdir(game) if n.upper().startswith(SELECTED_SET.upper()))
        for n in names + [THEME]:
            self.add(n)
        with zipfile.ZipFile(os.path.join(game, THEME)) as theme:
            manifest = theme.read('THEME.TXT').decode('ascii')
        for line in manifest.splitlines():
            if line.upper().startswith('BANK='):
                self.add(line[5:].strip())

    def add(self, name):
        with zipfile.ZipFile(os.path.join(self.game, name)) as z:
            self.containers.append({e.filename.upper(): z.read(e) for e in z.infolist()})

    def find(self, name):
        for c in self.containers:
            if name.upper() in c:
                return c[name.upper()]
        for n in os.listdir(self.game):
            if n.upper() == name.upper():
                return read(os.path.join(self.game, n))
        return None


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def stamp_of(path):
    return time.localtime(os.stat(path).st_mtime)[:6]


class GameDirectory(unittest.TestCase):
    def test_a_fresh_run_makes_the_same_bytes_and_stamps(self):
        fresh = tempfile.mkdtemp(prefix='flipo-game-')
        try:
            subprocess.run([sys.executable, os.path.join(HERE, 'make_game.py'), fresh], check=True)
            self.assertEqual(sorted(os.listdir(fresh)), sorted(n for n in os.listdir(GAME) if not n.startswith('.')))
            for name in os.listdir(fresh):
                with self.subTest(name=name):
                    a, b = os.path.join(fresh, name), os.path.join(GAME, name)
                    self.assertEqual(read(a), read(b))
        finally:
            shutil.rmtree(fresh)

    def test_no_drop_file_is_laid_out(self):
        # A BBS that names the wrong file would let every caller in under the sample's name.
        drop_files = [n for n in os.listdir(GAME) if n.upper() in ('DOOR.SYS', 'DOOR32.SYS')]
        self.assertEqual(drop_files, [])

    def test_every_generated_file_and_entry_has_the_fixed_stamp(self):
        generated = set(os.listdir(GAME)) - set(os.listdir(os.path.join(ROOT, 'assets', 'sample')))
        self.assertEqual(generated, set(make_game.build()))
        for name in sorted(generated):
            with self.subTest(name=name):
                path = os.path.join(GAME, name)
                self.assertEqual(stamp_of(path), make_game.STAMP)
                if name.upper().endswith(('.RES', '.REM', '.BIT', '.THE')):
                    with zipfile.ZipFile(path) as z:
                        entries = z.infolist()
                    for e in entries:
                        self.assertEqual(e.date_time, make_game.STAMP, e.filename)
                        self.assertEqual(e.compress_type, zipfile.ZIP_STORED, e.filename)

    def test_every_name_the_door_uses_is_found(self):
        lib = Library(GAME)
        for name in RESOURCES:
            self.assertTrue(os.path.isfile(os.path.join(GAME, name)), name)
        wanted = {k: set(v) for k, v in CATALOGUE.items()}
        for kind, names in door_names().items():
            wanted[kind] |= names
        for kind, names in wanted.items():
            for name in sorted(names):
                if name in BUILT_IN.get(kind, set()):
                    continue
                with self.subTest(kind=kind, name=name):
                    if kind == 'sprite':
                        data = lib.find(name) or lib.find(name + '.PCX')
                    elif kind == 'palette':
                        data = lib.find(name + '.PAL')
                    else:
                        data = lib.find(name)
                    self.assertIsNotNone(data, f'{kind} {name} is in no container and no file')
                    if kind in ('picture', 'sprite'):
                        self.assertEqual(data[:4], bytes([10, 5, 1, 8]))
                        self.assertEqual(data[-769], 12, 'the palette follows the pixels')
                    if kind == 'font':
                        self.assertIn(len(data), (2048, 4096))
                    if kind == 'palette':
                        self.assertEqual(len(data), 768)
        # What the effects files name in their turn.
        for fx in sorted(wanted['effects']):
            for line in lib.find(fx).decode('ascii').splitlines():
                if line.startswith('2b'):
                    self.assertIsNotNone(lib.find(line[2:]), f'{fx} loads {line[2:]}')
                if line.upper().startswith('FLC,'):
                    self.assertIsNotNone(lib.find(line.split(',')[1]), f'{fx} plays {line}')

    def test_the_local_screen_is_80_by_25_with_its_labels_beside_the_fields(self):
        raw = read(os.path.join(GAME, 'FLIPO.RAW'))
        self.assertEqual(len(raw), 4000)

        def text(col, row, n):
            at = ((row - 1) * 80 + col - 1) * 2
            return bytes(raw[at:at + 2 * n:2]).decode('cp437')

        # The door writes these fields; each is blank, and its label ends before it.
        fields = [(43, 2, 30, 'CALLER:'), (40, 5, 11, 'DIRECTION:'), (73, 5, 5, 'PERCENT:'), (36, 6, 12, 'FILE NAME:'),
                  (36, 7, 12, 'FILE SIZE:'), (68, 6, 12, 'BYTES SENT:'), (68, 7, 12, 'BYTES LEFT:'), (37, 9, 12, 'PACKING:'),
                  (50, 9, 27, None), (33, 3, 21, None)]
        for col, row, width, label in fields:
            with self.subTest(col=col, row=row):
                self.assertEqual(text(col, row, width).strip(), '', 'the field is blank')
                if label:
                    line = text(1, row, col - 1).rstrip()
                    self.assertTrue(line.endswith(label), f'{label!r} before column {col}: {line!r}')
        self.assertEqual(text(23, 11, 57).strip() + text(23, 22, 57).strip(), '', 'the chat window is blank')
        self.assertEqual(text(1, 25, 80).strip(), '', 'the status line is the door\'s')

    def test_the_help_fits_its_window(self):
        lines = read(os.path.join(GAME, 'FLIPO.HLP')).decode('cp437').split('\r\n')
        self.assertLessEqual(len(lines), 800)
        # 79 at most: a line of 80 would wrap in the 80-column window, and a page of 29 lines
        # would then push its first line off the top.
        self.assertTrue(all(len(line) <= 79 for line in lines), [line for line in lines if len(line) > 79])
        text = '\n'.join(lines)
        for key in ('N ', 'J ', 'P ', 'V ', 'L ', '? ', 'Q ', 'Z / X', 'A / B', 'S ', 'ESC', 'ENTER', 'Click a square'):
            self.assertIn(key, text)

    def test_the_music_renders_to_sound(self):
        player = shutil.which('openmpt123')
        self.assertIsNotNone(player, 'openmpt123 (Debian package openmpt123, in scripts/packages.txt) is needed')
        work = tempfile.mkdtemp(prefix='flipo-music-')
        try:
            for name in ('FLIPOv1.S3M', 'FLIPO1v1.S3M'):
                with self.subTest(name=name):
                    module = os.path.join(work, name)
                    shutil.copyfile(os.path.join(GAME, name), module)
                    subprocess.run([player, '--render', '--output-type', 'wav', '--no-float', '--samplerate', '22050',
                                    '--channels', '1', '--force', '-q', module], check=True, stdout=subprocess.DEVNULL, timeout=120)
                    with wave.open(module + '.wav') as w:
                        seconds = w.getnframes() / w.getframerate()
                        samples = array.array('h')
                        samples.frombytes(w.readframes(w.getnframes()))
                    self.assertGreater(seconds, 10, 'a tune, not a blip')
                    rms = (sum(s * s for s in samples) / len(samples)) ** 0.5
                    self.assertGreater(rms, 500, 'audible')
                    # Sound all the way through: no second of it is silent.
                    second = 22050
                    quiet = [k for k in range(int(seconds)) if max(abs(s) for s in samples[k * second:(k + 1) * second]) < 200]
                    self.assertEqual(quiet, [])
        finally:
            shutil.rmtree(work)


if __name__ == '__main__':
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    GAME = sys.argv.pop(1)
    unittest.main(verbosity=2)
