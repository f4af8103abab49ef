// The 80x25 colour text screen of the text-mode screens (before graphics mode,
// the error screens, the packing progress) and the text the door writes into
// its windows later. It is also the caller's screen for the whole BBS on the
// way to the door, so it draws ANSI-BBS screens as such terminals do: CP437,
// the colours with bright and blink (iCE colours, a bright background instead
// of blink, only when asked), cursor movement and positioning, erase in line
// and display, save and restore of the cursor, a scrolling region, insert and
// delete of lines and characters, and a wrap at the last column. It answers
// the cursor position report (CSI 6n), the status report (CSI 5n) and the
// device attributes (CSI c), each answer whole, in one write.

import { cp437Char } from './cp437.js';

export const COLUMNS = 80;
export const ROWS = 25;

/** ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white) to PC colour numbers. */
const ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7];

const enum Ansi {
  Ground,
  Escape,
  Csi,
}

/** What the screen answers to CSI c: a VT100-class terminal with no options, as ANSI-BBS terminals say. */
const DEVICE_ATTRIBUTES = '\x1b[?1;0c';

export class TextScreen {
  /** cells[row * this.columns + column]: character byte, attribute byte (fg | bg << 4 | blink << 7) */
  readonly chars: Uint8Array;
  readonly attrs: Uint8Array;
  column = 0;
  row = 0;
  foreground = 7;
  background = 0;
  bold = false;
  blink = false;
  reverse = false;
  /** The blink attribute as a bright background (iCE colours); off, as on a PC's text screen. */
  iceColours = false;
  /** Where the screen's answers to the line's questions go; without it (a window's screen) none go. */
  answer?: (bytes: Uint8Array) => void;
  /** the scrolling region, 0-based rows, inclusive */
  private top = 0;
  private bottom: number;
  private savedCursor: [number, number] = [0, 0];
  private ansi = Ansi.Ground;
  private params = '';
  /** sequences seen that this screen does not act on, for the caller to look at */
  unknownSequences = 0;

  constructor(readonly columns = COLUMNS, readonly rows = ROWS) {
    this.chars = new Uint8Array(columns * rows);
    this.attrs = new Uint8Array(columns * rows);
    this.bottom = rows - 1;
    this.clear();
  }

  get attribute(): number {
    let fg = this.foreground | (this.bold ? 8 : 0);
    let bg = this.background;
    if (this.reverse) [fg, bg] = [bg, fg & 7];
    return fg | (bg << 4) | (this.blink ? 0x80 : 0);
  }

  clear(): void {
    this.chars.fill(0x20);
    this.attrs.fill(this.attribute);
    this.column = 0;
    this.row = 0;
  }

  /** Puts the cursor at a 0-based column and row, kept on the screen. */
  moveTo(column: number, row: number): void {
    this.column = clamp(column, 0, this.columns - 1);
    this.row = clamp(row, 0, this.rows - 1);
  }

  write(bytes: ArrayLike<number>): void {
    for (let i = 0; i < bytes.length; i++) this.put(bytes[i]);
  }

  put(b: number): void {
    switch (this.ansi) {
      case Ansi.Escape:
        this.ansi = Ansi.Ground;
        if (b === 0x5b) {
          this.ansi = Ansi.Csi;
          this.params = '';
        } else if (b === 0x37) this.savedCursor = [this.row, this.column];
        else if (b === 0x38) [this.row, this.column] = this.savedCursor;
        else if (b === 0x44) this.lineFeed();
        else if (b === 0x45) {
          this.column = 0;
          this.lineFeed();
        } else if (b === 0x4d) this.reverseLineFeed();
        else if (b === 0x63) this.reset();
        return;
      case Ansi.Csi:
        if ((b >= 0x30 && b <= 0x3f) || b === 0x20) {
          if (this.params.length < 64) this.params += String.fromCharCode(b);
          return;
        }
        this.ansi = Ansi.Ground;
        if (b >= 0x40 && b <= 0x7e) this.sequence(String.fromCharCode(b), this.params);
        return;
      case Ansi.Ground:
        break;
    }
    switch (b) {
      case 0x1b:
        this.ansi = Ansi.Escape;
        return;
      case 0x0d:
        this.column = 0;
        return;
      case 0x0a:
        this.lineFeed();
        return;
      case 0x08:
        if (this.column > 0) this.column--;
        return;
      case 0x09:
        this.column = Math.min(this.columns - 1, (this.column & ~7) + 8);
        return;
      case 0x0c:
        this.clear();
        return;
      case 0x00:
      case 0x07:
        return;
    }
    if (b < 0x20 && b !== 0x1a) return;
    const at = this.row * this.columns + this.column;
    this.chars[at] = b;
    this.attrs[at] = this.attribute;
    if (++this.column === this.columns) {
      this.column = 0;
      this.lineFeed();
    }
  }

