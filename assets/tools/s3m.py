"""The two music modules, composed here as note lists and written as Scream
Tracker 3 modules (S3M): unsigned 8-bit samples made by formula, four or five
channels, 64-row patterns."""
import math

NOTE = {'C': 0, 'C#': 1, 'D': 2, 'D#': 3, 'E': 4, 'F': 5, 'F#': 6, 'G': 7, 'G#': 8, 'A': 9, 'A#': 10, 'B': 11}
OFF = 254


def note(text):
    """'A4' -> the S3M note byte (octave in the high nibble)."""
    name, octave = text[:-1], int(text[-1])
    return (octave << 4) | NOTE[name]


def _cycle(fn, n=32):
    return bytes(max(0, min(255, round(128 + 127 * fn(k / n)))) for k in range(n))


def instruments():
    """(name, data, looped, volume): single looped cycles for the tones, decays for the drums."""
    seed = [12345]

    def noise():
        seed[0] = (seed[0] * 1103515245 + 12345) & 0x7FFFFFFF
        return (seed[0] >> 16) / 32768.0 - 1

    square = _cycle(lambda t: 0.55 if t < 0.4 else -0.55)
    triangle = _cycle(lambda t: 4 * t - 1 if t < 0.5 else 3 - 4 * t)
    bell = _cycle(lambda t: 0.7 * math.sin(2 * math.pi * t) + 0.25 * math.sin(6 * math.pi * t))
    kick = bytes(max(0, min(255, round(128 + 120 * math.exp(-k / 700) * math.sin(2 * math.pi * 90 * (k / 8363) * (1 + 2 * math.exp(-k / 300)))))) for k in range(2400))
    snare = bytes(max(0, min(255, round(128 + 110 * math.exp(-k / 380) * noise()))) for k in range(1800))
    hat = bytes(max(0, min(255, round(128 + 70 * math.exp(-k / 90) * noise()))) for k in range(500))
    return [('pulse lead', square, True, 40), ('round bass', triangle, True, 52), ('glass bell', bell, True, 34),
            ('kick', kick, False, 64), ('snare', snare, False, 44), ('hat', hat, False, 30)]


LEAD, BASS, BELL, KICK, SNARE, HAT = 1, 2, 3, 4, 5, 6


class Pattern:
    def __init__(self):
        self.rows = [dict() for _ in range(64)]

    def put(self, row, channel, n=None, ins=None, vol=None, fx=None):
        self.rows[row][channel] = (n, ins, vol, fx)

    def packed(self):
        out = bytearray()
        for row in self.rows:
            for ch in sorted(row):
                n, ins, vol, fx = row[ch]
                what = ch
                if n is not None:
                    what |= 32
                if vol is not None:
                    what |= 64
                if fx is not None:
                    what |= 128
                out.append(what)
                if n is not None:
                    out += bytes([n, ins or 0])
                if vol is not None:
                    out.append(vol)
                if fx is not None:
                    out += bytes(fx)
            out.append(0)
        return (len(out) + 2).to_bytes(2, 'little') + bytes(out)


def write_s3m(title, speed, tempo, patterns, order, channels):
    ins = instruments()
    head = bytearray(96)
    head[0:len(title)] = title.encode('ascii')
    head[28], head[29] = 0x1A, 16
    orders = list(order) + [255]
    if len(orders) % 2:
        orders.append(255)
    for k, v in enumerate((len(orders), len(ins), len(patterns), 0, 0x1320, 2)):
        head[32 + 2 * k: 34 + 2 * k] = v.to_bytes(2, 'little')
    head[44:48] = b'SCRM'
    head[48], head[49], head[50], head[51], head[52], head[53] = 64, speed, tempo, 0x80 | 48, 16, 0
    for k in range(32):
        head[64 + k] = [0, 8, 1, 9, 2, 10, 3, 11][k] if k < channels else 255
    out = bytearray(head) + bytes(orders)
    pointers_at = len(out)
    out += bytes(2 * (len(ins) + len(patterns)))

    def align():
        while len(out) % 16:
            out.append(0)

    ins_at, pat_at, data_at = [], [], []
    for name, data, looped, vol in ins:
        align()
        ins_at.append(len(out))
        out += bytes(80)
    for p in patterns:
        align()
        pat_at.append(len(out))
        out += p.packed()
    for name, data, looped, vol in ins:
        align()
        data_at.append(len(out))
        out += data
    align()
    for k, (name, data, looped, vol) in enumerate(ins):
        h = bytearray(80)
        h[0] = 1
        h[1:13] = f'FLIPO{k + 1:02}.SMP'.encode('ascii').ljust(12, b'\0')
        seg = data_at[k] >> 4
        h[13] = seg >> 16
        h[14:16] = (seg & 0xFFFF).to_bytes(2, 'little')
        h[16:20] = len(data).to_bytes(4, 'little')
        h[20:24] = (0).to_bytes(4, 'little')
        h[24:28] = (len(data) if looped else 0).to_bytes(4, 'little')
        h[28], h[30], h[31] = vol, 0, 1 if looped else 0
        h[32:36] = (8363).to_bytes(4, 'little')
        h[48:48 + len(name)] = name.encode('ascii')
        h[76:80] = b'SCRS'
        out[ins_at[k]:ins_at[k] + 80] = h
    for k, at in enumerate(ins_at + pat_at):
        out[pointers_at + 2 * k: pointers_at + 2 * k + 2] = (at >> 4).to_bytes(2, 'little')
    return bytes(out)


