// What the door's commands have built up on the caller's screen, as data: the
// three picture pages (BP back, WP work, VP visible) with what is drawn on
// each, saved blocks, input definitions, sounds and settings, and the board
// as the game draws it. Rendering is a separate concern; this model is what
// a renderer, the text view and the tests all read.

import { BoundedMap, DropReporter, MAX_BLOCK_ITEM_BYTES, MAX_BLOCKS, MAX_INPUTS, MAX_MISSING_PICTURES, MAX_PAGE_ITEM_BYTES, MAX_PAGE_ITEMS, MAX_WINDOWS, textBytes } from './bounds.js';
import { Page, TerminalCommand } from './commands.js';
import { TextScreen } from './textscreen.js';

export type Item =
  | { kind: 'sprite'; x: number; y: number; name: string }
  | { kind: 'block'; x: number; y: number; name: string }
  | { kind: 'text'; x: number; y: number; colour: number; size: number; text: string };

function itemBytes(it: Item): number {
  return textBytes(it.kind === 'text' ? it.text : it.name);
}

/**
 * What is drawn on one page, by place: whatever is drawn covers what was drawn at the same spot
 * before (a disc turned over, the clock redrawn every second), so one item of a kind is kept per
 * point, found at once however many the page holds. Newest last; past the page's bound the
 * oldest go.
 */
export class PageState {
  private readonly byPlace: BoundedMap<string, Item>;

  constructor(
    public picture: string | null = null,
    items: Iterable<Item> = [],
    dropped: (item: Item) => void = () => {},
  ) {
    this.byPlace = new BoundedMap<string, Item>(MAX_PAGE_ITEMS, MAX_PAGE_ITEM_BYTES, itemBytes, { dropped: (_, item) => dropped(item) });
    for (const it of items) this.place(it);
  }

  place(item: Item): void {
    const key = `${item.kind}${item.x},${item.y}`;
    this.byPlace.delete(key);
    this.byPlace.set(key, item);
  }

  /** In drawing order, oldest first. */
  values(): IterableIterator<Item> {
    return this.byPlace.values();
  }

  get size(): number {
    return this.byPlace.size;
  }

  get items(): Item[] {
    return [...this.byPlace.values()];
  }
}

export interface Block {
  name: string;
  x1: number;
  x2: number;
  y1: number;
  y2: number;
  picture: string | null;
  items: Item[];
}

export interface Rect {
  x1: number;
  x2: number;
  y1: number;
  y2: number;
}

export interface Region extends Rect {
  id: number;
  mode: number;
  keys: string;
}

export interface Field extends Rect {
  id: number;
  mode: number;
  option: number;
}

export interface PushButton {
  id: number;
  up: string;
  down: string;
  x: number;
  y: number;
  key: number;
  character: number;
  label: string;
}

export interface TextWindow {
  numbers: number[];
  flags: boolean[];
  title: string;
  footer: string;
  font: string;
  screen: TextScreen;
  /** where it lies on the screen, in pixels, cut to the page */
  geometry: WindowGeometry;
  /** what was wrong with where the door asked for it, if anything */
  problem?: string;
}

export interface WindowGeometry {
  x: number;
  y: number;
  width: number;
  height: number;
  cellWidth: number;
  cellHeight: number;
}

const SCREEN_WIDTH = 640;
const SCREEN_HEIGHT = 480;

/**
 * A window's place from its command: columns left..right and rows top..bottom
 * (numbers 2 to 5, from 1) in cells of the size the last "1SCALE" set. A
 * window with a title (the first flag) gives its top row to the title and its
 * bottom row to the footer.
 */
