import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { MemoryStore, ResourceStore, Terminal, TerminalEvent, TerminalOptions } from '../src/core/index.js';
import { Session } from '../src/host/index.js';

export const GS = 0x1d;

/** A framed command as the door puts it on the line. */
export function frame(text: string): Uint8Array {
  return Uint8Array.from([GS, 0x7b, ...Buffer.from(text, 'latin1'), 0x7d]);
}

export function frames(...texts: string[]): Uint8Array {
  return Buffer.concat(texts.map((t) => frame(t)));
}

export interface Rig {
  terminal: Terminal;
  sent: number[];
  events: TerminalEvent[];
  store: ResourceStore;
  /** everything sent back so far, as text, and cleared */
  take(): number[];
}

export function rig(options: Partial<TerminalOptions> = {}): Rig {
  const sent: number[] = [];
  const events: TerminalEvent[] = [];
  const store = options.store ?? new MemoryStore();
  const terminal = new Terminal({ ...options, store, send: (b) => sent.push(...b) });
  terminal.on((e) => events.push(e));
  return {
    terminal,
    sent,
    events,
    store,
    take() {
      const out = sent.slice();
      sent.length = 0;
      return out;
    },
  };
}

export function tempDir(prefix: string): string {
  return fs.mkdtempSync(path.join(os.tmpdir(), `qkterm-${prefix}-`));
}

/** Sets a file's modification time to a local wall time, as a DOS machine would have stamped it. */
export function touch(file: string, localTime: string): void {
  execFileSync('touch', ['-d', localTime, file]);
}

/** A file of pseudo-random bytes that compresses partly (so deflate and store both occur). */
export function sampleBytes(size: number, seed = 1): Buffer {
  const b = Buffer.alloc(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    b[i] = i % 3 === 0 ? x >>> 24 : 0x41 + (i % 7);
  }
  return b;
}

/** A FIFO for the door's FLIPO_KEYS: the sysop's keyboard, typed on by the test. */
export function sysopKeyboard(dir: string): { path: string; write(bytes: string): void } {
  const file = path.join(dir, 'keys.fifo');
  fs.rmSync(file, { force: true });
  execFileSync('mkfifo', [file]);
  // Read and write, so that opening it never waits for the door.
  const fd = fs.openSync(file, fs.constants.O_RDWR);
  return { path: file, write: (bytes) => fs.writeSync(fd, Buffer.from(bytes, 'latin1')) };
}

// --- the door's programs, as the build makes them ----------------------------------

export const ROOT = path.join(__dirname, '../../..');
export const FLIPO = process.env.FLIPO_DOOR ?? path.join(ROOT, 'build/shell/flipo');
export const LOBBY = process.env.FLIPO_LOBBY_DOOR ?? path.join(ROOT, 'build/tests/screens/lobby/flipo_lobby');
export const SETUP_TOOL = process.env.FLIPO_SETUP_TOOL ?? path.join(ROOT, 'build/tools/flipo-setup');
/** the game directory the build makes: the resources, the help file, SCORE.DAT */
export const GAME_FILES = path.join(ROOT, 'build/gamedir');

/** how long an end-to-end test waits for what the door should show */
export const WAIT = 20_000;

export const COMPUTER = -1;
export const VACANT = -2;
/** a message box's title and its first two lines */
export const BOX_TITLE = '2XTBP,197,146,15,0,';
export const BOX_LINE1 = '2XTBP,190,189,12,0,';
export const BOX_LINE2 = '2XTBP,190,210,12,0,';
/** the game screen's side to move */
export const TURN_TEXT = '2XT,44,239,15,1,';

// --- the shared files ---------------------------------------------------------

export type Cell = 0 | 1 | 2;
export interface Room {
  black: number;
  white: number;
  /** board[(i - 1) * 8 + (j - 1)] for column i, row j */
  board: Cell[];
  turn: number;
  number: number;
  passes: number;
  inUse: number;
  waiting: number;
  atBoard: number;
  moves: number;
}

