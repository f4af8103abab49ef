"""The text-mode screens: the sysop's local screen (FLIPO.RAW, 80x25 cells of
character and colour), the caller's ANSI screens, the help text and the score
bulletin's header."""

ESC = '\x1b'


class RawScreen:
    """80x25 cells of (character, attribute), as the PC's text memory holds them."""

    def __init__(self, attr=0x07):
        self.cells = [[(0x20, attr) for _ in range(80)] for _ in range(25)]

    def write(self, col, row, text, fg, bg=0):
        """Text at a 1-based column and row."""
        for k, b in enumerate(text.encode('cp437')):
            if col - 1 + k < 80:
                self.cells[row - 1][col - 1 + k] = (b, fg | (bg << 4))

    def hline(self, row, left, mid, right, fg, bg=0, title=''):
        self.write(1, row, left + mid * 78 + right, fg, bg)
        if title:
            self.write(4, row, f' {title} ', 14, bg)

    def bytes(self):
        return bytes(b for row in self.cells for cell in row for b in cell)


def local_screen():
    """The sysop's screen. The door writes its values into the blank places;
    each label sits just before its place."""
    s = RawScreen()
    frame = 3
    s.hline(1, '╔', '═', '╗', frame, title='FLIPO  node console')
    for row in range(2, 23):
        s.write(1, row, '║', frame)
        s.write(80, row, '║', frame)
    # Row 2: the line lamps (receive at 24, send at 28) and the caller (43).
    s.write(3, 2, 'LINE', 7)
    s.write(24, 2, '▀▀', 4)
    s.write(28, 2, '▀▀', 4)
    s.write(34, 2, 'CALLER:', 7)
    s.write(24, 3, 'RX  TX', 8)
    # Row 3: the door writes "TIME REMAINING: mm:ss" at column 33.
    s.hline(4, '╟', '─', '╢', frame, title='RESOURCE TRANSFER')
    s.write(29, 5, 'DIRECTION:', 7)
    s.write(64, 5, 'PERCENT:', 7)
    s.write(79, 5, '%', 7)
    s.write(24, 6, 'FILE NAME:', 7)
    s.write(55, 6, 'BYTES SENT:', 7)
    s.write(24, 7, 'FILE SIZE:', 7)
    s.write(55, 7, 'BYTES LEFT:', 7)
    s.write(28, 9, 'PACKING:', 7)
    s.write(3, 6, 'TO THE CALLER', 8)
    s.write(3, 7, 'BY ZMODEM', 8)
    s.write(3, 9, 'INTO ZIP', 8)
    s.hline(10, '╟', '─', '╢', frame, title='SYSOP')
    for row in range(11, 23):
        s.write(22, row, '│', frame)
    keys = [('ALT-C', 'chat'), ('ALT-X', 'drop caller'), ('ALT-A', 'add 5 min'), ('ALT-E', 'take 5 min')]
    s.write(3, 11, 'LOCAL KEYS', 14)
    for k, (key, what) in enumerate(keys):
        s.write(3, 13 + 2 * k, key, 11)
        s.write(9, 13 + 2 * k, what, 7)
    s.write(3, 21, 'CHAT: right', 8)
    s.hline(23, '╚', '═', '╝', frame)
    s.write(3, 24, 'FLIPO - Reversi for every node.  The line below shows the sysop keys.', 8)
    return s.bytes()


def ansi(fg, bg=0):
    bold = 1 if fg >= 8 else 0
    codes = [30, 34, 32, 36, 31, 35, 33, 37]
    return f'{ESC}[0;{"1;" if bold else ""}{codes[fg & 7]};{40 + codes[bg & 7] - 30}m'


def boxed(lines, colour, frame=3, width=60, top=3):
    """An ANSI screen: cleared, a double frame, the lines centred in it."""
    left = (80 - width) // 2 + 1
    out = [f'{ESC}[2J{ESC}[1;1H']
    out.append(f'{ESC}[{top};{left}H{ansi(frame)}╔{"═" * (width - 2)}╗')
    for k, (text, fg) in enumerate(lines):
        pad = width - 2 - len(text)
        out.append(f'{ESC}[{top + 1 + k};{left}H{ansi(frame)}║{ansi(fg)}{" " * (pad // 2)}{text}{" " * (pad - pad // 2)}{ansi(frame)}║')
    out.append(f'{ESC}[{top + 1 + len(lines)};{left}H{ansi(frame)}╚{"═" * (width - 2)}╝')
    out.append(f'{ansi(7)}{ESC}[{top + 3 + len(lines)};1H')
    return ''.join(out).encode('cp437')


def terminal_required():
    return boxed([
        ('', 7), ('F L I P O', 14), ('', 7),
        ('This game draws its board, pictures and music', 15),
        ('through the QK-TERM graphical terminal.', 15),
        ('', 7),
        ('Your terminal did not answer as QK-TERM does.', 7),
        ('', 7),
        ('Call again with a graphical terminal: in a web', 15),
        ("browser at this BBS's web address, if it has one,", 15),
        ('or with qkterm:  qkterm telnet:ADDRESS:PORT', 15),
        ('The sysop of this BBS can tell you both.', 7),
        ('', 7), ('Returning you to the BBS...', 12), ('', 7)], 15)


