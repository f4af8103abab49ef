// The BBS: it answers browser callers (the page over HTTP, the line over a
// WebSocket) and telnet callers, asks each for a name, takes the lowest free
// node, writes that node's DOOR.SYS and starts the door with the caller's line
// as its COM1. When the caller hangs up the door gets SIGHUP and, if it is still
// there five seconds later, SIGTERM. Each call ends in one log line.

import { ChildProcess, spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import * as fs from 'node:fs';
import * as http from 'node:http';
import * as net from 'node:net';
import * as path from 'node:path';
import { Duplex } from 'node:stream';
import { WebSocket, WebSocketServer } from 'ws';
import { cleanName, doorSys } from './dropfile.js';
import { dropFolder, parseDrives, readDropLocations } from './setup.js';
import { PageFiles } from './web.js';

export interface BbsOptions {
  /** address to bind; the loopback address unless told */
  listen?: string;
  /** HTTP and WebSocket port (0: any free one) */
  port?: number;
  /** telnet port (0: any free one; null: no telnet) */
  telnetPort?: number | null;
  /** the game directory, holding SETUP.DAT; the door runs there */
  gameDir: string;
  /** the door program */
  door: string;
  /** arguments after the node number (the daily limit) */
  doorArgs?: string[];
  /** the page's folder; without it no page is served */
  web?: string;
  /** minutes each call is granted */
  minutes?: number;
  loginTimeoutMs?: number;
  /** between SIGHUP and SIGTERM */
  hangupGraceMs?: number;
  /** the largest WebSocket message a caller may send */
  maxMessage?: number;
  /** extra environment for the door (FLIPO_DRIVES is also read here for the drop-file folders) */
  env?: NodeJS.ProcessEnv;
  log?: (line: string) => void;
}

export interface CallRecord {
  node: number;
  name: string;
  via: 'web' | 'telnet';
  start: Date;
  end: Date;
  /** the door's exit code, or the signal that ended it */
  exit: string;
}

const PROMPT_BANNER = '\x1b[0m\x1b[2J\x1b[1;1HFLIPO BBS - multi-node Reversi\r\n\r\n';
const NAME_PROMPT = 'Your name: ';
/** bytes a caller may send before giving a name */
const LOGIN_INPUT_LIMIT = 1024;
const NAME_INPUT_LIMIT = 80;
const SEND_HIGH_WATER = 1 << 20;
/** the most of the door's output one WebSocket message gathers */
const MESSAGE_SIZE = 256 * 1024;
/**
 * The least time between two messages to a browser while the door keeps writing: a browser pays
 * a fixed cost for each message, and a door streaming an upload in small writes would otherwise
 * become thousands of them a second. A first write after a pause, and the door's first answer to
 * what the caller sent, leave at once.
 */
const MESSAGE_GAP_MS = 2;

const IAC = 255;

/** A caller's line while the BBS itself talks to it (the name prompt). */
interface LoginLine {
  via: 'web' | 'telnet';
  write(text: string | Uint8Array): void;
  /** tells the caller why, then hangs up */
  refuse(why: string): void;
  onInput(handler: (bytes: Uint8Array) => void): void;
  onGone(handler: () => void): void;
}

export class Bbs extends EventEmitter {
  readonly options: Required<Omit<BbsOptions, 'web' | 'env' | 'log' | 'telnetPort'>> & Pick<BbsOptions, 'web' | 'env' | 'telnetPort'>;
  private readonly log: (line: string) => void;
  private readonly nodes = new Map<number, { name: string; child: ChildProcess | null; hungUp: boolean }>();
  private readonly lines = new Set<{ hangUp(): void }>();
  private http: http.Server | null = null;
  private telnet: net.Server | null = null;
  private wss: WebSocketServer | null = null;
  private page: PageFiles | null = null;
  private stopping = false;
  port = 0;
  telnetPort = 0;

  constructor(options: BbsOptions) {
    super();
    this.options = {
      listen: '127.0.0.1',
      port: 8023,
      doorArgs: [],
      minutes: 60,
      loginTimeoutMs: 60_000,
      hangupGraceMs: 5_000,
      maxMessage: 4096,
      ...options,
      telnetPort: options.telnetPort === undefined ? 0 : options.telnetPort,
    };
    this.log = options.log ?? ((line) => console.log(line));
  }

  /** The node count is SETUP.DAT's, read at each call so a sysop may change it while the BBS runs. */
  nodeCount(): number {
    return readDropLocations(path.join(this.options.gameDir, 'SETUP.DAT')).length;
  }

  busyNodes(): number[] {
    return [...this.nodes.keys()].sort((a, b) => a - b);
  }

  async start(): Promise<void> {
    const o = this.options;
    if (!fs.existsSync(path.join(o.gameDir, 'SETUP.DAT'))) throw new Error(`no SETUP.DAT in ${o.gameDir}`);
    this.page = o.web ? new PageFiles(o.web) : null;
    this.http = http.createServer((req, res) => {
      if (this.page) this.page.serve(req, res);
      else res.writeHead(404, { 'Content-Type': 'text/plain' }).end('no page here\n');
    });
    this.wss = new WebSocketServer({ noServer: true, maxPayload: Math.max(o.maxMessage * 16, 65536) });
    this.http.on('upgrade', (req, socket, head) => {
      if ((req.url ?? '').split('?')[0] !== '/line' || !sameOrigin(req)) {
        socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n');
        return;
      }
      this.wss!.handleUpgrade(req, socket, head, (ws) => this.webCall(ws));
    });
    this.port = await listen(this.http, o.port, o.listen);
    if (o.telnetPort !== null) {
      this.telnet = net.createServer((socket) => this.telnetCall(socket));
      this.telnetPort = await listen(this.telnet, o.telnetPort ?? 0, o.listen);
    }
  }

  /** Hangs up every caller and waits for the doors to end. */
  async stop(): Promise<void> {
    this.stopping = true;
    this.telnet?.close();
    this.http?.close();
    for (const line of [...this.lines]) line.hangUp();
    const doors = [...this.nodes.values()].map((n) => n.child).filter((c): c is ChildProcess => c !== null && c.exitCode === null && c.signalCode === null);
    await Promise.all(doors.map((c) => new Promise((resolve) => c.once('exit', resolve))));
    this.wss?.close();
    this.http?.closeAllConnections();
  }

  // --- the two ways in ---------------------------------------------------------

  private webCall(ws: WebSocket): void {
    const o = this.options;
    let onInput: (b: Uint8Array) => void = () => {};
    let loggedIn = false;
    const gone: (() => void)[] = [];
    const line: LoginLine = {
      via: 'web',
      write: (t) => ws.readyState === WebSocket.OPEN && ws.send(typeof t === 'string' ? Buffer.from(t, 'latin1') : t),
      refuse: (why) => {
        line.write(`\r\n${why}\r\n`);
        ws.close(1008, why.slice(0, 120));
      },
      onInput: (h) => (onInput = h),
      onGone: (h) => gone.push(h),
    };
    const login = (data: Buffer, isBinary: boolean) => {
      if (loggedIn) return;
      const bytes = isBinary ? data : Buffer.from(data.toString('utf8'), 'latin1');
      if (bytes.length > o.maxMessage) return this.tooLarge(ws, bytes.length);
      onInput(bytes);
    };
    ws.on('message', login);
    ws.on('close', () => gone.forEach((h) => h()));
    ws.on('error', () => ws.terminate());
    this.login(line, (name) => {
      loggedIn = true;
      ws.off('message', login);
      this.startWebDoor(ws, name);
    });
  }

  private tooLarge(ws: WebSocket, size: number): void {
    const why = `message too large (${size} bytes, at most ${this.options.maxMessage})`;
    if (ws.readyState === WebSocket.OPEN) ws.send(Buffer.from(`\r\nThe line is closed: ${why}.\r\n`, 'latin1'));
    ws.close(1009, why);
  }

  private telnetCall(socket: net.Socket): void {
    socket.setNoDelay(true);
    const gone: (() => void)[] = [];
    let onInput: (b: Uint8Array) => void = () => {};
    const strip = telnetStripper();
    const line: LoginLine = {
      via: 'telnet',
      write: (t) => !socket.destroyed && socket.write(typeof t === 'string' ? Buffer.from(t, 'latin1') : escapeIac(t)),
      refuse: (why) => {
        line.write(`\r\n${why}\r\n`);
        socket.end();
        setTimeout(() => socket.destroy(), 1000).unref();
      },
      onInput: (h) => (onInput = h),
      onGone: (h) => gone.push(h),
    };
    const data = (chunk: Buffer) => onInput(strip(chunk));
    socket.on('data', data);
    socket.on('close', () => gone.forEach((h) => h()));
    socket.on('error', () => socket.destroy());
    // We echo what the caller types, character by character.
    socket.write(Buffer.from([IAC, 251, 1, IAC, 251, 3]));
    this.login(line, (name) => {
      socket.off('data', data);
      socket.pause();
      this.startTelnetDoor(socket, name);
    });
  }

  // --- the name prompt -----------------------------------------------------------

  private login(line: LoginLine, accepted: (name: Buffer) => void): void {
    const o = this.options;
    let done = false;
    let typed: number[] = [];
    let total = 0;
    let lastWasCr = false;
    const hangUp = { hangUp: () => finish() };
    const timer = setTimeout(() => refuse(`No name was given within ${Math.round(o.loginTimeoutMs / 1000)} seconds. Goodbye.`), o.loginTimeoutMs);
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      this.lines.delete(hangUp);
    };
    const refuse = (why: string) => {
      if (done) return;
      finish();
      this.log(`refused via=${line.via} reason=${JSON.stringify(why)} at=${new Date().toISOString()}`);
      line.refuse(why);
    };
    hangUp.hangUp = () => refuse('The BBS is shutting down.');
    this.lines.add(hangUp);
    line.onGone(finish);
    const busy = this.freeNode() === null;
    line.write(PROMPT_BANNER);
    if (busy) return refuse(this.busyText());
    line.write(NAME_PROMPT);
    let waiting = false;
    const take = (name: Buffer) => {
      const taken = this.nodeOf(name);
      if (taken !== null) {
        line.write(`${name.toString('latin1')} is playing on node ${taken} already.\r\n${NAME_PROMPT}`);
        return;
      }
      if (this.freeNode() === null) return refuse(this.busyText());
      finish();
      accepted(name);
    };
    line.onInput((bytes) => {
      if (done || waiting) return;
      total += bytes.length;
      if (total > LOGIN_INPUT_LIMIT) return refuse('Too much input before a name. Goodbye.');
      for (const b of bytes) {
        if (b === 13 || (b === 10 && !lastWasCr)) {
          lastWasCr = b === 13;
          const name = cleanName(Uint8Array.from(typed));
          typed = [];
          line.write('\r\n');
          if (name.length === 0) {
            line.write(NAME_PROMPT);
            continue;
          }
          const taken = this.nodeOf(name);
          if (taken !== null && this.nodes.get(taken)!.hungUp) {
            // The same caller again (a reloaded page): his last call is ending; it is waited for.
            waiting = true;
            line.write(`Your last call on node ${taken} is ending, one moment...\r\n`);
            void this.callOver(taken, o.hangupGraceMs * 2 + 2000).then(() => {
              waiting = false;
              if (!done) take(name);
            });
            return;
          }
          take(name);
          return;
        }
        lastWasCr = false;
        if (b === 8 || b === 127) {
          if (typed.length > 0) {
            typed.pop();
            line.write('\b \b');
          }
        } else if (b >= 32 && b !== 255 && typed.length < NAME_INPUT_LIMIT) {
          typed.push(b);
          line.write(Uint8Array.of(b));
        }
      }
    });
  }

  /** Resolves when the call on the node has ended, or after ms. */
  private callOver(node: number, ms: number): Promise<void> {
    if (!this.nodes.has(node)) return Promise.resolve();
    return new Promise((resolve) => {
      const ended = (record: CallRecord) => record.node === node && done();
      const timer = setTimeout(() => done(), ms);
      const done = () => {
        clearTimeout(timer);
        this.off('callEnded', ended);
        resolve();
      };
      this.on('callEnded', ended);
    });
  }

  private busyText(): string {
    const n = this.nodeCount();
    return `All ${n} node${n === 1 ? ' is' : 's are'} busy. Please call again later.`;
  }

  private freeNode(): number | null {
    const count = this.nodeCount();
    for (let n = 1; n <= count; n++) if (!this.nodes.has(n)) return n;
    return null;
  }

  private nodeOf(name: Buffer): number | null {
    const key = name.toString('latin1').toUpperCase();
    for (const [n, held] of this.nodes) if (held.name.toUpperCase() === key) return n;
    return null;
  }

  // --- the door --------------------------------------------------------------------

  /** Takes a node and writes its drop file; null (the caller told) when that fails. */
  private prepare(name: Buffer, via: 'web' | 'telnet', refuse: (why: string) => void): number | null {
    const o = this.options;
    const node = this.freeNode();
    if (node === null) {
      refuse(this.busyText());
      return null;
    }
    try {
      const drives = parseDrives(o.env?.FLIPO_DRIVES ?? process.env.FLIPO_DRIVES);
      const folder = dropFolder(readDropLocations(path.join(o.gameDir, 'SETUP.DAT'))[node - 1], o.gameDir, drives);
      fs.mkdirSync(folder, { recursive: true });
      const file = path.join(folder, 'DOOR.SYS');
      fs.writeFileSync(`${file}.new`, doorSys({ node, name, seconds: o.minutes * 60, via: via === 'web' ? 'Web caller' : 'Telnet caller', now: new Date() }));
      fs.renameSync(`${file}.new`, file);
    } catch (e) {
      this.log(`refused via=${via} node=${node} reason=${JSON.stringify(`drop file: ${(e as Error).message}`)}`);
      refuse('The BBS could not prepare your node. Please tell the sysop.');
      return null;
    }
    this.nodes.set(node, { name: name.toString('latin1'), child: null, hungUp: false });
    return node;
  }

  private spawnDoor(node: number, line: 'pipe' | net.Socket, telnet: boolean): ChildProcess {
    const o = this.options;
    const child = spawn(o.door, [String(node), ...o.doorArgs], {
      cwd: o.gameDir,
      // its own session: no controlling terminal, so the door keeps its local screen in FLIPO_SCREEN
      detached: true,
      env: {
        ...process.env,
        ...o.env,
        FLIPO_COM1: telnet ? 'fd:3,telnet' : 'fd:3',
        FLIPO_SCREEN: o.env?.FLIPO_SCREEN ?? path.join(o.gameDir, `SCREEN${node}.TXT`),
      },
      stdio: ['ignore', 'ignore', 'pipe', line],
    });
    this.nodes.get(node)!.child = child;
    child.stderr?.setEncoding('latin1');
    child.stderr?.on('data', (t: string) => {
      for (const l of t.split('\n')) if (l.trim()) this.log(`node ${node}: ${l.trimEnd()}`);
    });
    return child;
  }

  private startWebDoor(ws: WebSocket, name: Buffer): void {
    const o = this.options;
    const refuse = (why: string) => {
      if (ws.readyState === WebSocket.OPEN) ws.send(Buffer.from(`${why}\r\n`, 'latin1'));
      ws.close(1008, why);
    };
    const node = this.prepare(name, 'web', refuse);
    if (node === null) return;
    const start = new Date();
    let child: ChildProcess;
    try {
      child = this.spawnDoor(node, 'pipe', false);
    } catch (e) {
      this.nodes.delete(node);
      refuse('The door could not be started. Please tell the sysop.');
      return;
    }
    const pipe = child.stdio[3] as Duplex;
    const hangup = this.hangup(child, node);
    const entry = {
      hangUp: () => {
        ws.close(1001, 'the BBS is shutting down');
        hangup();
      },
    };
    this.lines.add(entry);
    pipe.on('error', () => {});
    let callerSpoke = false;
    ws.on('message', (data: Buffer, isBinary: boolean) => {
      const bytes = isBinary ? data : Buffer.from(data.toString('utf8'), 'latin1');
      if (bytes.length > o.maxMessage) return this.tooLarge(ws, bytes.length);
      callerSpoke = true;
      // The door reads at its own pace: when it falls behind, this caller's line waits.
      if (!pipe.write(bytes)) {
        ws.pause();
        pipe.once('drain', () => ws.resume());
      }
    });
    // A caller slower than his door: the door's output waits in its line, not in the BBS.
    const written = () => {
      if (pipe.isPaused() && (ws.readyState !== WebSocket.OPEN || ws.bufferedAmount < SEND_HIGH_WATER / 4)) pipe.resume();
    };
    // What the door wrote in one go leaves in one message, and while it keeps writing on its own,
    // what it wrote within MESSAGE_GAP_MS: a browser pays for each message.
    let queued: Buffer[] = [];
    let queuedBytes = 0;
    let lastSent = -Infinity;
    let waiting = false;
    const flush = () => {
      if (queued.length === 0 || ws.readyState !== WebSocket.OPEN) return void ((queued = []), (queuedBytes = 0));
      const message = queued.length === 1 ? queued[0] : Buffer.concat(queued, queuedBytes);
      queued = [];
      queuedBytes = 0;
      lastSent = performance.now();
      callerSpoke = false;
      ws.send(message, written);
      if (ws.bufferedAmount > SEND_HIGH_WATER) pipe.pause();
    };
    const flushLater = () => {
      waiting = false;
      flush();
    };
    pipe.on('data', (chunk: Buffer) => {
      queued.push(chunk);
      queuedBytes += chunk.length;
      if (queuedBytes >= MESSAGE_SIZE) flush();
      else if (!waiting) {
        waiting = true;
        const wait = callerSpoke ? 0 : lastSent + MESSAGE_GAP_MS - performance.now();
        if (wait > 0) setTimeout(flushLater, wait);
        else setImmediate(flushLater);
      }
    });
    ws.on('close', () => pipe.resume());
    ws.on('close', () => hangup());
    let ended = false;
    const pipeEnded = new Promise<void>((resolve) => {
      pipe.once('close', resolve);
      pipe.once('end', resolve);
    });
    child.once('exit', (code, signal) => {
      ended = true;
      this.lines.delete(entry);
      // What the door wrote last still goes out before the line closes.
      void Promise.race([pipeEnded, delay(1000)]).then(() => {
        flush();
        if (ws.readyState === WebSocket.OPEN) ws.close(1000, 'the door has ended the call');
        pipe.destroy();
      });
      this.ended(node, name, 'web', start, code, signal);
    });
    child.once('error', (e) => {
      if (ended) return;
      ended = true;
      this.lines.delete(entry);
      this.log(`node ${node}: the door could not be started: ${e.message}`);
      refuse('The door could not be started. Please tell the sysop.');
      this.ended(node, name, 'web', start, null, null);
    });
  }

  private startTelnetDoor(socket: net.Socket, name: Buffer): void {
    const refuse = (why: string) => {
      if (!socket.destroyed) socket.end(`${why}\r\n`);
    };
    const node = this.prepare(name, 'telnet', refuse);
    if (node === null) return;
    const start = new Date();
    let child: ChildProcess;
    try {
      child = this.spawnDoor(node, socket, true);
    } catch (e) {
      this.nodes.delete(node);
      refuse('The door could not be started. Please tell the sysop.');
      return;
    }
    const hangup = this.hangup(child, node);
    const entry = { hangUp: () => {
      socket.destroy();
      hangup();
    } };
    this.lines.add(entry);
    let ended = false;
    const end = (code: number | null, signal: NodeJS.Signals | null) => {
      if (ended) return;
      ended = true;
      this.lines.delete(entry);
      // The door has its own copy of the socket; ours goes now, which ends the call for the caller.
      socket.destroy();
      this.ended(node, name, 'telnet', start, code, signal);
    };
    child.once('exit', end);
    child.once('error', (e) => {
      this.log(`node ${node}: the door could not be started: ${e.message}`);
      end(null, null);
    });
  }

  /** SIGHUP now, SIGTERM after the grace time, SIGKILL after as long again. */
  private hangup(child: ChildProcess, node: number): () => void {
    let sent = false;
    return () => {
      if (sent) return;
      sent = true;
      const entry = this.nodes.get(node);
      if (entry) entry.hungUp = true;
      const alive = () => child.exitCode === null && child.signalCode === null;
      if (!alive()) return;
      child.kill('SIGHUP');
      const grace = this.options.hangupGraceMs;
      const term = setTimeout(() => {
        if (!alive()) return;
        child.kill('SIGTERM');
        const kill = setTimeout(() => alive() && child.kill('SIGKILL'), grace);
        child.once('exit', () => clearTimeout(kill));
      }, grace);
      child.once('exit', () => clearTimeout(term));
    };
  }

  private ended(node: number, name: Buffer, via: 'web' | 'telnet', start: Date, code: number | null, signal: NodeJS.Signals | null): void {
    this.nodes.delete(node);
    const record: CallRecord = { node, name: name.toString('latin1'), via, start, end: new Date(), exit: signal ?? (code === null ? 'not started' : String(code)) };
    this.log(`call node=${node} via=${via} name=${JSON.stringify(record.name)} start=${start.toISOString()} end=${record.end.toISOString()} exit=${record.exit}`);
    this.emit('callEnded', record);
  }
}