export function startRoom(number: number, black: number, white: number): Room {
  const board = new Array<Cell>(64).fill(0);
  board[(4 - 1) * 8 + 3] = 1;
  board[(4 - 1) * 8 + 4] = 2;
  board[(5 - 1) * 8 + 3] = 2;
  board[(5 - 1) * 8 + 4] = 1;
  return { black, white, board, turn: 1, number, passes: 0, inUse: 1, waiting: 0, atBoard: 0, moves: 0 };
}

export function encodeRoom(r: Room): Buffer {
  const b = Buffer.alloc(77);
  b.writeInt16LE(r.black, 0);
  b.writeInt16LE(r.white, 2);
  r.board.forEach((c, k) => (b[4 + k] = c));
  b[68] = r.turn;
  b.writeUInt16LE(r.number, 69);
  b[71] = r.passes;
  b[72] = r.inUse;
  b[73] = r.waiting;
  b[74] = r.atBoard;
  b.writeUInt16LE(r.moves, 75);
  return b;
}

export function decodeRoom(b: Buffer): Room {
  return {
    black: b.readInt16LE(0),
    white: b.readInt16LE(2),
    board: [...b.subarray(4, 68)] as Cell[],
    turn: b[68],
    number: b.readUInt16LE(69),
    passes: b[71],
    inUse: b[72],
    waiting: b[73],
    atBoard: b[74],
    moves: b.readUInt16LE(75),
  };
}

/**
 * A shared file as it is now. On the two mounts of a shared folder (tests/shared_fs, which sets
 * FLIPO_SHARED_MOUNT_A and _B) it is read past this machine's cache (O_DIRECT), as the door reads
 * it there.
 */
export function readShared(file: string): Buffer {
  if (!(process.env.FLIPO_SHARED_MOUNT_A && process.env.FLIPO_SHARED_MOUNT_B)) return fs.readFileSync(file);
  const fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_DIRECT);
  try {
    const parts: Buffer[] = [];
    for (;;) {
      const block = Buffer.alloc(65536);
      const n = fs.readSync(fd, block, 0, block.length, null);
      if (n <= 0) break;
      parts.push(block.subarray(0, n));
    }
    return Buffer.concat(parts);
  } finally {
    fs.closeSync(fd);
  }
}

export function readRooms(dir: string): Room[] {
  const b = readShared(path.join(dir, 'GAMES.DAT'));
  assert.equal(b.length % 77, 0, 'GAMES.DAT holds whole rooms');
  const rooms: Room[] = [];
  for (let k = 0; k < b.length; k += 77) rooms.push(decodeRoom(b.subarray(k, k + 77)));
  return rooms;
}

export interface Player {
  name: string;
  wins: number;
  playing: number;
  index: number;
  online: number;
}

export function encodePlayer(p: Player): Buffer {
  const b = Buffer.alloc(66);
  b[0] = p.name.length;
  b.write(p.name, 1, 'latin1');
  b.writeInt32LE(p.wins, 51);
  b[62] = p.playing;
  b.writeUInt16LE(p.index, 63);
  b[65] = p.online;
  return b;
}

export function readPlayers(dir: string): Player[] {
  const b = readShared(path.join(dir, 'PLAYERS.DAT'));
  const players: Player[] = [];
  for (let k = 0; k + 66 <= b.length; k += 66) {
    const r = b.subarray(k, k + 66);
    players.push({ name: r.subarray(1, 1 + r[0]).toString('latin1'), wins: r.readInt32LE(51), playing: r[62], index: r.readUInt16LE(63), online: r[65] });
  }
  return players;
}

// --- the rules, to choose moves and foresee boards --------------------------------

const DIRECTIONS = [[0, 1], [0, -1], [1, 0], [-1, 0], [-1, 1], [-1, -1], [1, -1], [1, 1]];

function at(board: Cell[], i: number, j: number): Cell {
  return board[(i - 1) * 8 + (j - 1)];
}

