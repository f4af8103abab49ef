"""The game's pictures: the title, the lobby (MAIN.PCX), the game board
(MAIN1.PCX), the dialog sheet (WINDOW.PCX) and the two disc sprites. Every
place the door writes into is drawn here as a quiet inset, so its texts read
cleanly; the coordinates are the door's."""
from canvas import BRASS, DUSK, EMBER, FELT, INK, NAVY, PEARL, Canvas

W, H = 640, 480

# The board: square (i, j) covers x 249 + 46(i-1) .. +45, y 16 + 46(j-1) .. +45.
BOARD_X, BOARD_Y, STEP = 249, 16, 46


def backdrop():
    c = Canvas(W, H)
    c.vgradient(0, 0, W - 1, H - 1, NAVY, 24)
    # A faint diagonal weave, so the background is not a flat wash.
    for y in range(0, H, 2):
        for x in range((y // 2) % 8, W, 8):
            c.px[y * W + x] = max(NAVY, c.px[y * W + x] - 2)
    return c


def logo(c, cx, bottom, scale):
    width = 5 * 8 * scale
    c.text(cx - width // 2, bottom, 'FLIPO', BRASS + 6, scale=scale, shadow=0)
    c.text(cx - width // 2, bottom - scale, 'FLIPO', BRASS + 26, scale=scale)


def inset(c, x1, y1, x2, y2):
    c.rect(x1, y1, x2, y2, 17)
    c.frame(x1 - 1, y1 - 1, x2 + 1, y2 + 1, 8, 24)


def message_panel(c, label):
    c.text(12, 401, label, BRASS + 24)
    c.panel(8, 408, 599, 471, inside=0)


def side_panel(c, x2):
    c.panel(8, 8, x2, 378, inside=18)
    c.vgradient(9, 9, x2 - 1, 90, 17, 8)
    logo(c, (8 + x2) // 2, 78, 3)


def lobby():
    c = backdrop()
    side_panel(c, 244)
    c.text(72, 96, 'THE LOBBY', 11, font='o8x8.fnt')
    c.disc(40, 120, 9, INK, edge=INK)
    c.disc(60, 120, 9, PEARL, edge=PEARL)
    c.disc(196, 120, 9, PEARL, edge=PEARL)
    c.disc(216, 120, 9, INK, edge=INK)
    c.text(20, 150, 'PLAYERS ONLINE', 14)
    inset(c, 102, 156, 157, 169)
    keys = ['N  NEW GAME', 'J  JOIN A ROOM', 'P  PLAY YOUR GAME', 'V  WATCH A GAME',
            'L  HIGH SCORES', '?  HELP', 'Q  BACK TO THE BBS']
    c.text(20, 192, 'KEYS', 14, font='o8x8.fnt')
    for k, line in enumerate(keys):
        c.text(28, 206 + 12 * k, line, 7, font='o8x8.fnt')
    c.text(20, 326, 'TIME LEFT', 14)
    inset(c, 141, 308, 190, 328)
    c.panel(254, 17, 614, 378, inside=17)
    message_panel(c, 'MESSAGES')
    return c


def board():
    c = backdrop()
    side_panel(c, 236)
    c.text(28, 106, 'CLICK A SQUARE', 7, font='o8x8.fnt')
    c.text(28, 118, 'TO PLACE A DISC', 7, font='o8x8.fnt')
    c.text(28, 138, 'S  PASS', 7, font='o8x8.fnt')
    c.text(28, 150, 'Q  BACK TO LOBBY', 7, font='o8x8.fnt')
    c.text(44, 216, 'TO MOVE', 14)
    inset(c, 41, 220, 183, 241)
    c.disc(26, 251, 8, INK, edge=INK)
    c.text(44, 260, 'BLACK', 15)
    inset(c, 103, 243, 140, 261)
    c.disc(26, 286, 8, PEARL, edge=PEARL)
    c.text(44, 295, 'WHITE', 15)
    inset(c, 103, 278, 140, 296)
    c.text(44, 326, 'TIME', 14)
    inset(c, 141, 308, 190, 328)
    # The board itself: felt squares in a brass rim, grid lines between them.
    x2, y2 = BOARD_X + 8 * STEP - 1, BOARD_Y + 8 * STEP - 1
    c.panel(BOARD_X, BOARD_Y, x2, y2, inside=FELT + 10)
    for j in range(8):
        for i in range(8):
            x, y = BOARD_X + STEP * i, BOARD_Y + STEP * j
            c.rect(x, y, x + STEP - 1, y + STEP - 1, FELT + (15 if (i + j) % 2 else 12))
            c.rect(x, y, x + STEP - 1, y, FELT + 2)
            c.rect(x, y, x, y + STEP - 1, FELT + 2)
    c.rect(BOARD_X, y2, x2, y2, FELT + 2)
    c.rect(x2, BOARD_Y, x2, y2, FELT + 2)
    for gx in (2, 6):
        for gy in (2, 6):
            c.disc(BOARD_X + STEP * gx + 0.5, BOARD_Y + STEP * gy + 0.5, 3, FELT, shades=2)
    message_panel(c, 'GAME TALK')
    return c


def button(c, x1, y1, label, pressed):
    x2, y2 = x1 + 39, y1 + 18
    c.rect(x1, y1, x2, y2, BRASS + (12 if pressed else 18))
    if pressed:
        c.frame(x1, y1, x2, y2, BRASS + 2, BRASS + 28)
    else:
        c.frame(x1, y1, x2, y2, BRASS + 30, BRASS + 2)
        c.frame(x1 + 1, y1 + 1, x2 - 1, y2 - 1, BRASS + 24, BRASS + 8)
    narrow = len(label) > 4
    width = (6 if narrow else 8) * len(label)
    shift = 1 if pressed else 0
    c.text(x1 + (40 - width) // 2 + shift, y1 + 14 + shift, label, 0, font='o8x8.fnt', narrow=narrow)


def dialog():
    c = Canvas(W, H)
    x1, y1, x2, y2 = 111, 110, 539, 330
    c.rect(x1, y1, x2, y2, BRASS + 10)
    c.frame(x1, y1, x2, y2, BRASS + 30, BRASS + 1)
    c.frame(x1 + 1, y1 + 1, x2 - 1, y2 - 1, BRASS + 22, BRASS + 4)
    c.vgradient(x1 + 4, y1 + 4, x2 - 4, 151, EMBER, 10)
    c.frame(x1 + 4, y1 + 4, x2 - 4, 151, EMBER + 14, EMBER)
    c.vgradient(x1 + 4, 155, x2 - 4, y2 - 4, 17, 10)
    c.frame(x1 + 3, 154, x2 - 3, y2 - 3, BRASS + 2, BRASS + 26)
    c.disc(143, 183, 14, INK, edge=INK)
    c.disc(166, 196, 14, PEARL, edge=PEARL)
    button(c, 137, 231, 'OK', False)
    button(c, 137, 266, 'CANCEL', False)
    button(c, 50, 231, 'OK', True)
    button(c, 50, 266, 'CANCEL', True)
    return c


def title():
    c = Canvas(W, H)
    c.vgradient(0, 0, W - 1, 300, DUSK, 32)
    c.vgradient(0, 301, W - 1, H - 1, FELT, 12)
    # A board seen from the side: rows of discs going into the distance.
    for row in range(5):
        y = 470 - row * 30
        r = 16 - row * 2
        step = 2 * r + 10
        n = W // step + 1
        for k in range(n):
            cx = k * step + (row % 2) * step // 2
            c.disc(cx, y, r, INK if (k + row) % 3 else PEARL, edge=INK if (k + row) % 3 else PEARL)
    logo(c, W // 2, 200, 8)
    for y, line, colour in ((250, 'A GAME OF DISCS FOR EVERY NODE', 15), (290, 'PRESS ANY KEY', 14)):
        c.text(W // 2 - len(line) * 4, y, line, colour, shadow=0)
    return c


def chip(white):
    c = Canvas(40, 40)
    base = PEARL if white else INK
    c.disc(19, 18, 18, base, edge=base if white else INK)
    return c


def flip_frames(size=96, count=8):
    """The title animation: a disc turning from black to white."""
    frames = []
    for k in range(count):
        c = Canvas(size, size)
        t = k / (count - 1)
        squash = abs(1 - 2 * t)
        face = INK if t < 0.5 else PEARL
        r = size // 2 - 4
        for y in range(size):
            for x in range(size):
                dx = (x + 0.5 - size / 2) / max(0.08, squash)
                dy = y + 0.5 - size / 2
                if dx * dx + dy * dy <= r * r:
                    light = 1 - ((x - size * 0.35) ** 2 + (y - size * 0.3) ** 2) ** 0.5 / (size * 0.9)
                    shade = int(31 * max(0.0, light) * (0.55 if face == INK else 1.0) * (0.6 + 0.4 * squash))
                    c.px[y * size + x] = face + max(0, min(31, shade))
        frames.append(c)
    return frames