def _bars(p, chords, lead, arp_ins=BELL, bass_pattern=(0, 6, 8, 12)):
    """Fills a pattern from four bars: chord roots and tones, and a lead line of
    (row, note or None for silence)."""
    for bar, (root, tones) in enumerate(chords):
        base = bar * 16
        for k, r in enumerate(bass_pattern):
            p.put(base + r, 1, note(root if k % 2 == 0 else root[:-1] + str(int(root[-1]) + 1)), BASS)
        for k in range(8):
            p.put(base + 2 * k, 2, note(tones[k % len(tones)]), arp_ins, vol=24 + 8 * (k % 2))
        p.put(base, 3, note('C4'), KICK)
        p.put(base + 8, 3, note('C4'), KICK)
        p.put(base + 4, 4, note('C4'), SNARE)
        p.put(base + 12, 4, note('C4'), SNARE)
        for k in (2, 6, 10, 14):
            p.put(base + k, 5, note('C5'), HAT)
    for row, n in lead:
        p.put(row, 0, OFF if n is None else note(n), None if n is None else LEAD)


def lobby_theme():
    """The lobby's tune: A minor, unhurried."""
    am, f, c, g = ('A2', ['A4', 'C5', 'E5', 'C5']), ('F2', ['F4', 'A4', 'C5', 'A4']), ('C3', ['C5', 'E5', 'G5', 'E5']), ('G2', ['G4', 'B4', 'D5', 'B4'])
    a, b = Pattern(), Pattern()
    _bars(a, [am, f, c, g], [(0, 'E5'), (6, 'D5'), (8, 'C5'), (12, 'A4'), (16, 'C5'), (22, 'A4'), (24, 'F4'),
                              (30, None), (32, 'G4'), (36, 'C5'), (40, 'E5'), (46, 'D5'), (48, 'B4'), (56, 'G4'), (62, None)])
    _bars(b, [am, f, g, am], [(0, 'A5'), (4, 'G5'), (8, 'E5'), (14, 'C5'), (16, 'D5'), (20, 'C5'), (24, 'A4'),
                              (30, None), (32, 'B4'), (36, 'D5'), (40, 'G5'), (44, 'F5'), (48, 'E5'), (56, 'A4'), (62, None)])
    return write_s3m('Flipo lobby', 6, 118, [a, b], [0, 1, 0, 1], 6)


def game_theme():
    """The game's tune: D major, brisk."""
    d, bm, gm, a = ('D2', ['D5', 'F#5', 'A5', 'F#5']), ('B1', ['B4', 'D5', 'F#5', 'D5']), ('G2', ['G4', 'B4', 'D5', 'B4']), ('A2', ['A4', 'C#5', 'E5', 'C#5'])
    p, q = Pattern(), Pattern()
    _bars(p, [d, bm, gm, a], [(0, 'F#5'), (4, 'A5'), (6, 'F#5'), (8, 'D5'), (12, 'E5'), (16, 'F#5'), (20, 'D5'), (24, 'B4'),
                              (28, None), (32, 'G5'), (36, 'F#5'), (40, 'E5'), (44, 'D5'), (48, 'E5'), (52, 'C#5'), (56, 'A4'), (60, None)],
          bass_pattern=(0, 4, 8, 12))
    _bars(q, [gm, a, bm, d], [(0, 'D5'), (4, 'G5'), (8, 'B5'), (12, 'A5'), (16, 'G5'), (20, 'E5'), (24, 'C#5'),
                              (28, 'E5'), (32, 'F#5'), (40, 'D5'), (44, 'B4'), (48, 'A4'), (52, 'D5'), (56, 'D5'), (60, None)],
          bass_pattern=(0, 4, 8, 12))
    return write_s3m('Flipo game', 5, 132, [p, q], [0, 0, 1, 0], 6)