function flips(board: Cell[], i: number, j: number, colour: Cell): number[] {
  if (at(board, i, j) !== 0) return [];
  const other = colour === 1 ? 2 : 1;
  const all: number[] = [];
  for (const [di, dj] of DIRECTIONS) {
    const line: number[] = [];
    let x = i + di;
    let y = j + dj;
    while (x >= 1 && x <= 8 && y >= 1 && y <= 8 && at(board, x, y) === other) {
      line.push((x - 1) * 8 + (y - 1));
      x += di;
      y += dj;
    }
    if (line.length > 0 && x >= 1 && x <= 8 && y >= 1 && y <= 8 && at(board, x, y) === colour) all.push(...line);
  }
  return all;
}

export function legalMoves(board: Cell[], colour: Cell): [number, number][] {
  const moves: [number, number][] = [];
  for (let i = 1; i <= 8; i++) for (let j = 1; j <= 8; j++) if (flips(board, i, j, colour).length > 0) moves.push([i, j]);
  return moves;
}

export function play(board: Cell[], i: number, j: number, colour: Cell): Cell[] {
  const next = board.slice();
  for (const k of flips(board, i, j, colour)) next[k] = colour;
  next[(i - 1) * 8 + (j - 1)] = colour;
  return next;
}

/**
 * The board the door last drew in a caller's commands, from its sprite commands (the terminal's scene
 * keeps the discs of a cut only where the cut's rectangle reaches, and row 8's discs sit at its
 * lower edge).
 */
export function shownBoard(commands: string[]): Cell[] {
  const end = commands.lastIndexOf('2CUTWP2VP,254,614,17,378,254,378');
  const start = commands.lastIndexOf('2CUTBP2WP,254,614,17,378,254,378', end);
  assert.ok(start >= 0 && end > start, 'a board was drawn');
  const board = new Array<Cell>(64).fill(0);
  for (const command of commands.slice(start + 1, end)) {
    const m = /^2sD,(\d+),(\d+),(BCHIP|WCHIP)$/.exec(command);
    assert.ok(m, command);
    const i = (Number(m[1]) - 254) / 46 + 1;
    const j = (Number(m[2]) - 60) / 46 + 1;
    board[(i - 1) * 8 + (j - 1)] = m[3] === 'BCHIP' ? 1 : 2;
  }
  return board;
}


/** The counts of the last redraw at or before `before`. */
export function lastCounts(commands: string[], before: number): { black: number; white: number } {
  let black = -1;
  let white = -1;
  for (let k = 0; k <= before && k < commands.length; k++) {
    const m = /^2XT,106,(260|295),15,1,(\d{4})$/.exec(commands[k]);
    if (m) m[1] === '260' ? (black = Number(m[2])) : (white = Number(m[2]));
  }
  return { black, white };
}

/** The last window's lines the caller was shown (chat, notices), with their colours. */
export function windowLines(terminal: Terminal): { text: string; colour: number }[] {
  const w = terminal.scene.windows[terminal.scene.windows.length - 1];
  if (!w) return [];
  const out: { text: string; colour: number }[] = [];
  for (let row = 0; row < w.screen.rows; row++) {
    const text = w.screen.line(row).replace(/\s+$/u, '');
    const first = text.search(/\S/u);
    if (text) out.push({ text: text.trim(), colour: w.screen.colourAt(Math.max(first, 0), row).foreground });
  }
  return out;
}

/** A caller at the game screen, with every command his terminal received. */
export interface Seat {
  readonly session: Session;
  readonly commands: string[];
  command(match: (text: string) => boolean, from: number, what: string): Promise<number>;
  mark(): number;
}

/**
 * Plays the caller's side of a game against the computer to its end (the game screen entered at
 * command `start`), a legal move whenever he has one and a pass otherwise; answers where to look
 * for the result box from.
 */
