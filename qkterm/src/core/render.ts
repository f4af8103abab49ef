// The graphics screen as pixels: three 640x480 pages of palette indices (BP
// the back page, WP the work page, VP the visible page), the palette, saved
// blocks, and everything the door's drawing commands put on them. Text
// windows are drawn over the visible page when the screen is composed, so
// page copies never wipe them; the text screen of text mode is drawn in the
// built-in 8x16 font.
//
// A command that cannot be carried out (a picture the resources lack, a
// damaged file, coordinates off the page) is reported and changes nothing
// outside the page; nothing here throws to the caller.

import { BoundedMap, DropReporter, MAX_BLOCK_PIXEL_BYTES, MAX_BLOCKS } from './bounds.js';
import { Page, TerminalCommand } from './commands.js';
import { Animation } from './flc.js';
import { fitText } from './fields.js';
import { IBMSTD_GLYPHS } from './ibmstd.js';
import { liftCells } from './legible.js';
import { BitmapFont, Indexed } from './pcx.js';
import { ResourceLibrary } from './resources.js';
import type { Rect, TextWindow } from './scene.js';
import { TextScreen } from './textscreen.js';

export const PAGE_WIDTH = 640;
export const PAGE_HEIGHT = 480;
const PAGE_SIZE = PAGE_WIDTH * PAGE_HEIGHT;

/**
 * The PC's sixteen text colours; palette entries 0-15 always hold them after a picture loads.
 * Light blue is lighter than the PC's (85, 85, 255): the room list's highlight is drawn in it on
 * the lobby's dark blue, where the PC's reads at 3.6 to 1 and this one at 5.9.
 */
export const PC_COLOURS: readonly (readonly [number, number, number])[] = [
  [0, 0, 0], [0, 0, 170], [0, 170, 0], [0, 170, 170], [170, 0, 0], [170, 0, 170], [170, 85, 0], [170, 170, 170],
  [85, 85, 85], [100, 140, 255], [85, 255, 85], [85, 255, 255], [255, 85, 85], [255, 85, 255], [255, 255, 85], [255, 255, 255],
];

/** Sprites leave this index out: what is under it shows through. Blocks are placed whole. */
export const TRANSPARENT = 0;

/** Text sizes 0 and 1 are drawn in this font of the theme, the others in the font of the last "f". */
export const LARGE_FONT = 'Flori.FNT';
export const DEFAULT_FONT = 'o8x8.fnt';

/** The built-in palette "2aDEFPAL" loads: the PC colours, a 6x6x6 colour cube, a grey ramp. */
export function defaultPalette(): Uint8Array {
  const p = new Uint8Array(768);
  PC_COLOURS.forEach((c, i) => p.set(c, i * 3));
  let i = 16;
  for (let r = 0; r < 6; r++) for (let g = 0; g < 6; g++) for (let b = 0; b < 6; b++) p.set([r * 51, g * 51, b * 51], 3 * i++);
  for (let k = 0; i < 256; k++) p.set([8 + k * 10, 8 + k * 10, 8 + k * 10], 3 * i++);
  return p;
}

export const BUILTIN_FONT: BitmapFont = { name: 'IBMSTD.FNT', height: 16, glyphs: IBMSTD_GLYPHS };

export interface VisibleScreen {
  width: number;
  height: number;
  rgba: Uint8ClampedArray;
  version: number;
  /** the pixels that may differ from those of version - 1 (the whole screen after a size change) */
  changed: Rect;
}


interface Playing {
  animation: Animation;
  x: number;
  y: number;
  frame: number;
  elapsed: number;
}

/** A rectangle x1..x2, y1..y2 (ends included) cut to the page, or null when nothing of it is on the page. */
function onPage(r: Rect): Rect | null {
  const c = { x1: Math.max(0, r.x1), y1: Math.max(0, r.y1), x2: Math.min(PAGE_WIDTH - 1, r.x2), y2: Math.min(PAGE_HEIGHT - 1, r.y2) };
  return c.x1 > c.x2 || c.y1 > c.y2 ? null : c;
}

/** The smallest rectangle holding both. */
function union(a: Rect | null, b: Rect): Rect {
  return a ? { x1: Math.min(a.x1, b.x1), y1: Math.min(a.y1, b.y1), x2: Math.max(a.x2, b.x2), y2: Math.max(a.y2, b.y2) } : b;
}

