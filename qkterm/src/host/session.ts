// The Node host: a Terminal bound to a real line -- a TCP connection to a BBS
// or door (raw, or speaking telnet), or a door program started here with one
// end of a socketpair as its COM1 -- plus the waiting helpers that scripts and
// end-to-end tests use.

import { ChildProcess, spawn } from 'node:child_process';
import * as net from 'node:net';
import { Duplex } from 'node:stream';
import { ResourceStore, TelnetCodec, Terminal, TerminalCommand, TerminalEvent, TerminalOptions } from '../core/index.js';
import { DirectoryStore } from './dirstore.js';

export interface SessionOptions extends Partial<Omit<TerminalOptions, 'send' | 'store'>> {
  /** the resource store's directory, or a store object */
  store?: string | ResourceStore;
  /** quiet time before the ZMODEM receiver is nudged, in ms */
  transferTimeout?: number;
}

export interface DoorOptions extends SessionOptions {
  cwd?: string;
  env?: NodeJS.ProcessEnv;
  /** what the door's own stdout and stderr are connected to */
  stdio?: 'inherit' | 'pipe' | 'ignore';
}

const POLL_MS = 100;

export class Session {
  readonly terminal: Terminal;
  readonly child: ChildProcess | null;
  /** resolves when the line is gone (the door hung up or exited) */
  readonly closed: Promise<void>;
  private lastInput = Date.now();
  private timer: NodeJS.Timeout;
  private isClosed = false;
  private readonly waiters = new Set<() => void>();
  private readonly taps: ((bytes: Uint8Array) => void)[] = [];
  private readonly telnet: TelnetCodec | null;