export async function playAgainstComputer(seat: Seat, name: string, colour: Cell, start = 0): Promise<number> {
  let from = start;
  let moves = 0;
  for (;;) {
    // The caller's turn, or the end of the game, whichever the door shows first.
    const next = await seat.command((c) => c === TURN_TEXT + name.padEnd(17) || c.startsWith(BOX_TITLE), from, 'my turn or the end');
    if (seat.commands[next].startsWith(BOX_TITLE)) return from;
    await seat.command((c) => c.startsWith('2XT,44,308,15,4,'), next, 'the whole redraw');
    const board = shownBoard(seat.commands);
    // A full board or a colour gone: the redraw is the one before the result box.
    const discs = [1, 2].map((c) => board.filter((x) => x === c).length);
    if (discs[0] + discs[1] === 64 || discs[0] === 0 || discs[1] === 0) return from;
    const mine = legalMoves(board, colour);
    from = seat.mark();
    if (mine.length === 0) {
      seat.session.terminal.key('s');
    } else {
      const [i, j] = mine[moves % mine.length];
      seat.session.terminal.pickSquare(i, j);
    }
    moves++;
    assert.ok(moves < 80, 'a game ends');
  }
}

// --- a game directory and its callers, for the door's end-to-end tests -------------------------------------------------------

export function doorSys(name: string, seconds = 3600): string {
  const lines: string[] = [];
  for (let n = 1; n <= 52; n++) lines.push(n === 1 ? 'COM1:' : n === 2 ? '38400' : n === 10 ? name : n === 18 ? String(seconds) : '');
  return lines.join('\r\n') + '\r\n';
}

export interface PlayerSpec {
  name: string;
  wins?: number;
  online?: number;
}

function playerRecord(p: PlayerSpec, index: number): Buffer {
  const b = Buffer.alloc(66);
  const name = Buffer.from(p.name, 'latin1').subarray(0, 50);
  b[0] = name.length;
  name.copy(b, 1);
  b.writeInt32LE(p.wins ?? 0, 51);
  b.writeUInt16LE(index, 63);
  b[65] = p.online ?? 0;
  return b;
}

export interface RoomSpec {
  black: number;
  white: number;
  waiting: number;
  turn?: number;
  atBoard?: number;
  inUse?: number;
}

function roomRecord(r: RoomSpec, index: number): Buffer {
  const b = Buffer.alloc(77);
  b.writeInt16LE(r.black, 0);
  b.writeInt16LE(r.white, 2);
  // the start position: (4,4) and (5,5) white, (4,5) and (5,4) black
  b[4 + 3 * 8 + 3] = 2;
  b[4 + 4 * 8 + 4] = 2;
  b[4 + 3 * 8 + 4] = 1;
  b[4 + 4 * 8 + 3] = 1;
  b[68] = r.turn ?? 1;
  b.writeUInt16LE(index, 69);
  b[72] = r.inUse ?? 1;
  b[73] = r.waiting;
  b[74] = r.atBoard ?? 0;
  return b;
}

export interface GameOptions {
  nodes?: number;
  names?: string[];
  players?: PlayerSpec[];
  rooms?: RoomSpec[];
  help?: string;
  /** the game's own files as a new install has them (GAME_FILES), beside this setup and drop files */
  gameFiles?: boolean;
}

export class GameDir {
  readonly dir = tempDir('lobby');
  readonly names: string[];

