// The 80x25 colour text screen of the text-mode screens (before graphics mode,
// the error screens, the packing progress) and the text the door writes into
// its windows later. It understands the ANSI sequences the door produces:
// colours, cursor moves, clear screen and line.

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
  private savedCursor: [number, number] = [0, 0];
  private ansi = Ansi.Ground;
  private params = '';
  /** sequences seen that this screen does not act on, for the caller to look at */
  unknownSequences = 0;

  constructor(readonly columns = COLUMNS, readonly rows = ROWS) {
    this.chars = new Uint8Array(columns * rows);
    this.attrs = new Uint8Array(columns * rows);
    this.clear();
  }

  get attribute(): number {
    return (this.foreground | (this.bold ? 8 : 0)) | (this.background << 4) | (this.blink ? 0x80 : 0);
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
        if (b === 0x5b) {
          this.ansi = Ansi.Csi;
          this.params = '';
        } else this.ansi = Ansi.Ground;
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

  private lineFeed(): void {
    if (this.row < this.rows - 1) {
      this.row++;
      return;
    }
    this.chars.copyWithin(0, this.columns);
    this.attrs.copyWithin(0, this.columns);
    this.chars.fill(0x20, (this.rows - 1) * this.columns);
    this.attrs.fill(this.attribute, (this.rows - 1) * this.columns);
  }

  private sequence(final: string, text: string): void {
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
        this.row = clamp(this.row - Math.max(1, n(0, 1)), 0, this.rows - 1);
        return;
      case 'B':
        this.row = clamp(this.row + Math.max(1, n(0, 1)), 0, this.rows - 1);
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
    } else if (code === 1) this.bold = true;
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

  /** The colour number of a cell: foreground 0-15, background 0-7. */
  colourAt(column: number, row: number): { foreground: number; background: number; blink: boolean } {
    const a = this.attrs[row * this.columns + column];
    return { foreground: a & 15, background: (a >> 4) & 7, blink: (a & 0x80) !== 0 };
  }
}

function clamp(v: number, lo: number, hi: number): number {
  return v < lo ? lo : v > hi ? hi : v;
}