export function windowGeometry(numbers: number[], flags: boolean[], cell: { width: number; height: number }): { geometry: WindowGeometry; columns: number; rows: number; problem?: string } {
  const cw = Math.max(1, Math.min(64, cell.width));
  const ch = Math.max(1, Math.min(64, cell.height));
  const [, left, right, top, bottom] = numbers;
  let x1 = (left - 1) * cw;
  let x2 = right * cw;
  let y1 = (top - 1) * ch;
  let y2 = bottom * ch;
  let problem: string | undefined;
  if (x2 <= x1 || y2 <= y1) problem = `window ${numbers[0]} has no room: columns ${left}-${right}, rows ${top}-${bottom}`;
  else if (x1 < 0 || y1 < 0 || x2 > SCREEN_WIDTH || y2 > SCREEN_HEIGHT)
    problem = `window ${numbers[0]} (columns ${left}-${right}, rows ${top}-${bottom} of ${cw}x${ch}) is larger than the screen; it is cut to it`;
  x1 = Math.max(0, Math.min(SCREEN_WIDTH, x1));
  x2 = Math.max(x1, Math.min(SCREEN_WIDTH, x2));
  y1 = Math.max(0, Math.min(SCREEN_HEIGHT, y1));
  y2 = Math.max(y1, Math.min(SCREEN_HEIGHT, y2));
  const columns = Math.floor((x2 - x1) / cw);
  const rows = Math.floor((y2 - y1) / ch) - (flags[0] ? 2 : 0);
  return { geometry: { x: x1, y: y1, width: columns * cw, height: Math.max(0, Math.floor((y2 - y1) / ch)) * ch, cellWidth: cw, cellHeight: ch }, columns, rows, problem };
}

/**
 * Where the game puts its discs: square (i, j) has its sprite's lower left
 * corner at (254 + 46(i-1), 60 + 46(j-1)). The square itself, as the board
 * picture draws it and as clicks find it, covers x 249 + 46(i-1) to +45 and
 * y 16 + 46(j-1) to +45.
 */
export const BOARD = { left: 254, top: 60, step: 46, size: 8 } as const;
export const SQUARES = { x: 249, y: 16 } as const;

export type Cell = '.' | 'B' | 'W';

const MAX_SOUNDS = 64;

/** Text whose corner lies off the page cannot be drawn: it is not kept either. */
function textOnPage(x: number, y: number): boolean {
  return x >= 0 && x < SCREEN_WIDTH && y > 0 && y <= SCREEN_HEIGHT;
}

/** A picture is at most a page in size: one whose lower left corner is this far off cannot touch the page. */
function pictureMayShow(x: number, y: number): boolean {
  return x < SCREEN_WIDTH && x > -SCREEN_WIDTH && y >= 0 && y < 2 * SCREEN_HEIGHT - 1;
}

function inside(x: number, y: number, r: Rect): boolean {
  return x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2;
}

export class Scene {
  graphics = false;
  pages: Record<Page, PageState>;
  /** the blocks the door saved, the one used longest ago dropped first past the bound */
  blocks: BoundedMap<string, Block>;
  /** the door's input definitions, the oldest dropped first past the bound (a frame at most each) */
  regions: BoundedMap<number, Region>;
  fields: BoundedMap<number, Field>;
  keyMaps: BoundedMap<number, { key: number; character: string }>;
  buttons: BoundedMap<number, PushButton>;
  windows: TextWindow[] = [];
  scale = { width: 8, height: 16 };
  cursor = { column: 1, row: 1 };
  sounds: { sound: string; rate: number }[] = [];
  soundCount = 0;
  music = '';
  theme = '';
  font = '';
  effects = '';
  palette = '';
  resources = '';
  backgroundPaused = false;
  /** pictures the door asked for that the store does not hold (the latest, bounded) */
  missingPictures = new Set<string>();
  private readonly drops: DropReporter;
  /** told of each block the bound drops, by its upper-cased name */
  onBlockDropped: (name: string) => void = () => {};