  constructor(o: GameOptions = {}) {
    const nodes = o.nodes ?? 1;
    this.names = o.names ?? Array.from({ length: nodes }, (_, k) => (k === 0 ? 'Jane Caller' : `Caller ${k + 1}`));
    for (let n = 1; n <= nodes; n++) {
      fs.mkdirSync(path.join(this.dir, `NODE${n}`));
      fs.writeFileSync(path.join(this.dir, `NODE${n}`, 'DOOR.SYS'), doorSys(this.names[n - 1]));
    }
    const env = { ...process.env, FLIPO_DRIVES: `C=${this.dir}` };
    execFileSync(SETUP_TOOL, ['init', String(nodes)], { cwd: this.dir, env });
    execFileSync(SETUP_TOOL, ['set', 'all', '--drop', 'C:\\NODE%N'], { cwd: this.dir, env });
    fs.writeFileSync(path.join(this.dir, 'SCORE.DAT'), '\x1b[1;33mSCORES\r\n');
    if (o.players) this.write('PLAYERS.DAT', Buffer.concat(o.players.map(playerRecord)));
    if (o.rooms) this.write('GAMES.DAT', Buffer.concat(o.rooms.map(roomRecord)));
    if (o.help !== undefined) fs.writeFileSync(path.join(this.dir, 'FLIPO.HLP'), o.help, 'latin1');
    if (o.gameFiles) {
      for (const name of fs.readdirSync(GAME_FILES)) {
        if (!['SETUP.DAT', 'DOOR.SYS'].includes(name.toUpperCase())) fs.copyFileSync(path.join(GAME_FILES, name), this.file(name));
      }
    }
  }

  file(name: string): string {
    return path.join(this.dir, name);
  }
  exists(name: string): boolean {
    return fs.existsSync(this.file(name));
  }
  write(name: string, bytes: Buffer): void {
    fs.writeFileSync(this.file(name), bytes);
  }
  players(): { name: string; wins: number; online: number; playing: number; visits: number }[] {
    const b = this.exists('PLAYERS.DAT') ? fs.readFileSync(this.file('PLAYERS.DAT')) : Buffer.alloc(0);
    assert.equal(b.length % 66, 0, 'PLAYERS.DAT holds whole records');
    const out = [];
    for (let at = 0; at < b.length; at += 66) {
      out.push({ name: b.toString('latin1', at + 1, at + 1 + Math.min(b[at], 50)), wins: b.readInt32LE(at + 51), online: b[at + 65], playing: b[at + 62], visits: b[at + 61] });
    }
    return out;
  }
  rooms(): number {
    if (!this.exists('GAMES.DAT')) return 0;
    const size = fs.statSync(this.file('GAMES.DAT')).size;
    assert.equal(size % 77, 0, 'GAMES.DAT holds whole records');
    return size / 77;
  }
  roomInUse(index: number): number {
    return fs.readFileSync(this.file('GAMES.DAT'))[index * 77 + 72];
  }
  eventFiles(): string[] {
    return fs.readdirSync(this.dir).filter((f) => /\.EVT$/i.test(f));
  }
  errorLog(): string {
    return this.exists('QKERROR.LOG') ? fs.readFileSync(this.file('QKERROR.LOG'), 'latin1') : '';
  }
}

// --- the caller -----------------------------------------------------------------

export interface CallerOptions {
  /** the door program: the lobby door, or the real door with its bring-up */
  program?: string;
  node?: number;
  dailyLimit?: number;
  keys?: string;
  screen?: string;
  /** FLIPO_CLOCK_RATE, 5 when not given */
  rate?: number;
  /** further host settings of the door */
  env?: Record<string, string>;
}

export class Caller {
  readonly session: Session;
  readonly commands: string[] = [];
  readonly exited: Promise<number | null>;

  constructor(readonly game: GameDir, o: CallerOptions = {}) {
    const node = o.node ?? 1;
    const args = [o.program ?? LOBBY, String(node)];
    if (o.dailyLimit !== undefined) args.push(String(o.dailyLimit));
    this.session = Session.startDoor('setsid', args, {
      cwd: game.dir,
      store: tempDir('store'),
      stdio: 'ignore',
      env: { FLIPO_CLOCK_RATE: String(o.rate ?? 5), FLIPO_DRIVES: `C=${game.dir}`, FLIPO_SCREEN: o.screen ?? path.join(game.dir, `SCREEN${node}.TXT`), FLIPO_KEYS: o.keys ?? '', ...o.env },
    });
    this.session.terminal.on((e) => {
      if (e.kind === 'command' || e.kind === 'unknown') this.commands.push(e.text);
    });
    this.exited = new Promise((resolve) => this.session.child!.once('exit', (code) => resolve(code)));
  }

