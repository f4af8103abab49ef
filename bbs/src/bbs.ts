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
import { allowedHosts, hostAllowed } from './hosts.js';
import { addressKey, BurstLog, Counter, DEFAULT_MAX_WAITING, DEFAULT_MAX_WAITING_PER_ADDRESS, HTTP_CONNECTIONS_PER_LINE, TOO_MANY_FROM_ADDRESS, TOO_MANY_WAITING } from './limits.js';
import { dropFolder, parseDrives, SetupFile } from './setup.js';
import { cp437ToUtf8, CallerTerminal, TelnetPrompt } from './telnet.js';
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
  /** lines at the name prompt at once, in all and from one remote address (an IPv6 /64) */
  maxWaiting?: number;
  maxWaitingPerAddress?: number;
  /** host names the BBS answers to besides the listen address and localhost */
  hosts?: string[];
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
/** How long the BBS waits, once the name is in, for the caller's terminal to answer its questions. */
const NEGOTIATION_WAIT_MS = 1500;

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
  private setup: SetupFile | null = null;
  private hostNames = new Set<string>();
  private waiting: Counter;
  private httpConnections: Counter;
  private readonly burst: BurstLog;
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
      maxWaiting: DEFAULT_MAX_WAITING,
      maxWaitingPerAddress: DEFAULT_MAX_WAITING_PER_ADDRESS,
      hosts: [],
      ...options,
      telnetPort: options.telnetPort === undefined ? 0 : options.telnetPort,
    };
    this.log = options.log ?? ((line) => console.log(line));
    this.burst = new BurstLog(this.log);
    this.waiting = new Counter(this.options.maxWaiting, this.options.maxWaitingPerAddress);
    this.httpConnections = new Counter(Infinity, this.options.maxWaitingPerAddress * HTTP_CONNECTIONS_PER_LINE);
  }

  /** The node count is SETUP.DAT's, looked at for each call so a sysop may change it while the BBS runs. */
  nodeCount(): number {
    return this.dropLocations().length;
  }

  private dropLocations(): string[] {
    this.setup ??= new SetupFile(path.join(this.options.gameDir, 'SETUP.DAT'), this.log);
    return this.setup.dropLocations();
  }

  /** Lines now at the name prompt. */
  waitingLines(): number {
    return this.waiting.size;
  }

  busyNodes(): number[] {
    return [...this.nodes.keys()].sort((a, b) => a - b);
  }

  async start(): Promise<void> {
    const o = this.options;
    if (!fs.existsSync(path.join(o.gameDir, 'SETUP.DAT'))) throw new Error(`no SETUP.DAT in ${o.gameDir}`);
    this.setup = new SetupFile(path.join(o.gameDir, 'SETUP.DAT'), this.log);
    this.hostNames = allowedHosts(o.listen, o.hosts);
    this.page = o.web ? new PageFiles(o.web) : null;
    this.http = http.createServer((req, res) => {
      if (!hostAllowed(req.headers.host, this.hostNames)) {
        res.writeHead(403, { 'Content-Type': 'text/plain', Connection: 'close' }).end('this BBS does not answer to that host name\n');
        return;
      }
      if (this.page) this.page.serve(req, res);
      else res.writeHead(404, { 'Content-Type': 'text/plain' }).end('no page here\n');
    });
    this.http.on('connection', (socket: net.Socket) => this.httpConnection(socket));
    this.wss = new WebSocketServer({ noServer: true, maxPayload: Math.max(o.maxMessage * 16, 65536) });
    this.wss.on('error', (e) => this.burst.note('websocket error', `websocket error: ${e.message}`));
    this.http.on('upgrade', (req, socket: net.Socket, head) => {
      if ((req.url ?? '').split('?')[0] !== '/line' || !hostAllowed(req.headers.host, this.hostNames) || !sameOrigin(req)) {
        socket.end('HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n');
        return;
      }
      // From here the connection is a line, counted as one at the name prompt.
      httpSlots.get(socket)?.();
      const slot = this.waiting.take(addressKey(socket.remoteAddress));
      // A handshake the WebSocket server refuses ends the connection without a line.
      if (typeof slot === 'function') socket.once('close', slot);
      try {
        const address = addressKey(socket.remoteAddress);
        this.wss!.handleUpgrade(req, socket, head, (ws) => this.guarded('web', () => this.webCall(ws, slot, address), () => ws.terminate()));
      } catch (e) {
        if (typeof slot === 'function') slot();
        this.burst.note('call failed', `refused via=web reason=${JSON.stringify(`the line could not be opened: ${(e as Error).message}`)}`);
        socket.destroy();
      }
    });
    this.port = await listen(this.http, o.port, o.listen);
    this.http.on('error', (e) => this.acceptFailed('web', e));
    if (o.telnetPort !== null) {
      this.telnet = net.createServer((socket) => this.guarded('telnet', () => this.telnetCall(socket), () => socket.destroy()));
      this.telnetPort = await listen(this.telnet, o.telnetPort ?? 0, o.listen);
      this.telnet.on('error', (e) => this.acceptFailed('telnet', e));
    }
  }

  /**
   * A listening server's error after it listens is a call it could not take (descriptors or
   * memory used up): that call is lost, the BBS goes on, and the sysop is told.
   */
  private acceptFailed(via: 'web' | 'telnet', e: NodeJS.ErrnoException): void {
    this.burst.note(`could not take a ${via} call`, `could not take a ${via} call: ${e.code ?? e.message}${e.code === 'EMFILE' || e.code === 'ENFILE' ? ' (no descriptor left)' : ''}`);
  }

  /** One call's set-up: whatever fails in it ends that call only. */
  private guarded(via: 'web' | 'telnet', start: () => void, drop: () => void): void {
    try {
      start();
    } catch (e) {
      this.burst.note('call failed', `refused via=${via} reason=${JSON.stringify(`the call could not be taken: ${(e as Error).message}`)}`);
      try {
        drop();
      } catch {
        // already gone
      }
    }
  }

  /** Plain HTTP connections are bounded per address too: idle ones cannot take the descriptors. */
  private httpConnection(socket: net.Socket): void {
    const slot = this.httpConnections.take(addressKey(socket.remoteAddress));
    socket.on('error', () => socket.destroy());
    if (typeof slot !== 'function') {
      this.burst.note('refused: too many HTTP connections', `refused via=web reason="too many HTTP connections from ${addressKey(socket.remoteAddress)}"`);
      shutOut(socket, 'HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nConnection: close\r\nRetry-After: 10\r\n\r\nToo many connections from your address.\n');
      return;
    }
    httpSlots.set(socket, slot);
    socket.once('close', slot);
  }

  /** What a caller is told, and the sysop's log, when his line finds no place at the name prompt. */
  private refusal(slot: 'total' | 'key', via: 'web' | 'telnet', address: string): string {
    const why = slot === 'total' ? TOO_MANY_WAITING : TOO_MANY_FROM_ADDRESS;
    this.burst.note(`refused ${slot === 'total' ? 'lines over the prompt bound' : `lines from ${address} over its prompt bound`}`, `refused via=${via} address=${address} reason=${JSON.stringify(why)}`);
    return why;
  }

  /** Hangs up every caller and waits for the doors to end. */
  async stop(): Promise<void> {
    this.stopping = true;
    this.telnet?.close();
    this.http?.close();
    this.burst.flush();
    for (const line of [...this.lines]) line.hangUp();
    const doors = [...this.nodes.values()].map((n) => n.child).filter((c): c is ChildProcess => c !== null && c.exitCode === null && c.signalCode === null);
    await Promise.all(doors.map((c) => new Promise((resolve) => c.once('exit', resolve))));
    this.wss?.close();
    this.http?.closeAllConnections();
  }

  // --- the two ways in ---------------------------------------------------------

  private webCall(ws: WebSocket, slot: (() => void) | 'total' | 'key', address: string): void {
    const o = this.options;
    ws.on('error', () => ws.terminate());
    if (typeof slot !== 'function') {
      const refused = this.refusal(slot, 'web', address);
      ws.send(Buffer.from(`${PROMPT_BANNER}${refused}\r\n`, 'latin1'));
      ws.close(1013, refused.slice(0, 120));
      return;
    }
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
    this.login(line, slot, (name) => {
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
    socket.on('error', () => socket.destroy());
    const address = addressKey(socket.remoteAddress);
    const slot = this.waiting.take(address);
    if (typeof slot !== 'function') {
      shutOut(socket, `${this.refusal(slot, 'telnet', address)}\r\n`);
      return;
    }
    socket.once('close', slot);
    socket.setNoDelay(true);
    const gone: (() => void)[] = [];
    let onInput: (b: Uint8Array) => void = () => {};
    const prompt = new TelnetPrompt((b) => !socket.destroyed && socket.write(b));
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
    const data = (chunk: Buffer) => onInput(prompt.decode(chunk));
    socket.on('data', data);
    socket.on('close', () => gone.forEach((h) => h()));
    // We echo what the caller types, character by character, and ask what his terminal is.
    socket.write(prompt.greeting());
    this.login(line, slot, (name) => {
      // What the caller's terminal has still to say about itself is waited for a moment.
      void prompt.settled(NEGOTIATION_WAIT_MS).then(() => {
        socket.off('data', data);
        socket.pause();
        if (socket.destroyed) return;
        if (!prompt.caller.qkterm) socket.write(Buffer.from(this.telnetAdvice(socket), 'latin1'));
        this.startTelnetDoor(socket, name, prompt.caller);
      });
    });
  }

  /** What a telnet caller without the graphical terminal is told before the door starts. */
  private telnetAdvice(socket: net.Socket): string {
    let host = (socket.localAddress ?? this.options.listen).replace(/^::ffff:/, '');
    if (host.includes(':')) host = `[${host}]`;
    return (
      `\r\nFLIPO is played in its graphical terminal, and this telnet client is not one.\r\n` +
      `Play it in a web browser at   http://${host}:${this.port}/\r\n` +
      `or call this BBS with qkterm: qkterm telnet:${host}:${this.telnetPort}\r\n` +
      `The door starts now; finding no graphical terminal, it says so and ends the call.\r\n\r\n`
    );
  }

  // --- the name prompt -----------------------------------------------------------

  /** The name prompt; `release` gives the line's place at the prompt back when it ends, however. */
  private login(line: LoginLine, release: () => void, accepted: (name: Buffer) => void): void {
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
      release();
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
      const node = this.freeNode();
      if (node === null) return refuse(this.busyText());
      finish();
      // The door takes a few seconds before its first screen: the caller is told what happens.
      line.write(`Starting FLIPO on node ${node}...\r\n`);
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
      const folder = dropFolder(this.dropLocations()[node - 1], o.gameDir, drives);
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

  private startTelnetDoor(socket: net.Socket, name: Buffer, caller: CallerTerminal): void {
    const refuse = (why: string) => {
      if (!socket.destroyed) socket.end(`${why}\r\n`);
    };
    const node = this.prepare(name, 'telnet', refuse);
    if (node === null) return;
    const start = new Date();
    // A caller whose terminal shows UTF-8 gets the door's CP437 text through the BBS, translated;
    // every other one has the socket itself as the door's line.
    const translate = caller.utf8 && !caller.qkterm;
    let child: ChildProcess;
    try {
      child = this.spawnDoor(node, translate ? 'pipe' : socket, true);
    } catch (e) {
      this.nodes.delete(node);
      refuse('The door could not be started. Please tell the sysop.');
      return;
    }
    if (translate) this.relayTranslated(socket, child.stdio[3] as Duplex);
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

  /** The caller's bytes to the door as they are; the door's to the caller from CP437 to UTF-8. */
  private relayTranslated(socket: net.Socket, pipe: Duplex): void {
    const toUtf8 = cp437ToUtf8();
    pipe.on('error', () => {});
    socket.pipe(pipe);
    socket.resume();
    pipe.on('data', (chunk: Buffer) => {
      if (!socket.destroyed && !socket.write(toUtf8(chunk))) {
        pipe.pause();
        socket.once('drain', () => pipe.resume());
      }
    });
    pipe.on('end', () => socket.end());
    socket.on('close', () => pipe.destroy());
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

/**
 * A short refusal and the connection closed at once: a fresh socket takes a few bytes into the
 * kernel within the write, so they still go out, and a flood of refused lines holds no descriptor.
 */
function shutOut(socket: net.Socket, text: string): void {
  socket.write(text);
  socket.destroy();
}

/** The HTTP connection's place, given back when it becomes a line (counted at the prompt then). */
const httpSlots = new WeakMap<net.Socket, () => void>();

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

function escapeIac(bytes: Uint8Array): Buffer {
  const out: number[] = [];
  for (const b of bytes) {
    out.push(b);
    if (b === IAC) out.push(IAC);
  }
  return Buffer.from(out);
}