  constructor(
    private readonly hasFile: (name: string) => boolean = () => true,
    onProblem: (message: string) => void = () => {},
  ) {
    this.drops = new DropReporter(onProblem);
    const inputs = <K, V>(what: string) =>
      new BoundedMap<K, V>(MAX_INPUTS, Infinity, () => 0, { dropped: (id) => this.drops.drop(what, () => `more than ${MAX_INPUTS} ${what}: ${what} ${String(id)}, the oldest, is dropped`) });
    this.regions = inputs('regions');
    this.fields = inputs('fields');
    this.keyMaps = inputs('key mappings');
    this.buttons = inputs('push buttons');
    this.blocks = new BoundedMap<string, Block>(MAX_BLOCKS, MAX_BLOCK_ITEM_BYTES, (b) => b.items.reduce((n, it) => n + itemBytes(it), 64), {
      touch: true,
      dropped: (name, b, why) => {
        this.drops.drop('saved blocks', () => `${why === 'count' ? `more than ${MAX_BLOCKS} saved blocks` : 'the saved blocks hold too many items'}: block ${b.name}, used longest ago, is dropped`);
        this.onBlockDropped(name);
      },
    });
    this.pages = { BP: this.emptyPage('BP'), WP: this.emptyPage('WP'), VP: this.emptyPage('VP') };
  }

  private emptyPage(page: Page, picture: string | null = null, items: Iterable<Item> = []): PageState {
    return new PageState(picture, items, () => this.drops.drop(`items on ${page}`, () => `page ${page} holds ${MAX_PAGE_ITEMS} items or ${MAX_PAGE_ITEM_BYTES >> 20} MB of them, the most it keeps: the oldest are dropped`));
  }

  apply(c: TerminalCommand): void {
    switch (c.kind) {
      case 'graphicsMode':
        this.graphics = true;
        return;
      case 'exitGraphics':
        this.graphics = false;
        this.clearGraphics();
        this.regions.clear();
        this.fields.clear();
        this.buttons.clear();
        this.keyMaps.clear();
        return;
      case 'reset':
        this.clearGraphics();
        return;
      case 'palette':
        this.palette = c.name;
        return;
      case 'resources':
        this.resources = c.name;
        return;
      case 'theme':
        this.theme = c.name;
        return;
      case 'music':
        this.music = c.name;
        return;
      case 'font':
        this.font = c.name;
        return;
      case 'effects':
        this.effects = c.name;
        return;
      case 'openWindow': {
        const place = windowGeometry(c.numbers, c.flags, this.scale);
        const screen = new TextScreen(Math.max(1, place.columns), Math.max(1, place.rows));
        const colour = c.numbers[6];
        if (colour >= 0 && colour <= 15) {
          screen.foreground = colour & 7;
          screen.bold = colour >= 8;
          screen.clear();
        }
        if (place.columns < 1 || place.rows < 1) place.geometry.width = place.geometry.height = 0;
        this.windows.push({ numbers: c.numbers, flags: c.flags, title: c.title, footer: c.footer, font: c.font, screen, geometry: place.geometry, problem: place.problem });
        if (this.windows.length > MAX_WINDOWS) {
          const gone = this.windows.shift()!;
          this.drops.drop('windows', () => `more than ${MAX_WINDOWS} windows open: window ${gone.numbers[0]}, the one under all others, is dropped`);
        }
        // Text goes on from the top left of the new window.
        this.cursor = { column: 1, row: 1 };
        return;
      }
      case 'closeWindow':
        this.windows.pop();
        return;
      case 'scaleWindow':
        this.scale = { width: c.width, height: c.height };
        return;
      case 'moveCursor': {
        this.cursor = c.relative
          ? { column: this.cursor.column + c.column, row: this.cursor.row + c.row }
          : { column: c.column, row: c.row };
        // The window's text goes on from the new place.
        const screen = this.windows[this.windows.length - 1]?.screen;
        if (screen) screen.moveTo(this.cursor.column - 1, this.cursor.row - 1);
        return;
      }
      case 'loadPicture':
        // A picture replaces the whole back page.
        this.pages.BP = this.emptyPage('BP', c.name);
        if (!this.hasFile(c.name)) {
          this.missingPictures.delete(c.name);
          this.missingPictures.add(c.name);
          if (this.missingPictures.size > MAX_MISSING_PICTURES) this.missingPictures.delete(this.missingPictures.values().next().value as string);
        }
        return;
      case 'copyPage':
        this.pages[c.to] = this.emptyPage(c.to, this.pages[c.from].picture, this.pages[c.from].values());
        return;
      case 'cutPage':
        return this.cut(c.from, c.to, c, c.x - c.x1, c.y - c.y2);
      case 'saveBlock': {
        const bp = this.pages.BP;
        this.blocks.set(c.name.toUpperCase(), {
          name: c.name,
          x1: c.x1,
          x2: c.x2,
          y1: c.y1,
          y2: c.y2,
          picture: bp.picture,
          // Items are never changed once placed: the block shares them with the page.
          items: [...bp.values()].filter((it) => inside(it.x, it.y, c)),
        });
        return;
      }
      case 'releaseBlock':
        this.blocks.delete(c.name.toUpperCase());
        return;
      case 'putBlock':
        // A block in use is kept before one that is not.
        this.blocks.get(c.name.toUpperCase());
        this.place('VP', { kind: 'block', x: c.x, y: c.y, name: c.name });
        return;
      case 'sprite':
        this.place('WP', { kind: 'sprite', x: c.x, y: c.y, name: c.name });
        return;
      case 'text':
        // The renderer tells the problem; nothing of it is kept.
        if (!textOnPage(c.x, c.y)) return;
        this.place(c.page, { kind: 'text', x: c.x, y: c.y, colour: c.colour, size: c.size, text: c.text });
        return;
      case 'region':
        if (c.x2 - c.x1 <= 1 && c.y2 - c.y1 <= 1) this.regions.delete(c.id);
        else this.regions.set(c.id, { id: c.id, x1: c.x1, x2: c.x2, y1: c.y1, y2: c.y2, mode: c.mode, keys: c.keys });
        return;
      case 'field':
        if (c.x2 - c.x1 <= 1 && c.y2 - c.y1 <= 1) this.fields.delete(c.id);
        else this.fields.set(c.id, { id: c.id, x1: c.x1, x2: c.x2, y1: c.y1, y2: c.y2, mode: c.mode, option: c.option });
        return;
      case 'keyMap':
        if (c.id === 0 && c.key === 0) this.keyMaps.clear();
        else this.keyMaps.set(c.key, { key: c.key, character: c.character });
        return;
      case 'pushButton':
        this.blocks.get(c.up.toUpperCase());
        this.buttons.set(c.id, { id: c.id, up: c.up, down: c.down, x: c.x, y: c.y, key: c.key, character: c.character, label: c.label });
        return;
      case 'sound':
        this.soundCount++;
        this.sounds.push({ sound: c.sound, rate: c.rate });
        if (this.sounds.length > MAX_SOUNDS) this.sounds.shift();
        return;
      case 'pauseBackground':
        this.backgroundPaused = c.paused;
        return;
      case 'query':
      case 'fileQuery':
      case 'unknown':
        return;
    }
  }

