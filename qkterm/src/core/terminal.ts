// The terminal core: everything between the bytes the door sends and the
// bytes that go back. It owns the text screen, the scene, the resource store
// seam and the ZMODEM reception, answers the door's questions at once, and
// turns the caller's actions into the bytes the door reads.
//
// No I/O happens here: the host hands in received bytes and timer ticks, and
// gets outgoing bytes through the send callback.

import { parseCommand, TerminalCommand } from './commands.js';
import { encodeCp437, latin1ToBytes } from './cp437.js';
import { DosStamp, signatureText, stampFromDate, stampFromWallClockSeconds } from './dostime.js';
import { doorName, nameProblem } from './names.js';
import { Renderer, VisibleScreen } from './render.js';
import { ResourceLibrary } from './resources.js';
import { Scene } from './scene.js';
import { fileSignature, ResourceStore } from './store.js';
import { StreamParser } from './stream.js';
import { TextScreen } from './textscreen.js';
import { readZip, ZipError } from './zip.js';
import { ZmodemDetector, ZmodemReceiver, ZPAD, ZDLE, ZHEX } from './zmodem.js';

/** End of every answer and of every line or square the caller sends. */
export const REPLY_END = 255;
export const LINE_START = 211;
export const SQUARE_START = 212;
/** Longest answer the door keeps. */
export const MAX_REPLY = 255;

export interface TerminalOptions {
  store: ResourceStore;
  send(bytes: Uint8Array): void;
  /** answer to "dQKTERM"; must contain QKTERM */
  identity?: string;
  /** answer to "dVCARD"; the door wants an S in it */
  video?: string;
  soundOn?: boolean;
  music?: string;
  theme?: string;
  /** the wall clock, for files that arrive without a time */
  now?: () => Date;
  maxFileSize?: number;
  /** ask the door's ZMODEM sender to escape every control character (a line that is not binary-safe) */
  escapeControls?: boolean;
  /** the text screen's blink attribute as a bright background (iCE colours); off by default */
  iceColours?: boolean;
}

export type TerminalEvent =
  | { kind: 'command'; command: TerminalCommand; text: string }
  | { kind: 'unknown'; text: string; reason: string }
  | { kind: 'query'; text: string; answer: string }
  | { kind: 'transferStarted' }
  | { kind: 'fileReceived'; name: string; size: number; signature: string; archive?: string }
  | { kind: 'transferEnded'; outcome: 'done' | 'cancelled' | 'failed'; message: string }
  /** the file being received has grown (at most once per receive(); not kept in the log) */
  | { kind: 'transferProgress'; name: string; size: number; received: number }
  | { kind: 'problem'; message: string };

/** What an effects file may do: draw, and nothing that answers the door or defines input. */
const EFFECT_COMMANDS = new Set<TerminalCommand['kind']>(['loadPicture', 'copyPage', 'cutPage', 'saveBlock', 'releaseBlock', 'putBlock', 'sprite', 'text', 'palette']);
const MAX_EFFECT_LINES = 500;

/** What a click at a point of the screen reaches. */
export type Hit =
  | { kind: 'button'; id: number; bytes: number[] }
  | { kind: 'region'; id: number; bytes: number[] }
  | { kind: 'square'; column: number; row: number; bytes: number[] };

/** How many bytes at the end of bytes[from, to) may begin the attention string before an upload. */
function attentionTail(bytes: Uint8Array, from: number, to: number): number {
  const attention = ZmodemDetector.ATTENTION;
  for (let n = Math.min(attention.length, to - from); n > 0; n--) {
    let match = true;
    for (let k = 0; k < n && match; k++) match = bytes[to - n + k] === attention[k];
    if (match) return n;
  }
  return 0;
}

export class Terminal {
  readonly screen = new TextScreen();
  readonly scene: Scene;
  readonly store: ResourceStore;
  /** the pictures, fonts and effects the door names, found in the store */
  readonly library: ResourceLibrary;
  /** the graphics screen as pixels */
  readonly renderer: Renderer;
  /** what the door asked and sent, newest last (bounded) */
  readonly log: TerminalEvent[] = [];
  private readonly listeners = new Set<(e: TerminalEvent) => void>();
  private readonly parser: StreamParser;
  private readonly detector = new ZmodemDetector();
  private receiver: ZmodemReceiver | null = null;
  private readonly options: TerminalOptions;
  music: string;
  theme: string;
  soundOn: boolean;
  bytesIn = 0;
  private progressShown = -1;