def compressing():
    # Rows 23 and 24 stay free: the door writes the packing progress there.
    return boxed([
        ('', 7), ('F L I P O', 14), ('', 7),
        ('Your terminal needs new pictures, sounds or fonts.', 15),
        ('Packing them for the transfer - please wait.', 15),
        ('', 7),
        ('The files are sent once; later visits start at once.', 7),
        ('', 7)], 15)


def zip_error():
    return boxed([
        ('', 7), ('F L I P O', 14), ('', 7),
        ('The game could not pack its files for your terminal.', 12),
        ('Please tell the sysop of this BBS.', 15),
        ('', 7), ('Returning you to the BBS...', 7), ('', 7)], 4, frame=4)


def score_header():
    """The top of the score bulletin; the door appends one line per player."""
    return boxed([
        ('', 7), ('F L I P O', 14), ('HIGH SCORES', 15), ('', 7),
        ('Every player of this BBS, most games won first.', 7),
        ('Play FLIPO from the doors menu to climb the list.', 7), ('', 7)], 15, top=1).rstrip(b'\r\n')


HELP = """\
                          F L I P O   -   H O W   T O   P L A Y

 FLIPO is Reversi for the callers of this BBS: two players, an 8 by 8 board,
 64 discs that are black on one side and white on the other.  Black goes first.

 THE RULES
 - A move puts one disc of your colour on an empty square so that it closes in
   one or more straight lines of your opponent's discs (across, up and down, or
   diagonal) between the new disc and another disc of yours.
 - Every disc closed in this way turns over to your colour.
 - A move must turn at least one disc.  If you cannot move, pass.
 - When both players pass one after the other, or the board is full, the game
   is over.  The player with more discs wins; equal counts are a draw.

 THE LOBBY
 The list on the right shows the game rooms, ten at a time.  One row is lit.
 Type the letter keys in lower case (caps lock off): capitals are not taken.
   1 ... 9, 0   light row 1 ... 9, or row 10 (or click the row)
   A / B        move the light up / down (or the UP and DOWN ARROW keys)
   Z / X        next / previous page of rooms (or PAGE DOWN and PAGE UP)
   N            start a new game room: you choose your colour, and whether
                the computer takes the other seat
   J            join the lit room, when it is waiting for a player
   P            play your game in the lit room
   V            watch the game in the lit room
   L            the high scores
   ?            this help
   Q            leave FLIPO and go back to the BBS
 A row reads WAITING while a seat is free, HOSTING while a game is on;
 [P1] or [P2] tells whose turn it is.  A purple row is being played right now.

 TALKING
 Type a line of text and press ENTER: everybody in the lobby reads it.  At the
 board, the line goes to both players of the game.

 AT THE BOARD
   Click a square   put your disc there (only on your turn); or move the
                    cursor with the arrow keys and press ENTER or SPACE
   S                pass your turn
   Q                back to the lobby; the game waits for your next visit
 The panel on the left shows who is to move, the discs of each colour and your
 time.  A game against another caller can go on over many days: every move is
 kept, and your opponent sees it the next time he opens the game.
 Against the computer, it answers each of your moves on its own.

 MESSAGE BOXES
 A box asks a question or tells you something.  Click OK or press ENTER to
 agree; click CANCEL or press ESC to say no.

 HIGH SCORES
   N / P        next page / previous page: capitals here (or click the lines)
   Q or ESC     back to the lobby
 A player marked NOW PLAYING is in the game at this moment.

 THIS HELP
   DOWN ARROW or P   next page     UP ARROW or H   previous page
   Q, ENTER or ESC   back to the lobby

 YOUR TIME
 The clock at the lower left shows the time the BBS gives you today.  Five
 minutes before the end a box warns you; when the time is up, FLIPO takes you
 back to the BBS.  The sysop can give you more time.  The number of visits to
 the lobby a day is limited by the sysop, too.

 THE SYSOP
 The sysop can open a chat with you at any time.  Type to answer; ESC ends it.

 Good games!
"""


# The help window shows 29 lines a page; the last line of every page says how to go on.
HELP_PAGE = 29
HELP_KEYS = '  DOWN ARROW or P: next page   UP ARROW or H: page back   Q or ESC: close help'


def help_text():
    lines = HELP.rstrip('\n').split('\n')
    # A line of 80 would wrap in the 80-column window and push the page down a row.
    assert all(len(line) <= 79 for line in lines + [HELP_KEYS]), 'help lines are at most 79 characters'
    body = HELP_PAGE - 1
    pages = [lines[k:k + body] for k in range(0, len(lines), body)]
    out = []
    for page in pages:
        out += page + [''] * (body - len(page)) + [HELP_KEYS]
    return '\r\n'.join(out).encode('cp437')