  constructor(private readonly line: Duplex, options: SessionOptions = {}, child: ChildProcess | null = null, telnet = false) {
    this.telnet = telnet ? new TelnetCodec() : null;
    if (this.telnet) line.write(this.telnet.greeting());
    this.child = child;
    const store = typeof options.store === 'string' || options.store === undefined ? new DirectoryStore(options.store ?? 'qkterm-store') : options.store;
    this.terminal = new Terminal({ ...options, store, send: (bytes) => this.write(bytes) });
    const transferTimeout = options.transferTimeout ?? 10_000;
    this.closed = new Promise((resolve) => {
      const done = () => {
        if (this.isClosed) return;
        this.isClosed = true;
        clearInterval(this.timer);
        this.terminal.lineClosed();
        this.wake();
        resolve();
      };
      line.on('close', done);
      line.on('end', done);
      line.on('error', done);
    });
    line.on('data', (chunk: Buffer) => {
      this.lastInput = Date.now();
      let bytes = new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.length);
      if (this.telnet) {
        const { data, replies } = this.telnet.decode(bytes);
        if (replies.length > 0 && !this.isClosed) line.write(replies);
        bytes = data;
      }
      for (const tap of this.taps) tap(bytes);
      this.terminal.receive(bytes);
      this.wake();
    });
    this.timer = setInterval(() => {
      const quiet = Date.now() - this.lastInput;
      if (this.terminal.transferring ? quiet >= transferTimeout : quiet >= POLL_MS) {
        if (this.terminal.transferring) this.lastInput = Date.now();
        this.terminal.idle();
        this.wake();
      }
    }, POLL_MS);
    this.timer.unref();
    this.terminal.on(() => this.wake());
  }

  /** Connects to an endpoint "tcp:HOST:PORT", or "telnet:HOST:PORT" for a BBS that speaks telnet. */
  static connect(endpoint: string, options: SessionOptions = {}): Promise<Session> {
    const m = /^(tcp|telnet):(.+):(\d+)$/.exec(endpoint);
    if (!m) return Promise.reject(new Error(`endpoint ${JSON.stringify(endpoint)} is not tcp:HOST:PORT or telnet:HOST:PORT`));
    const telnet = m[1] === 'telnet';
    const host = m[2].replace(/^\[(.*)\]$/, '$1');
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host, port: Number(m[3]) });
      socket.once('connect', () => {
        socket.off('error', reject);
        socket.setNoDelay(true);
        resolve(new Session(socket, options, null, telnet));
      });
      socket.once('error', reject);
    });
  }

  /**
   * Starts a door program with one end of a socketpair as its fd 3 and
   * FLIPO_COM1=fd:3, the game directory as its working directory.
   */
  static startDoor(command: string, args: string[], options: DoorOptions = {}): Session {
    const out = options.stdio ?? 'inherit';
    const child = spawn(command, args, {
      cwd: options.cwd,
      env: { ...process.env, ...options.env, FLIPO_COM1: 'fd:3' },
      // Node makes each 'pipe' of a child a UNIX socketpair; the fourth is the door's COM1.
      stdio: ['ignore', out, out, 'pipe'],
    });
    const line = child.stdio[3] as Duplex | null;
    if (!line) throw new Error('the door has no line');
    const session = new Session(line, options, child);
    child.once('exit', () => {
      // The door's end of the line closes with it; make sure ours does too.
      setTimeout(() => line.destroy(), 200).unref();
    });
    return session;
  }

  /** Sees every chunk from the line before the terminal does (for recording a session). */
  onReceive(tap: (bytes: Uint8Array) => void): void {
    this.taps.push(tap);
  }

  private write(bytes: Uint8Array): void {
    if (!this.isClosed) this.line.write(this.telnet ? this.telnet.encode(bytes) : bytes);
  }

  private wake(): void {
    for (const w of [...this.waiters]) w();
  }

  /** Resolves once check() is true (checked after every change), rejects after timeoutMs. */
  waitFor(check: (t: Terminal) => boolean, timeoutMs = 10_000, what = 'condition'): Promise<void> {
    return new Promise((resolve, reject) => {
      const test = () => {
        let ok = false;
        try {
          ok = check(this.terminal);
        } catch (e) {
          finish();
          reject(e);
          return;
        }
        if (ok) {
          finish();
          resolve();
        } else if (this.isClosed) {
          finish();
          reject(new Error(`line closed while waiting for ${what}`));
        }
      };
      const timer = setTimeout(() => {
        finish();
        reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}\n${this.terminal.scene.describe()}\n${this.terminal.screen.text()}`));
      }, timeoutMs);
      const finish = () => {
        clearTimeout(timer);
        this.waiters.delete(test);
      };
      this.waiters.add(test);
      test();
    });
  }

  /** Waits for the next event that matches (events already logged do not count). */
  nextEvent<K extends TerminalEvent['kind']>(
    kind: K,
    match: (e: Extract<TerminalEvent, { kind: K }>) => boolean = () => true,
    timeoutMs = 10_000,
  ): Promise<Extract<TerminalEvent, { kind: K }>> {
    return new Promise((resolve, reject) => {
      const off = this.terminal.on((e) => {
        if (e.kind === kind && match(e as Extract<TerminalEvent, { kind: K }>)) {
          off();
          clearTimeout(timer);
          resolve(e as Extract<TerminalEvent, { kind: K }>);
        }
      });
      const timer = setTimeout(() => {
        off();
        reject(new Error(`timed out after ${timeoutMs} ms waiting for a ${kind} event`));
      }, timeoutMs);
    });
  }

  /** Waits for a framed command whose text starts with prefix. */
  waitForCommand(prefix: string, timeoutMs = 10_000): Promise<TerminalCommand> {
    return this.nextEvent('command', (e) => e.text.startsWith(prefix), timeoutMs).then((e) => e.command);
  }

  /** Waits until text shows anywhere: the text screen, a window, or a text drawn on the visible page. */
  waitForText(text: string, timeoutMs = 10_000): Promise<void> {
    return this.waitFor((t) => screenText(t).includes(text), timeoutMs, JSON.stringify(text));
  }

  close(): void {
    this.line.end();
    this.line.destroy();
  }
}

/** Everything readable the caller sees, as one text. */
export function screenText(t: Terminal): string {
  return [t.screen.text(), ...t.scene.windows.map((w) => w.screen.text()), ...t.scene.visibleTexts().map((x) => x.text)].join('\n');
}