  constructor(options: TerminalOptions) {
    this.options = options;
    this.store = options.store;
    this.music = options.music ?? '';
    this.theme = options.theme ?? '';
    this.soundOn = options.soundOn ?? true;
    // The BBS before the door asks the screen where its cursor is and what it is; each answer
    // goes out whole, as one write, for a BBS that reads it from one packet.
    this.screen.answer = (bytes) => this.options.send(bytes);
    this.screen.iceColours = options.iceColours ?? false;
    const problem = (message: string) => this.emit({ kind: 'problem', message });
    this.library = new ResourceLibrary(this.store, problem);
    this.renderer = new Renderer(this.library, problem);
    this.scene = new Scene((name) => this.library.find(name) !== null, problem);
    // A block the bound drops on one side is gone on the other too: its picture and its place.
    this.renderer.onBlockDropped = (name) => this.scene.blocks.delete(name);
    this.scene.onBlockDropped = (name) => this.renderer.blocks.delete(name);
    this.parser = new StreamParser({
      text: (bytes) => this.text(bytes),
      command: (text) => this.command(text),
      broken: (text, reason) => this.emit({ kind: 'unknown', text, reason }),
    });
  }

  on(listener: (e: TerminalEvent) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(e: TerminalEvent): void {
    this.log.push(e);
    if (this.log.length > 2000) this.log.splice(0, 1000);
    for (const l of this.listeners) l(e);
  }

  /** True while a ZMODEM upload is being received. */
  get transferring(): boolean {
    return this.receiver !== null;
  }

  /** True while text is held back as the possible start of an upload: idle() would show it. */
  get holding(): boolean {
    return this.detector.holding;
  }

  /** The host tells the core its line is gone: an upload under way ends as failed, nothing of it kept. */
  lineClosed(): void {
    this.receiver?.cancel('the line closed during the transfer');
  }

  // --- from the door ----------------------------------------------------------

  receive(bytes: Uint8Array): void {
    try {
      this.receiveBytes(bytes);
    } catch (e) {
      // Nothing the door sends may stop the terminal.
      this.emit({ kind: 'problem', message: `input not handled: ${(e as Error).message}` });
    }
  }

  private receiveBytes(bytes: Uint8Array): void {
    this.bytesIn += bytes.length;
    this.take(bytes);
    const progress = this.transfer;
    if (progress && progress.received !== this.progressShown) {
      this.progressShown = progress.received;
      // Progress comes with every chunk of an upload: told to the listeners, kept out of the log.
      const e: TerminalEvent = { kind: 'transferProgress', ...progress };
      for (const l of this.listeners) l(e);
    }
  }

  /** The file an upload is bringing now: its name, the size it was offered with, the bytes so far. */
  get transfer(): { name: string; size: number; received: number } | null {
    const offer = this.receiver?.receiving;
    return offer ? { name: offer.name, size: offer.size, received: this.receiver!.position } : null;
  }

  private take(bytes: Uint8Array): void {
    let i = 0;
    while (i < bytes.length) {
      if (this.receiver) {
        const receiver = this.receiver;
        const rest = receiver.feed(bytes, i);
        if (rest < 0) return;
        const back = receiver.takeHandBack();
        if (back.length) this.parser.push(back);
        i = rest;
        continue;
      }
      if (!this.detector.holding) {
        // Nothing can start an upload before the next "*" but the sender's attention string
        // just before it: hand the rest over whole.
        let star = bytes.indexOf(ZPAD, i);
        if (star < 0) star = bytes.length;
        const end = Math.max(i, star - attentionTail(bytes, i, star));
        if (end > i) this.parser.push(bytes.subarray(i, end));
        i = end;
        if (i === bytes.length) break;
      }
      const out = this.detector.push(bytes[i++]);
      if (out === null) this.startReceiving();
      else if (out.length) this.parser.push(out);
    }
  }

  /** The host calls this when the line has been quiet for a while; true when it put held text on the screen. */
  idle(): boolean {
    if (this.receiver) {
      this.receiver.timeout();
      return false;
    }
    const held = this.detector.flush();
    if (held.length) this.parser.push(held);
    return held.length > 0;
  }

  private startReceiving(): void {
    this.progressShown = -1;
    this.emit({ kind: 'transferStarted' });
    const receiver = new ZmodemReceiver(
      {
        send: (b) => this.options.send(b),
        // A name the store would refuse is skipped before any of its data comes.
        offer: (o) => nameProblem(doorName(o.name)),
        file: (f) => this.fileArrived(doorName(f.name), f.data, f.mtime),
        end: (outcome, message) => {
          this.receiver = null;
          this.emit({ kind: 'transferEnded', outcome, message });
        },
        note: (message) => this.emit({ kind: 'problem', message }),
      },
      { maxFileSize: this.options.maxFileSize, escapeControls: this.options.escapeControls },
    );
    this.receiver = receiver;
    // The detector took the header's lead-in; give the receiver the whole of it.
    receiver.feed(Uint8Array.from([ZPAD, ZPAD, ZDLE, ZHEX, 0x30, 0x30]));
  }

  private fileArrived(name: string, data: Uint8Array, mtime: number): void {
    if (/\.zip$/i.test(name)) {
      let entries;
      try {
        entries = readZip(data);
      } catch (e) {
        const why = e instanceof ZipError ? e.message : String(e);
        this.emit({ kind: 'problem', message: `archive ${name} not unpacked: ${why}` });
        return;
      }
      for (const entry of entries) this.keep(entry.name, entry.data, entry.stamp, name);
      return;
    }
    // The offer's time is the door's DOS stamp as wall time; without one the file gets the local now.
    const stamp = mtime > 0 ? stampFromWallClockSeconds(mtime) : stampFromDate(this.options.now?.() ?? new Date());
    this.keep(name, data, stamp);
  }

  private keep(name: string, data: Uint8Array, stamp: DosStamp, archive?: string): void {
    try {
      const file = this.store.write(name, data, stamp);
      this.library.invalidate();
      this.emit({ kind: 'fileReceived', name: file.name, size: file.size, signature: signatureText(file.size, file.stamp), archive });
    } catch (e) {
      this.emit({ kind: 'problem', message: `${name} not stored: ${(e as Error).message}` });
    }
  }

  private text(bytes: ArrayLike<number>): void {
    this.screen.write(bytes);
    const window = this.scene.graphics ? this.scene.windows[this.scene.windows.length - 1] : undefined;
    window?.screen.write(bytes);
    this.renderer.touch();
  }

  private command(text: string): void {
    const command = parseCommand(text);
    if (command.kind === 'unknown') {
      this.emit({ kind: 'unknown', text, reason: command.reason });
      return;
    }
    if (command.kind === 'query' || command.kind === 'fileQuery') {
      const answer = this.answer(command);
      this.reply(answer);
      this.emit({ kind: 'query', text, answer });
      return;
    }
    if (command.kind === 'music') this.music = command.name;
    if (command.kind === 'theme') this.theme = command.name;
    this.scene.apply(command);
    if (command.kind === 'effects') this.runEffects(command.name);
    else this.renderer.apply(command);
    if (command.kind === 'openWindow') {
      const opened = this.scene.windows[this.scene.windows.length - 1];
      if (opened?.problem) this.emit({ kind: 'problem', message: opened.problem });
    }
    if (command.kind === 'moveCursor' || command.kind === 'closeWindow' || command.kind === 'openWindow' || command.kind === 'exitGraphics') this.renderer.touch();
    this.emit({ kind: 'command', command, text });
  }

  /** An effects file: drawing commands, one a line, and "FLC,name,x,y" to play an animation. */
  private runEffects(name: string): void {
    this.renderer.startEffects();
    let lines: string[];
    try {
      lines = this.library.script(name);
    } catch (e) {
      this.emit({ kind: 'problem', message: `effects ${name}: ${(e as Error).message}` });
      return;
    }
    for (const line of lines.slice(0, MAX_EFFECT_LINES)) {
      const flc = /^FLC,([^,]+),(-?\d{1,5}),(-?\d{1,5})$/i.exec(line);
      if (flc) {
        this.renderer.playAnimation(flc[1], Number(flc[2]), Number(flc[3]));
        continue;
      }
      const c = parseCommand(line);
      if (!EFFECT_COMMANDS.has(c.kind)) {
        this.emit({ kind: 'problem', message: `effects ${name}: ${JSON.stringify(line)} is not a drawing command; left out` });
        continue;
      }
      this.scene.apply(c);
      this.renderer.apply(c);
    }
  }

  /** The screen as the caller sees it now; `version` grows whenever its pixels may have changed. */
  visible(): VisibleScreen {
    return this.renderer.compose(this.scene.graphics, this.scene.windows, this.screen);
  }

  /** True while an animation plays on: the screen then changes with time, not only with the door's bytes. */
  get animating(): boolean {
    return this.renderer.animating && !this.scene.backgroundPaused;
  }

  /** Time passes for the animations (not while the door has paused the background). */
  advance(ms: number): void {
    this.renderer.advance(ms, this.scene.backgroundPaused);
  }

  private answer(q: Extract<TerminalCommand, { kind: 'query' | 'fileQuery' }>): string {
    if (q.kind === 'fileQuery') return fileSignature(this.store, doorName(q.name));
    switch (q.query) {
      case 'QKTERM':
        return this.options.identity ?? 'QKTERM 1.0';
      case 'VCARD':
        return this.options.video ?? 'SVGA';
      case 'GETMUSIC':
        return this.music;
      case 'GETTHEME':
        return this.theme;
      case 'SOUNDON':
        return this.soundOn ? 'YES' : 'NO';
    }
  }

  /** An answer goes back whole or not at all: no byte of it may end it early. */
  private reply(answer: string): void {
    const bytes = [...latin1ToBytes(answer)].filter((b) => b !== 0 && b !== REPLY_END).slice(0, MAX_REPLY);
    bytes.push(REPLY_END);
    this.options.send(Uint8Array.from(bytes));
  }

  // --- from the caller --------------------------------------------------------

  private sendCaller(bytes: number[]): void {
    this.options.send(Uint8Array.from(bytes));
  }

  /** A key press: its character, or a byte value. */
  key(key: string | number): void {
    this.sendCaller(typeof key === 'number' ? [key & 0xff] : encodeCp437(key));
  }

  /** An extended key by its scan code: sent as the character a key mapping gives it, if any. */
  scanKey(scan: number): boolean {
    const mapping = this.scene.keyMaps.get(scan);
    if (!mapping || !mapping.character) return false;
    this.sendCaller(encodeCp437(mapping.character));
    return true;
  }

  /** A click on a region or push button, by its id or by the text drawn over it. */
  click(target: number | string): void {
    const scene = this.scene;
    if (typeof target === 'number') {
      const region = scene.regions.get(target);
      if (region) return this.sendCaller(encodeCp437(region.keys));
      const button = scene.activeButtons().find((b) => b.id === target);
      if (button) return this.sendCaller([button.character & 0xff]);
      throw new Error(`nothing to click with id ${target}`);
    }
    const wanted = target.toUpperCase();
    const texts = scene.visibleTexts().filter((t) => t.text.toUpperCase().includes(wanted));
    for (const t of texts.reverse()) {
      const region = scene.regionAt(t.x + 1, t.y - 1);
      if (region) return this.sendCaller(encodeCp437(region.keys));
    }
    // A push button shows a picture, not a text: it goes by its picture's name.
    const button = scene.activeButtons().find((b) => b.up.toUpperCase() === wanted || b.label.toUpperCase() === wanted);
    if (button) return this.sendCaller([button.character & 0xff]);
    throw new Error(`no clickable text ${JSON.stringify(target)}`);
  }

  /** What a click at a point of the screen would reach: a push button, a region, or a board square. */
  hitTest(x: number, y: number): Hit | null {
    const scene = this.scene;
    if (!scene.graphics) return null;
    for (const b of scene.activeButtons()) {
      const r = scene.buttonRect(b);
      if (r && x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2) return { kind: 'button', id: b.id, bytes: [b.character & 0xff] };
    }
    // The board takes clicks once the door has drawn discs on it, before any region: the lobby
    // leaves its list's regions defined when the game screen draws the board over them.
    const square = this.renderer.boardShown ? scene.squareAt(x, y) : null;
    if (square) return { kind: 'square', ...square, bytes: [SQUARE_START, 0x30 + square.column, 0x2c, 0x30 + square.row, REPLY_END] };
    const region = scene.regionAt(x, y);
    if (region) return { kind: 'region', id: region.id, bytes: encodeCp437(region.keys) };
    return null;
  }

  /** A click at a screen point: sends what the hit test finds; false when it finds nothing. */
  clickAt(x: number, y: number): boolean {
    const hit = this.hitTest(x, y);
    if (!hit) return false;
    this.sendCaller(hit.bytes);
    return true;
  }

  /** A square of the board: 212, the column digit, a separator, the row digit, 255. */
  pickSquare(column: number, row: number): void {
    if (!Number.isInteger(column) || !Number.isInteger(row) || column < 1 || column > 8 || row < 1 || row > 8)
      throw new Error(`no square ${column},${row}`);
    this.sendCaller([SQUARE_START, 0x30 + column, 0x2c, 0x30 + row, REPLY_END]);
  }

  /** A typed line: 211, the text, 255. The bytes that frame it cannot occur inside it. */
  typeLine(text: string): void {
    const body = encodeCp437(text).filter((b) => b !== 0 && b !== REPLY_END).slice(0, MAX_REPLY);
    this.sendCaller([LINE_START, ...body, REPLY_END]);
  }
}