  private clearGraphics(): void {
    this.pages = { BP: this.emptyPage('BP'), WP: this.emptyPage('WP'), VP: this.emptyPage('VP') };
    this.windows = [];
  }

  private place(page: Page, item: Item): void {
    // The renderer tells the problem of a picture placed off the page; the scene keeps nothing of it.
    if (item.kind !== 'text' && !pictureMayShow(item.x, item.y)) return;
    this.pages[page].place(item);
  }

  private cut(from: Page, to: Page, rect: Rect, dx: number, dy: number): void {
    const target: Rect = { x1: rect.x1 + dx, x2: rect.x2 + dx, y1: rect.y1 + dy, y2: rect.y2 + dy };
    // A disc's place is the corner below its square: the bottom row's lies under the area the
    // door cuts, while the disc itself (up to 4 pixels above it) is inside.
    const at = (it: Item) => (it.kind === 'sprite' ? { x: it.x + 1, y: it.y - 4 } : it);
    const within = (it: Item, r: Rect) => inside(at(it).x, at(it).y, r);
    const kept = this.pages[to].items.filter((it) => !within(it, target));
    const moved = this.pages[from].items.filter((it) => within(it, rect)).map((it) => ({ ...it, x: it.x + dx, y: it.y + dy }));
    this.pages[to] = this.emptyPage(to, this.pages[to].picture ?? this.pages[from].picture, [...kept, ...moved]);
  }