function overlaps(a: Rect, b: Rect): boolean {
  return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

function within(r: Rect): boolean {
  return r.x1 >= 0 && r.y1 >= 0 && r.x2 < PAGE_WIDTH && r.y2 < PAGE_HEIGHT;
}

export class Renderer {
  readonly pages: Record<Page, Uint8Array> = { BP: new Uint8Array(PAGE_SIZE), WP: new Uint8Array(PAGE_SIZE), VP: new Uint8Array(PAGE_SIZE) };
  palette = defaultPalette();
  /** saved blocks by name, bounded by count and pixels: the one used longest ago goes first */
  readonly blocks: BoundedMap<string, Indexed>;
  /** told of each block the bound drops, by its name as the door wrote it upper-cased */
  onBlockDropped: (name: string) => void = () => {};
  /** the font of the last "f" command, for text of sizes other than 0 and 1 */
  fontName = DEFAULT_FONT;
  /** set once discs are drawn, until the screen changes: clicks then pick squares */
  boardShown = false;
  readonly problems: string[] = [];
  private playing: Playing[] = [];
  private version = 0;
  /** the whole screen is composed afresh on the next compose() */
  private dirty = true;
  /** or only this part of the visible page, where drawing has changed it since */
  private damage: Rect | null = null;
  /** what the last compose() showed: the graphics screen (its pixels in `composed`) or the text screen */
  private composedGraphics: boolean | null = null;
  private changed: Rect = { x1: 0, y1: 0, x2: PAGE_WIDTH - 1, y2: PAGE_HEIGHT - 1 };
  private composed: Uint8Array = new Uint8Array(PAGE_SIZE);
  private rgba: Uint8ClampedArray = new Uint8ClampedArray(PAGE_SIZE * 4);
  private shownSize = { width: PAGE_WIDTH, height: PAGE_HEIGHT };
  private readonly rgbTable = new Uint32Array(256);
  private readonly reportedWindowFonts = new WeakSet<TextWindow>();
  private readonly drops = new DropReporter((m) => this.report(m));

  constructor(
    private readonly library: ResourceLibrary,
    private readonly onProblem: (message: string) => void = () => {},
  ) {
    this.blocks = new BoundedMap<string, Indexed>(MAX_BLOCKS, MAX_BLOCK_PIXEL_BYTES, (b) => b.pixels.length, {
      touch: true,
      dropped: (name, _, why) => {
        this.drops.drop('saved blocks', () => `${why === 'count' ? `more than ${MAX_BLOCKS} saved blocks` : `saved blocks over ${MAX_BLOCK_PIXEL_BYTES >> 20} MB`}: block ${name}, used longest ago, is dropped`);
        this.onBlockDropped(name);
      },
    });
  }

  report(message: string): void {
    this.problems.push(message);
    if (this.problems.length > 200) this.problems.splice(0, 100);
    this.onProblem(message);
  }

  /** Something on screen changed that the renderer does not draw itself (text in a window, the text screen). */
  touch(): void {
    this.dirty = true;
  }

  /** Carries out one command; reports what it cannot do. */
  apply(c: TerminalCommand): void {
    try {
      this.draw(c);
    } catch (e) {
      this.report(`${c.kind}: ${(e as Error).message}`);
    }
  }

  private draw(c: TerminalCommand): void {
    switch (c.kind) {
      case 'graphicsMode':
        this.dirty = true;
        return;
      case 'reset':
      case 'exitGraphics':
        for (const p of Object.values(this.pages)) p.fill(0);
        this.blocks.clear();
        this.playing = [];
        this.boardShown = false;
        this.dirty = true;
        return;
      case 'palette':
        return this.loadPalette(c.name);
      case 'resources':
        this.library.select(c.name);
        return;
      case 'theme':
        this.library.theme(c.name);
        return;
      case 'font':
        this.fontName = c.name;
        return;
      case 'loadPicture':
        return this.loadPicture(c.name);
      case 'copyPage':
        if (c.from !== c.to) this.pages[c.to].set(this.pages[c.from]);
        if (c.to === 'VP') this.visibleChanged();
        return;
      case 'cutPage':
        return this.cut(c.from, c.to, { x1: c.x1, y1: c.y1, x2: c.x2, y2: c.y2 }, c.x, c.y);
      case 'saveBlock':
        return this.saveBlock(c.name, { x1: c.x1, y1: c.y1, x2: c.x2, y2: c.y2 });
      case 'releaseBlock':
        this.blocks.delete(c.name.toUpperCase());
        return;
      case 'putBlock': {
        const block = this.blocks.get(c.name.toUpperCase());
        if (!block) return this.report(`block ${c.name} was never saved`);
        this.place('VP', block, c.x, c.y, `block ${c.name}`, false);
        return;
      }
      case 'sprite': {
        // The door has put a disc on the board, shown or not: the board takes clicks.
        this.boardShown = true;
        this.place('WP', this.library.sprite(c.name), c.x, c.y, `sprite ${c.name}`);
        return;
      }
      case 'text':
        return this.text(c.page, c.x, c.y, c.colour, c.size, c.text);
      case 'pushButton': {
        if (c.up.toUpperCase() === 'NONE') return;
        const block = this.blocks.get(c.up.toUpperCase());
        if (!block) return this.report(`push button ${c.id}: block ${c.up} was never saved`);
        this.place('VP', block, c.x, c.y, `push button ${c.id}`, false);
        return;
      }
      default:
        return;
    }
  }

  /** Effects scripts start afresh: no board, no animation of the screen before. */
  startEffects(): void {
    this.boardShown = false;
    this.playing = [];
  }

  /** An animation's first frame, its lower left corner at x, y of the visible page; it plays on with advance(). */
  playAnimation(name: string, x: number, y: number): void {
    try {
      const animation = this.library.animation(name);
      const item: Playing = { animation, x, y, frame: 0, elapsed: 0 };
      if (!this.showFrame(item)) return;
      this.playing.push(item);
    } catch (e) {
      this.report(`animation ${name}: ${(e as Error).message}`);
    }
  }

  /** Moves the animations on by ms milliseconds, unless the background is paused. */
  advance(ms: number, paused: boolean): void {
    if (paused) return;
    for (const p of this.playing) {
      p.elapsed += ms;
      const steps = Math.floor(p.elapsed / p.animation.speed);
      if (steps === 0) continue;
      p.elapsed -= steps * p.animation.speed;
      p.frame = (p.frame + steps) % p.animation.frames.length;
      this.showFrame(p);
    }
  }

  get animating(): boolean {
    return this.playing.length > 0;
  }

  /** A frame over the back page's picture: colour 0 of the animation shows the page. */
  private showFrame(p: Playing): boolean {
    const f = p.animation.frames[p.frame];
    const r = onPage({ x1: p.x, y1: p.y - f.height + 1, x2: p.x + f.width - 1, y2: p.y });
    if (!r) {
      this.report(`animation at ${p.x},${p.y} is off the page`);
      return false;
    }
    for (let y = r.y1; y <= r.y2; y++) this.pages.VP.set(this.pages.BP.subarray(y * PAGE_WIDTH + r.x1, y * PAGE_WIDTH + r.x2 + 1), y * PAGE_WIDTH + r.x1);
    return this.place('VP', f, p.x, p.y, 'animation', true, true);
  }

  /** Drawing changed the visible page, all of it or within `r` (on the page). */
  private visibleChanged(r?: Rect): void {
    if (r) this.damage = union(this.damage, r);
    else this.dirty = true;
    // Whatever covers the visible page covers the animations on it too.
    this.playing = [];
  }

  private loadPalette(name: string): void {
    if (name.toUpperCase() === 'DEFPAL') {
      let themed: Uint8Array | null = null;
      try {
        themed = this.library.palette(name);
      } catch {
        themed = null;
      }
      this.palette = themed ? themed.slice() : defaultPalette();
    } else this.palette = this.library.palette(name).slice();
    this.dirty = true;
  }

  private loadPicture(name: string): void {
    const pic = this.library.picture(name);
    const bp = this.pages.BP;
    bp.fill(0);
    for (let y = 0; y < pic.height; y++) bp.set(pic.pixels.subarray(y * pic.width, (y + 1) * pic.width), y * PAGE_WIDTH);
    if (pic.palette) {
      // The text colours stay what they are; the picture brings the rest.
      this.palette = this.palette.slice();
      this.palette.set(pic.palette.subarray(48), 48);
      PC_COLOURS.forEach((c, i) => this.palette.set(c, i * 3));
      this.dirty = true;
    }
  }

  private cut(from: Page, to: Page, r: Rect, x: number, y: number): void {
    if (r.x2 < r.x1 || r.y2 < r.y1) return this.report(`cut ${from} to ${to}: the rectangle ${r.x1}-${r.x2}, ${r.y1}-${r.y2} is empty`);
    const h = r.y2 - r.y1;
    const dest = { x1: x, y1: y - h, x2: x + (r.x2 - r.x1), y2: y };
    if (!within(r) || !within(dest)) this.report(`cut ${from} to ${to}: ${r.x1}-${r.x2}, ${r.y1}-${r.y2} to ${x},${y} reaches off the page`);
    const src = this.pages[from];
    const dst = this.pages[to];
    const copy = from === to ? src.slice() : src;
    for (let row = 0; row <= h; row++) {
      const sy = r.y1 + row;
      const dy = dest.y1 + row;
      if (sy < 0 || sy >= PAGE_HEIGHT || dy < 0 || dy >= PAGE_HEIGHT) continue;
      let sx = r.x1;
      let dx = dest.x1;
      let n = r.x2 - r.x1 + 1;
      if (sx < 0) (dx -= sx), (n += sx), (sx = 0);
      if (dx < 0) (sx -= dx), (n += dx), (dx = 0);
      n = Math.min(n, PAGE_WIDTH - sx, PAGE_WIDTH - dx);
      if (n > 0) dst.set(copy.subarray(sy * PAGE_WIDTH + sx, sy * PAGE_WIDTH + sx + n), dy * PAGE_WIDTH + dx);
    }
    if (to === 'VP') {
      const d = onPage(dest);
      if (d) this.visibleChanged(d);
    }
  }

  private saveBlock(name: string, r: Rect): void {
    if (r.x2 < r.x1 || r.y2 < r.y1) return this.report(`block ${name}: the rectangle ${r.x1}-${r.x2}, ${r.y1}-${r.y2} is empty`);
    const c = onPage(r);
    if (!c) return this.report(`block ${name}: ${r.x1}-${r.x2}, ${r.y1}-${r.y2} is off the page`);
    if (!within(r)) this.report(`block ${name}: ${r.x1}-${r.x2}, ${r.y1}-${r.y2} reaches off the page; the part on it is kept`);
    const width = c.x2 - c.x1 + 1;
    const height = c.y2 - c.y1 + 1;
    const pixels = new Uint8Array(width * height);
    const bp = this.pages.BP;
    for (let y = 0; y < height; y++) pixels.set(bp.subarray((c.y1 + y) * PAGE_WIDTH + c.x1, (c.y1 + y) * PAGE_WIDTH + c.x1 + width), y * width);
    this.blocks.set(name.toUpperCase(), { width, height, pixels });
  }

  /** Puts an image with its lower left corner at x, y; with `transparent`, colour 0 shows what is under it. */
  private place(page: Page, img: Indexed, x: number, y: number, what: string, transparent = true, quiet = false): boolean {
    const top = y - img.height + 1;
    const r = { x1: x, y1: top, x2: x + img.width - 1, y2: y };
    const shown = onPage(r);
    if (!within(r)) {
      if (!quiet) this.report(`${what} at ${x},${y} reaches off the page`);
      if (!shown) return false;
    }
    const dst = this.pages[page];
    const src = img.pixels;
    const x0 = Math.max(0, -x);
    const x1 = Math.min(img.width, PAGE_WIDTH - x);
    for (let row = 0; row < img.height; row++) {
      const dy = top + row;
      if (dy < 0 || dy >= PAGE_HEIGHT) continue;
      const s = row * img.width;
      const d = dy * PAGE_WIDTH + x;
      if (!transparent) {
        dst.set(src.subarray(s + x0, s + x1), d + x0);
        continue;
      }
      // Each row's runs of drawn pixels, copied whole.
      const runs = spansOf(img);
      for (let k = runs.starts[row]; k < runs.starts[row + 1]; k += 2) {
        const a = Math.max(runs.list[k], x0);
        const b = Math.min(runs.list[k + 1], x1);
        if (a < b) dst.set(src.subarray(s + a, s + b), d + a);
      }
    }
    if (page === 'VP' && shown) this.damage = union(this.damage, shown);
    return true;
  }

  private text(page: 'VP' | 'BP', x: number, y: number, colour: number, size: number, text: string): void {
    let font: BitmapFont;
    const name = size === 0 || size === 1 ? LARGE_FONT : this.fontName;
    try {
      font = this.font(name);
    } catch (e) {
      return this.report(`text ${JSON.stringify(text)}: ${(e as Error).message}`);
    }
    if (x < 0 || x >= PAGE_WIDTH || y - font.height < 0 || y > PAGE_HEIGHT)
      return this.report(`text ${JSON.stringify(text)} at ${x},${y} is off the page`);
    if (colour < 0 || colour > 255) this.report(`text colour ${colour} is not a palette entry; ${colour & 255} is used`);
    // Text on the visible page stands on the back page's background, so that a
    // line drawn again (the clock, a name) does not pile up on the old one.
    // Laid out to fit its field, and never drawn past it.
    const fitted = fitText(x, y, text, PAGE_WIDTH);
    drawString(this.pages[page], PAGE_WIDTH, PAGE_HEIGHT, font, x, y - font.height, fitted.text, colour & 255, page === 'VP' ? this.pages.BP : null, fitted.right);
    if (page === 'VP' && fitted.text.length > 0) {
      const drawn = onPage({ x1: x, y1: y - font.height, x2: Math.min(fitted.right, PAGE_WIDTH, x + fitted.text.length * 8) - 1, y2: y - 1 });
      if (drawn) this.damage = union(this.damage, drawn);
    }
  }

  /** A font from the resources; the built-in one answers to its name when they have none of it. */
  private font(name: string): BitmapFont {
    try {
      return this.library.font(name);
    } catch (e) {
      if (name.toUpperCase() === BUILTIN_FONT.name) return BUILTIN_FONT;
      throw e;
    }
  }

  /** The visible screen: the visible page and the windows over it, or the text screen in text mode. */
  compose(graphics: boolean, windows: readonly TextWindow[], screen: TextScreen): VisibleScreen {
    // Drawing on the visible page alone recomposes only the part it touched; anything else (the
    // windows, the text screen, the palette, the mode) the whole screen.
    const whole = this.dirty || (this.damage !== null && (!graphics || this.composedGraphics !== true));
    if (whole) {
      this.version++;
      if (graphics) this.composeGraphics(windows, null);
      else this.composeText(screen);
      this.composedGraphics = graphics;
      this.changed = { x1: 0, y1: 0, x2: this.shownSize.width - 1, y2: this.shownSize.height - 1 };
    } else if (this.damage) {
      this.version++;
      this.changed = this.composeGraphics(windows, this.damage);
    }
    this.dirty = false;
    this.damage = null;
    return { width: this.shownSize.width, height: this.shownSize.height, rgba: this.rgba, version: this.version, changed: this.changed };
  }

  /**
   * The visible page with the windows over it, all of it or the part in `part` and the windows
   * that reach into it (each drawn whole); returns the rectangle composed.
   */
  private composeGraphics(windows: readonly TextWindow[], part: Rect | null): Rect {
    const out = this.composed;
    let r: Rect = part ?? { x1: 0, y1: 0, x2: PAGE_WIDTH - 1, y2: PAGE_HEIGHT - 1 };
    const bounds = windows.map((w) => windowBounds(w));
    const shown = windows.map(() => part === null);
    for (let grown = part !== null; grown; ) {
      grown = false;
      bounds.forEach((b, k) => {
        if (!shown[k] && b && overlaps(b, r)) {
          shown[k] = grown = true;
          r = union(r, b);
        }
      });
    }
    if (part === null) out.set(this.pages.VP);
    else for (let y = r.y1; y <= r.y2; y++) out.set(this.pages.VP.subarray(y * PAGE_WIDTH + r.x1, y * PAGE_WIDTH + r.x2 + 1), y * PAGE_WIDTH + r.x1);
    const drawn = windows.map((w, k) => (shown[k] ? this.drawWindow(out, w, k === windows.length - 1) : null));
    this.shownSize = { width: PAGE_WIDTH, height: PAGE_HEIGHT };
    this.toRgba(out, PAGE_SIZE, this.palette, r);
    // The windows' letters in colours that read on their ground.
    if (drawn.some((d) => d)) {
      const colours = PC_COLOURS.map((_, i) => [this.palette[i * 3], this.palette[i * 3 + 1], this.palette[i * 3 + 2]] as const);
      windows.forEach((w, k) => {
        const d = drawn[k];
        if (d) liftCells(this.rgba, PAGE_WIDTH, PAGE_HEIGHT, w.screen, d.font, w.geometry.x, d.textTop, w.geometry.cellWidth, d.pitch, colours, true, d.first, d.count);
      });
    }
    return r;
  }

  private composeText(screen: TextScreen): void {
    const width = screen.columns * 8;
    const height = screen.rows * 16;
    const out = new Uint8Array(width * height);
    drawCells(out, width, height, screen, BUILTIN_FONT, 0, 0, 8, 16, -1, false);
    this.shownSize = { width, height };
    const pal = new Uint8Array(768);
    PC_COLOURS.forEach((c, i) => pal.set(c, i * 3));
    this.toRgba(out, width * height, pal);
    liftCells(this.rgba, width, height, screen, BUILTIN_FONT, 0, 0, 8, 16, PC_COLOURS, false);
  }

  /** Palette indices to pixels, all `count` of them or those in `part` of a page-wide picture. */
  private toRgba(indices: Uint8Array, count: number, pal: Uint8Array, part?: Rect): void {
    if (this.rgba.length !== count * 4) this.rgba = new Uint8ClampedArray(count * 4);
    const rgb = this.rgbTable;
    for (let i = 0; i < 256; i++) {
      const r = pal[i * 3], g = pal[i * 3 + 1], b = pal[i * 3 + 2];
      rgb[i] = LITTLE_ENDIAN ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
    }
    const px = new Uint32Array(this.rgba.buffer, this.rgba.byteOffset, count);
    if (!part) {
      for (let i = 0; i < count; i++) px[i] = rgb[indices[i]];
      return;
    }
    for (let y = part.y1; y <= part.y2; y++)
      for (let i = y * PAGE_WIDTH + part.x1, end = y * PAGE_WIDTH + part.x2; i <= end; i++) px[i] = rgb[indices[i]];
  }

  /** Draws a window; returns its font and where its text begins, or null when nothing is drawn. */
  private drawWindow(out: Uint8Array, w: TextWindow, top: boolean): ({ font: BitmapFont; textTop: number } & RowView) | null {
    const g = w.geometry;
    if (g.width <= 0 || g.height <= 0) return null;
    let font: BitmapFont;
    try {
      font = this.font(w.font);
    } catch (e) {
      if (!this.reportedWindowFonts.has(w)) {
        this.reportedWindowFonts.add(w);
        this.report(`window ${w.numbers[0]}: ${(e as Error).message}`);
      }
      return null;
    }
    const frameColour = w.numbers[5] & 255;
    let textTop = g.y;
    if (w.flags[0]) {
      const bar = (yy: number, label: string) => {
        fillRect(out, { x1: g.x, y1: yy, x2: g.x + g.width - 1, y2: yy + g.cellHeight - 1 }, frameColour);
        const room = Math.floor(g.width / 8);
        const shown = label.slice(0, room);
        drawString(out, PAGE_WIDTH, PAGE_HEIGHT, font, g.x + Math.max(0, Math.floor((room - shown.length) / 2)) * 8, yy, shown, 15, null, g.x + g.width);
      };
      bar(g.y, w.title);
      bar(g.y + g.height - g.cellHeight, w.footer);
      textTop += g.cellHeight;
    }
    const view = spacedRows(w.screen, font, g.cellHeight, g.y + g.height - (w.flags[0] ? g.cellHeight : 0) - textTop);
    drawCells(out, PAGE_WIDTH, PAGE_HEIGHT, w.screen, font, g.x, textTop, g.cellWidth, view.pitch, top && w.flags[4] ? w.numbers[6] & 15 : -1, true, view.first, view.count);
    return { font, textTop, ...view };
  }
}

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

/** All a window's drawing may reach (its bars and its rows of cells, all inside its place), on the page; null when none. */
function windowBounds(w: TextWindow): Rect | null {
  const g = w.geometry;
  if (g.width <= 0 || g.height <= 0) return null;
  return onPage({ x1: g.x, y1: g.y, x2: g.x + Math.max(g.width, w.screen.columns * g.cellWidth) - 1, y2: g.y + g.height - 1 });
}

interface Spans {
  /** row r's runs are list[starts[r]] .. list[starts[r + 1]], pairs of start and end column */
  starts: Int32Array;
  list: Int32Array;
}

const SPANS = new WeakMap<Indexed, Spans>();

/** The runs of pixels that are not transparent, row by row, found once per image. */
function spansOf(img: Indexed): Spans {
  let spans = SPANS.get(img);
  if (spans) return spans;
  const starts = new Int32Array(img.height + 1);
  const list: number[] = [];
  for (let y = 0; y < img.height; y++) {
    starts[y] = list.length;
    let x = 0;
    while (x < img.width) {
      while (x < img.width && img.pixels[y * img.width + x] === TRANSPARENT) x++;
      const a = x;
      while (x < img.width && img.pixels[y * img.width + x] !== TRANSPARENT) x++;
      if (x > a) list.push(a, x);
    }
  }
  starts[img.height] = list.length;
  spans = { starts, list: Int32Array.from(list) };
  SPANS.set(img, spans);
  return spans;
}

function fillRect(out: Uint8Array, r: Rect, colour: number): void {
  const c = onPage(r);
  if (!c) return;
  for (let y = c.y1; y <= c.y2; y++) out.fill(colour, y * PAGE_WIDTH + c.x1, y * PAGE_WIDTH + c.x2 + 1);
}

/**
 * A line of text, glyph rows from `top` down; with `ground`, each cell first
 * gets the pixels of that page under it. Nothing is drawn past `right` or off the page.
 */
function drawString(
  out: Uint8Array,
  width: number,
  height: number,
  font: BitmapFont,
  x: number,
  top: number,
  text: string,
  colour: number,
  ground: Uint8Array | null,
  right = width,
): void {
  const h = font.height;
  const limit = Math.min(right, width);
  for (let k = 0; k < text.length; k++) {
    const cx = x + k * 8;
    if (cx >= limit) break;
    const glyph = (text.charCodeAt(k) & 255) * h;
    for (let row = 0; row < h; row++) {
      const y = top + row;
      if (y < 0 || y >= height) continue;
      const bits = font.glyphs[glyph + row];
      const at = y * width + cx;
      for (let col = 0; col < 8; col++) {
        if (cx + col < 0 || cx + col >= limit) continue;
        if (bits & (0x80 >> col)) out[at + col] = colour;
        else if (ground) out[at + col] = ground[at + col];
      }
    }
  }
}

/** Character cells with their colours; a cursor cell is underlined when cursorColour >= 0. */
/** Which of a window's rows are drawn, and how far apart. */
interface RowView {
  first: number;
  count: number;
  pitch: number;
}

/** Rows of an 8-pixel font in 8-pixel cells touch: such a window's rows are drawn 2 pixels apart. */
const ROW_GAP = 2;

/**
 * A window whose font fills its cells is drawn with a gap between its rows: as many rows as the
 * window's height holds that way, the ones around the cursor (where the newest lines are).
 */
function spacedRows(screen: TextScreen, font: BitmapFont, cellHeight: number, height: number): RowView {
  const all: RowView = { first: 0, count: screen.rows, pitch: cellHeight };
  if (font.height < cellHeight || cellHeight > 8 || screen.rows < 3) return all;
  const pitch = cellHeight + ROW_GAP;
  const count = Math.max(1, Math.floor(height / pitch));
  if (count >= screen.rows) return { ...all, pitch };
  const first = Math.min(screen.rows - count, Math.max(0, screen.row - count + 1));
  return { first, count, pitch };
}

function drawCells(
  out: Uint8Array,
  width: number,
  height: number,
  screen: TextScreen,
  font: BitmapFont,
  x0: number,
  y0: number,
  cw: number,
  ch: number,
  cursorColour: number,
  clip: boolean,
  first = 0,
  count = screen.rows,
): void {
  const h = Math.min(font.height, ch);
  for (let r = first; r < Math.min(screen.rows, first + count); r++) {
    const top = y0 + (r - first) * ch;
    if (clip && top + ch > height) break;
    for (let c = 0; c < screen.columns; c++) {
      const left = x0 + c * cw;
      if (left + Math.min(cw, 8) > width) break;
      const cell = r * screen.columns + c;
      const attr = screen.attrs[cell];
      const fg = attr & 15;
      const bg = (attr >> 4) & (screen.iceColours ? 15 : 7);
      const glyph = screen.chars[cell] * font.height;
      for (let row = 0; row < ch; row++) {
        const y = top + row;
        if (y >= height) break;
        const bits = row < h ? font.glyphs[glyph + row] : 0;
        const at = y * width + left;
        for (let col = 0; col < cw && left + col < width; col++) out[at + col] = col < 8 && bits & (0x80 >> col) ? fg : bg;
      }
      if (cursorColour >= 0 && r === screen.row && c === screen.column)
        for (let row = Math.max(0, ch - 2); row < ch; row++) out.fill(cursorColour, (top + row) * width + left, (top + row) * width + left + Math.min(cw, width - left));
    }
  }
}
