// What the BBS tests share: a game directory with N nodes, a BBS on free ports
// with its log kept, and callers on both ways in.

import { ChildProcess, execFileSync, spawn } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { WebSocket } from 'ws';
import { Bbs, BbsOptions, CallRecord } from '../src/bbs.js';

export const TOP = path.resolve(__dirname, '..', '..', '..');
export const BUILD = process.env.FLIPO_BUILD ?? path.join(TOP, 'build');
export const DOOR = path.join(BUILD, 'shell', 'flipo');
export const SETUP_TOOL = path.join(BUILD, 'tools', 'flipo-setup');
export const FIXTURE_DOOR = path.join(TOP, 'bbs', 'test', 'fixtures', 'door.js');
export const WEB = path.join(TOP, 'qkterm', 'dist', 'web');
export const OUTPUT = path.join(TOP, 'bbs', 'test-output');

/** The game directory the asset build lays out: the game's screens and resource files. */
export const GAME_FILES = path.join(BUILD, 'gamedir');

/**
 * A fresh game directory with the game's files (their stamps kept) whose SETUP.DAT has `nodes`
 * nodes, each with its DOOR.SYS in NODEn.
 */
export function gameDir(nodes: number): string {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'flipo-bbs-'));
  if (fs.existsSync(GAME_FILES)) execFileSync('cp', ['-pR', `${GAME_FILES}/.`, dir]);
  fs.rmSync(path.join(dir, 'DOOR.SYS'), { force: true });
  execFileSync(SETUP_TOOL, ['init', String(nodes), '--force'], { cwd: dir });
  execFileSync(SETUP_TOOL, ['set', 'all', '--drop', 'NODE%N'], { cwd: dir });
  return dir;
}

export interface Running {
  bbs: Bbs;
  log: string[];
  game: string;
  /** resolves with the next call's log record */
  nextCall(): Promise<CallRecord>;
  stop(): Promise<void>;
}

export async function startBbs(options: Partial<BbsOptions> & { nodes?: number } = {}): Promise<Running> {
  const game = options.gameDir ?? gameDir(options.nodes ?? 2);
  const log: string[] = [];
  const bbs = new Bbs({ door: DOOR, web: WEB, port: 0, telnetPort: 0, ...options, gameDir: game, log: (l) => log.push(l) });
  await bbs.start();
  return {
    bbs,
    log,
    game,
    nextCall: () => new Promise((resolve) => bbs.once('callEnded', resolve)),
    stop: () => bbs.stop(),
  };
}

/** A WebSocket caller that keeps everything it gets as text. */
export class WebCaller {
  readonly ws: WebSocket;
  text = '';
  closeCode = 0;
  closeReason = '';
  readonly opened: Promise<void>;
  readonly closed: Promise<void>;

  constructor(port: number, headers: Record<string, string> = {}) {
    this.ws = new WebSocket(`ws://127.0.0.1:${port}/line`, { headers });
    this.ws.binaryType = 'nodebuffer';
    this.opened = new Promise((resolve, reject) => {
      this.ws.once('open', () => resolve());
      this.ws.once('error', reject);
    });
    this.closed = new Promise((resolve) =>
      this.ws.once('close', (code, reason) => {
        this.closeCode = code;
        this.closeReason = reason.toString();
        resolve();
      }),
    );
    this.ws.on('message', (d: Buffer) => (this.text += d.toString('latin1')));
    this.ws.on('error', () => {});
  }

  send(text: string | Buffer): void {
    this.ws.send(typeof text === 'string' ? Buffer.from(text, 'latin1') : text);
  }

  async waitFor(text: string, ms = 15_000): Promise<void> {
    const until = Date.now() + ms;
    while (!this.text.includes(text)) {
      if (Date.now() > until) throw new Error(`no ${JSON.stringify(text)} within ${ms} ms; got ${JSON.stringify(this.text)}`);
      if (this.ws.readyState === WebSocket.CLOSED && !this.text.includes(text)) throw new Error(`line closed without ${JSON.stringify(text)}; got ${JSON.stringify(this.text)}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }
}

/** Debian's telnet client with its keyboard on a pipe; everything it prints is kept. */
export class TelnetCaller {
  readonly child: ChildProcess;
  text = '';
  readonly closed: Promise<void>;

  constructor(port: number) {
    this.child = spawn('telnet', ['127.0.0.1', String(port)], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stdout!.on('data', (d: Buffer) => (this.text += d.toString('latin1')));
    this.child.stderr!.on('data', (d: Buffer) => (this.text += d.toString('latin1')));
    this.closed = new Promise((resolve) => this.child.once('exit', () => resolve()));
  }

  type(text: string): void {
    this.child.stdin!.write(text);
  }

  async waitFor(text: string, ms = 15_000): Promise<void> {
    const until = Date.now() + ms;
    while (!this.text.includes(text)) {
      if (Date.now() > until) throw new Error(`no ${JSON.stringify(text)} within ${ms} ms; got ${JSON.stringify(this.text)}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  hangUp(): void {
    this.child.kill('SIGTERM');
  }
}

/** Polls check() until it holds. */
export async function until(check: () => boolean, what: string, ms = 15_000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