  /** The board as the visible page shows it: rows j = 1..8, columns i = 1..8. */
  board(): Cell[][] {
    const rows: Cell[][] = [];
    for (let j = 0; j < BOARD.size; j++) rows.push(new Array<Cell>(BOARD.size).fill('.'));
    for (const it of this.pages.VP.values()) {
      if (it.kind !== 'sprite') continue;
      const i = (it.x - BOARD.left) / BOARD.step;
      const j = (it.y - BOARD.top) / BOARD.step;
      if (!Number.isInteger(i) || !Number.isInteger(j) || i < 0 || j < 0 || i >= BOARD.size || j >= BOARD.size) continue;
      const name = it.name.toUpperCase();
      if (name === 'BCHIP') rows[j][i] = 'B';
      else if (name === 'WCHIP') rows[j][i] = 'W';
    }
    return rows;
  }

  /** The square under a screen point, or null off the board. */
  squareAt(x: number, y: number): { column: number; row: number } | null {
    const i = Math.floor((x - SQUARES.x) / BOARD.step);
    const j = Math.floor((y - SQUARES.y) / BOARD.step);
    if (i < 0 || j < 0 || i >= BOARD.size || j >= BOARD.size) return null;
    return { column: i + 1, row: j + 1 };
  }

  /** The rectangle a push button covers: its up picture's size, placed with its lower left corner at x, y. */
  buttonRect(b: PushButton): Rect | null {
    const block = this.blocks.get(b.up.toUpperCase());
    if (!block) return null;
    return { x1: b.x, x2: b.x + (block.x2 - block.x1), y1: b.y - (block.y2 - block.y1), y2: b.y };
  }

  /** Push buttons that can be clicked now (their pictures not taken away). */
  activeButtons(): PushButton[] {
    return [...this.buttons.values()].filter((b) => b.up.toUpperCase() !== 'NONE');
  }

  regionAt(x: number, y: number): Region | null {
    let hit: Region | null = null;
    for (const r of this.regions.values()) if (inside(x, y, r)) hit = r;
    return hit;
  }

  /** Texts on the visible page, in drawing order. */
  visibleTexts(): Extract<Item, { kind: 'text' }>[] {
    return this.pages.VP.items.filter((it): it is Extract<Item, { kind: 'text' }> => it.kind === 'text');
  }

  /** The scene as plain text, for the command-line caller and for test failures. */
  describe(): string {
    const out: string[] = [];
    out.push(`mode: ${this.graphics ? 'graphics' : 'text'}${this.backgroundPaused ? ' (background paused)' : ''}`);
    out.push(`music: ${this.music}  theme: ${this.theme}  font: ${this.font}  effects: ${this.effects}`);
    for (const page of ['BP', 'WP', 'VP'] as Page[]) {
      const p = this.pages[page];
      out.push(`${page}: ${p.picture ?? '(empty)'}, ${p.size} items`);
    }
    const texts = this.visibleTexts();
    const byRow = new Map<number, typeof texts>();
    for (const t of texts) byRow.set(t.y, [...(byRow.get(t.y) ?? []).filter((o) => o.x !== t.x), t]);
    for (const y of [...byRow.keys()].sort((a, b) => a - b))
      for (const t of byRow.get(y)!.sort((a, b) => a.x - b.x)) out.push(`  text ${t.x},${t.y} c${t.colour}: ${t.text}`);
    const board = this.board();
    if (board.some((r) => r.some((c) => c !== '.'))) {
      out.push('board:');
      out.push('   1 2 3 4 5 6 7 8');
      board.forEach((r, j) => out.push(` ${j + 1} ${r.join(' ')}`));
    }
    for (const r of this.regions.values()) out.push(`region ${r.id} ${r.x1}-${r.x2},${r.y1}-${r.y2} sends ${JSON.stringify(r.keys)}`);
    for (const b of this.activeButtons()) out.push(`button ${b.id} ${b.up} at ${b.x},${b.y} sends ${b.character}`);
    for (const w of this.windows) {
      out.push(`window ${w.title || '(untitled)'} ${w.font}`);
      const body = w.screen.text().replace(/\n+$/, '');
      if (body) out.push(...body.split('\n').map((l) => '  | ' + l));
    }
    return out.join('\n');
  }
}