  get terminal() {
    return this.session.terminal;
  }

  /** The list area's line n as drawn on the visible page: its colour and text. */
  line(n: number): { colour: number; text: string } | undefined {
    const y = 27 + 10 * (n - 1);
    const t = this.terminal.scene.visibleTexts().find((x) => x.x === 256 && x.y === y);
    return t && { colour: t.colour, text: t.text };
  }
  /** The number of players present, as the lobby shows it. */
  online(): number | undefined {
    const t = this.terminal.scene.visibleTexts().find((x) => x.x === 106 && x.y === 167);
    return t && Number(t.text.trim());
  }
  windowText(): string {
    return this.terminal.scene.windows.map((w) => w.screen.text()).join('\n');
  }

  until(check: () => boolean, what: string, timeout = WAIT): Promise<void> {
    return this.session.waitFor(() => check(), timeout, what);
  }
  /** Waits for list line n to read `text` (a prefix), in `colour` when given. */
  async row(n: number, text: string, colour?: number): Promise<void> {
    await this.until(() => {
      const l = this.line(n);
      return !!l && l.text.startsWith(text) && (colour === undefined || l.colour === colour);
    }, `line ${n} "${text}"${colour === undefined ? '' : ` in ${colour}`} (it is ${JSON.stringify(this.line(n))})`);
  }
  async inLobby(): Promise<void> {
    await this.until(() => this.line(1)?.text === 'FLIPTON GAMES CURRENTLY BEING PLAYED' && this.online() !== undefined, 'the lobby');
  }
  mark(): number {
    return this.commands.length;
  }
  /** Waits for a command at or after index `from` and answers its index. */
  async command(match: (text: string) => boolean, from: number, what: string, timeout = WAIT): Promise<number> {
    let found = -1;
    await this.until(() => (found = this.commands.findIndex((c, k) => k >= from && match(c))) >= 0, what, timeout);
    return found;
  }
  /** The game screen's side to move after `from`: `name` to move. */
  turnOf(name: string, from: number): Promise<number> {
    return this.command((c) => c === TURN_TEXT + name.padEnd(17), from, `${name} to move`);
  }
  /** Waits for a message box whose first line is `line1`, sent after `from`; answers OK or CANCEL. */
  async box(from: number, line1: string, answer: 'ok' | 'cancel' = 'ok'): Promise<string[]> {
    const start = `2XTBP,190,189,12,0,${line1}`;
    await this.until(() => this.commands.slice(from).includes(start), `the box "${line1}"`);
    await this.until(() => this.commands.slice(from).includes('P1,22050'), 'the box to open');
    const at = this.commands.indexOf(start, from);
    const lines = this.commands.slice(at - 1, at + 6).map((c) => c.replace(/^2XTBP,\d+,\d+,\d+,0,/, ''));
    this.terminal.click(answer === 'ok' ? 299 : 300);
    await this.until(() => this.commands.slice(at).includes('~UNPAUSEBAK'), 'the box to close');
    return lines;
  }
  /** "v" on the highlighted room, back from the watch screen: a new entry into the lobby. */
  async watchAndReturn(reenters = true): Promise<void> {
    const from = this.mark();
    this.key('v');
    await this.until(() => this.commands.slice(from).includes('*MAIN2.FX1'), 'the watch screen');
    const watching = this.mark();
    this.key('q');
    if (reenters) await this.until(() => this.commands.slice(watching).includes('*MAIN1.FX1'), 'the lobby entered again');
  }
  key(k: string | number): void {
    this.terminal.key(k);
  }
  async leave(): Promise<void> {
    this.key('q');
    assert.equal(await this.exited, 0);
  }
}

export async function withCaller(game: GameDir, o: CallerOptions, body: (c: Caller) => Promise<void>): Promise<void> {
  const c = new Caller(game, o);
  try {
    await body(c);
  } finally {
    c.session.child?.kill('SIGKILL');
  }
}