function listen(server: net.Server, port: number, host: string): Promise<number> {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve((server.address() as net.AddressInfo).port);
    });
  });
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms).unref());
}

/** A page of another site may not call through a visitor's browser: the Origin must be this BBS. */
function sameOrigin(req: http.IncomingMessage): boolean {
  const origin = req.headers.origin;
  if (origin === undefined) return true; // not a browser
  try {
    return new URL(origin).host === req.headers.host;
  } catch {
    return false;
  }
}

/** Takes telnet commands out of what a caller sends during the name prompt. */
function telnetStripper(): (chunk: Buffer) => Uint8Array {
  let state = 0; // 0 data, 1 after IAC, 2 option byte follows, 3 in subnegotiation, 4 IAC in subnegotiation
  return (chunk) => {
    const out: number[] = [];
    for (const b of chunk) {
      if (state === 0) {
        if (b === IAC) state = 1;
        else out.push(b);
      } else if (state === 1) {
        if (b === IAC) {
          out.push(b);
          state = 0;
        } else if (b >= 251 && b <= 254) state = 2;
        else if (b === 250) state = 3;
        else state = 0;
      } else if (state === 2) state = 0;
      else if (state === 3) state = b === IAC ? 4 : 3;
      else state = b === 240 ? 0 : 3;
    }
    return Uint8Array.from(out);
  };
}

function escapeIac(bytes: Uint8Array): Buffer {
  const out: number[] = [];
  for (const b of bytes) {
    out.push(b);
    if (b === IAC) out.push(IAC);
  }
  return Buffer.from(out);
}