  /** Down a row; at the bottom of the scrolling region the region scrolls up instead. */
  private lineFeed(): void {
    if (this.row === this.bottom) this.scrollUp(this.top, this.bottom, 1);
    else if (this.row < this.rows - 1) this.row++;
  }

  private reverseLineFeed(): void {
    if (this.row === this.top) this.scrollDown(this.top, this.bottom, 1);
    else if (this.row > 0) this.row--;
  }

  /** Rows first..last (inclusive) move up by `count`; blank rows come in at the foot. */
  private scrollUp(first: number, last: number, count: number): void {
    const n = Math.min(count, last - first + 1);
    const c = this.columns;
    this.chars.copyWithin(first * c, (first + n) * c, (last + 1) * c);
    this.attrs.copyWithin(first * c, (first + n) * c, (last + 1) * c);
    this.blank((last + 1 - n) * c, (last + 1) * c);
  }

  private scrollDown(first: number, last: number, count: number): void {
    const n = Math.min(count, last - first + 1);
    const c = this.columns;
    this.chars.copyWithin((first + n) * c, first * c, (last + 1 - n) * c);
    this.attrs.copyWithin((first + n) * c, first * c, (last + 1 - n) * c);
    this.blank(first * c, (first + n) * c);
  }

  private reset(): void {
    this.graphicRendition(0);
    this.top = 0;
    this.bottom = this.rows - 1;
    this.savedCursor = [0, 0];
    this.clear();
  }

  private reply(text: string): void {
    if (!this.answer) return;
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    this.answer(bytes);
  }

  private sequence(final: string, text: string): void {
    // A private sequence (CSI ? ..., CSI = ..., CSI > ...) is a mode or a question of another
    // terminal: none moves the cursor here.
    const privateMarker = /^[?=>]/.test(text) ? text[0] : '';
    if (privateMarker) {
      if (final !== 'h' && final !== 'l') this.unknownSequences++;
      return;
    }
    const raw = text.split(';');
    const n = (k: number, fallback: number) => {
      const v = raw[k] === undefined || raw[k] === '' ? fallback : Number(raw[k]);
      return Number.isFinite(v) ? v : fallback;
    };
    switch (final) {
      case 'm':
        for (let k = 0; k < raw.length; k++) this.graphicRendition(n(k, 0));
        return;
      case 'H':
      case 'f':
        this.row = clamp(n(0, 1) - 1, 0, this.rows - 1);
        this.column = clamp(n(1, 1) - 1, 0, this.columns - 1);
        return;
      case 'A':
        this.row = clamp(this.row - Math.max(1, n(0, 1)), this.row >= this.top ? this.top : 0, this.rows - 1);
        return;
      case 'B':
        this.row = clamp(this.row + Math.max(1, n(0, 1)), 0, this.row <= this.bottom ? this.bottom : this.rows - 1);
        return;
      case 'E':
        this.column = 0;
        this.row = clamp(this.row + Math.max(1, n(0, 1)), 0, this.rows - 1);
        return;
      case 'F':
        this.column = 0;
        this.row = clamp(this.row - Math.max(1, n(0, 1)), 0, this.rows - 1);
        return;
      case 'G':
      case '`':
        this.column = clamp(n(0, 1) - 1, 0, this.columns - 1);
        return;
      case 'd':
        this.row = clamp(n(0, 1) - 1, 0, this.rows - 1);
        return;
      case 'C':
        this.column = clamp(this.column + Math.max(1, n(0, 1)), 0, this.columns - 1);
        return;
      case 'D':
        this.column = clamp(this.column - Math.max(1, n(0, 1)), 0, this.columns - 1);
        return;
      case 'J': {
        const mode = n(0, 0);
        const at = this.row * this.columns + this.column;
        if (mode === 2) this.clear();
        else if (mode === 1) this.blank(0, at + 1);
        else this.blank(at, this.columns * this.rows);
        return;
      }
      case 'K': {
        const mode = n(0, 0);
        const lineStart = this.row * this.columns;
        if (mode === 2) this.blank(lineStart, lineStart + this.columns);
        else if (mode === 1) this.blank(lineStart, lineStart + this.column + 1);
        else this.blank(lineStart + this.column, lineStart + this.columns);
        return;
      }
      case 's':
        this.savedCursor = [this.row, this.column];
        return;
      case 'u':
        [this.row, this.column] = this.savedCursor;
        return;
      case 'r': {
        // The scrolling region; a bad one (top not above bottom) is the whole screen.
        const top = clamp(n(0, 1), 1, this.rows) - 1;
        const bottom = clamp(n(1, this.rows), 1, this.rows) - 1;
        [this.top, this.bottom] = top < bottom ? [top, bottom] : [0, this.rows - 1];
        this.row = 0;
        this.column = 0;
        return;
      }
      case 'S':
        this.scrollUp(this.top, this.bottom, Math.max(1, n(0, 1)));
        return;
      case 'T':
        this.scrollDown(this.top, this.bottom, Math.max(1, n(0, 1)));
        return;
      case 'L':
        if (this.row >= this.top && this.row <= this.bottom) this.scrollDown(this.row, this.bottom, Math.max(1, n(0, 1)));
        return;
      case 'M':
        if (this.row >= this.top && this.row <= this.bottom) this.scrollUp(this.row, this.bottom, Math.max(1, n(0, 1)));
        return;
      case '@': {
        const at = this.row * this.columns;
        const count = Math.min(Math.max(1, n(0, 1)), this.columns - this.column);
        this.chars.copyWithin(at + this.column + count, at + this.column, at + this.columns - count);
        this.attrs.copyWithin(at + this.column + count, at + this.column, at + this.columns - count);
        this.blank(at + this.column, at + this.column + count);
        return;
      }
      case 'P': {
        const at = this.row * this.columns;
        const count = Math.min(Math.max(1, n(0, 1)), this.columns - this.column);
        this.chars.copyWithin(at + this.column, at + this.column + count, at + this.columns);
        this.attrs.copyWithin(at + this.column, at + this.column + count, at + this.columns);
        this.blank(at + this.columns - count, at + this.columns);
        return;
      }
      case 'X': {
        const at = this.row * this.columns + this.column;
        this.blank(at, at + Math.min(Math.max(1, n(0, 1)), this.columns - this.column));
        return;
      }
      case 'n':
        // The line asks where the cursor is (6) or whether all is well (5).
        if (n(0, 0) === 6) this.reply(`\x1b[${this.row + 1};${this.column + 1}R`);
        else if (n(0, 0) === 5) this.reply('\x1b[0n');
        return;
      case 'c':
        if (n(0, 0) === 0) this.reply(DEVICE_ATTRIBUTES);
        return;
      case 'h':
      case 'l':
        return;
      default:
        this.unknownSequences++;
    }
  }

  private blank(from: number, to: number): void {
    this.chars.fill(0x20, from, to);
    this.attrs.fill(this.attribute, from, to);
  }

  private graphicRendition(code: number): void {
    if (code === 0) {
      this.foreground = 7;
      this.background = 0;
      this.bold = false;
      this.blink = false;
      this.reverse = false;
    } else if (code === 1) this.bold = true;
    else if (code === 7) this.reverse = true;
    else if (code === 27) this.reverse = false;
    else if (code >= 90 && code <= 97) {
      this.foreground = ANSI_TO_PC[code - 90];
      this.bold = true;
    }
    else if (code === 22) this.bold = false;
    else if (code === 5) this.blink = true;
    else if (code === 25) this.blink = false;
    else if (code >= 30 && code <= 37) this.foreground = ANSI_TO_PC[code - 30];
    else if (code === 39) this.foreground = 7;
    else if (code >= 40 && code <= 47) this.background = ANSI_TO_PC[code - 40];
    else if (code === 49) this.background = 0;
  }

  /** One row as text (CP437 glyphs), trailing blanks kept. */
  line(row: number): string {
    let s = '';
    for (let c = 0; c < this.columns; c++) s += cp437Char(this.chars[row * this.columns + c]);
    return s;
  }

  /** The whole screen, trailing blanks of each row removed. */
  text(): string {
    const lines: string[] = [];
    for (let r = 0; r < this.rows; r++) lines.push(this.line(r).replace(/\s+$/u, ''));
    return lines.join('\n');
  }

  /** The colour number of a cell: foreground 0-15, background 0-7 (0-15 with iCE colours, never blinking then). */
  colourAt(column: number, row: number): { foreground: number; background: number; blink: boolean } {
    const a = this.attrs[row * this.columns + column];
    if (this.iceColours) return { foreground: a & 15, background: (a >> 4) & 15, blink: false };
    return { foreground: a & 15, background: (a >> 4) & 7, blink: (a & 0x80) !== 0 };
  }
}

function clamp(v: number, lo: number, hi: number): number {
  return v < lo ? lo : v > hi ? hi : v;
}
