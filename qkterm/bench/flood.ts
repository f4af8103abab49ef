// Prints what a caller who never reads costs a node: for each screen where the door reads the
// line (the bring-up's wait for the terminal's identification, the lobby, a game against the
// computer, the help viewer, the sysop's chat), a fresh door (build/shell/flipo) whose COM1 is a
// telnet caller's TCP socket, handed over as a BBS hands it (fd:3,telnet). The caller gets there
// as this terminal would, then stops reading and floods the line for the window: negotiation
// the door must answer (IAC DO 99, an option it refuses; IAC DO ECHO and IAC DONT ECHO in turn,
// which it agrees to and drops) and keys that make the screen write (the lobby's highlight, the
// help's pages, the chat's echo). The door's resident memory is read from /proc every 50 ms;
// the peak is its high-water mark (VmHWM), so no moment is missed between two samples. Then
// the caller hangs up, and how the door ended is shown. The caller's socket is
// bench/flood_caller.py's, whose receive buffer is set small before it connects (Node cannot),
// so the door's answers find no room in the kernel and must be held, or not read for, by the
// door itself. Not part of the tests.
//
//   node dist/bench/flood.js [SECONDS|quick] [fossil|uart|both]
//
// SECONDS per screen, 30 by default; "quick" is 5 s on the FOSSIL path. FLIPO_DOOR names the
// door (default build/shell/flipo of the repository): pointing it at an older build shows what
// the flood did before.

import { ChildProcess, spawn } from 'node:child_process';
import * as fs from 'node:fs';
import * as net from 'node:net';
import * as path from 'node:path';
import { Duplex } from 'node:stream';
import { Session } from '../src/host/index.js';
import { FLIPO, GAME_FILES, GameDir, SETUP_TOOL, sysopKeyboard, tempDir } from '../test/helpers.js';

const IAC = 255;
const DO = 253;
const DONT = 254;
const ECHO = 1;
const GOAL_KB = 8 * 1024;

const CALLER = path.join(__dirname, '../../bench/flood_caller.py');

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** What the flood sends: negotiation the door must answer, with `keys` between. */
function floodPattern(keys: string): Buffer {
  const unit: number[] = [];
  for (const k of keys.length > 0 ? keys : ' ') {
    unit.push(IAC, DO, 99, IAC, DO, ECHO, IAC, DONT, ECHO);
    if (keys.length > 0) unit.push(k.charCodeAt(0));
  }
  return Buffer.from(unit);
}

/** A telnet caller on a loopback TCP connection; the door gets the accepted socket as fd 3. */
class Line {
  readonly session: Session;
  readonly door: ChildProcess;
  readonly commands: string[] = [];
  readonly exited: Promise<{ code: number | null; signal: NodeJS.Signals | null; at: number }>;
  private readonly callerGone: Promise<number>;

  private constructor(readonly caller: ChildProcess, door: ChildProcess, store: string) {
    this.door = door;
    let report = '';
    caller.stderr!.on('data', (b: Buffer) => (report += b.toString()));
    this.callerGone = new Promise((resolve) => caller.once('exit', () => resolve(Number(/sent (\d+)/.exec(report)?.[1] ?? 0))));
    const line = Duplex.from({ readable: caller.stdout!, writable: caller.stdin! });
    this.session = new Session(line, { store }, door, true);
    this.session.terminal.on((e) => {
      if (e.kind === 'command' || e.kind === 'unknown') this.commands.push(e.text);
    });
    this.exited = new Promise((resolve) => door.once('exit', (code, signal) => resolve({ code, signal, at: performance.now() })));
  }

  static async start(game: GameDir, store: string, fossil: boolean, keys: string, floodKeys: string): Promise<Line> {
    // pauseOnConnect: the accepted end is the door's alone; this process never reads it.
    const server = net.createServer({ pauseOnConnect: true });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const port = (server.address() as net.AddressInfo).port;
    const accepted = new Promise<net.Socket>((resolve) => server.once('connection', resolve));
    const caller = spawn('python3', [CALLER, '127.0.0.1', String(port), floodPattern(floodKeys).toString('hex')], { stdio: ['pipe', 'pipe', 'pipe'] });
    const bbsEnd = await accepted;
    server.close();
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      FLIPO_DRIVES: `C=${game.dir}`,
      FLIPO_COM1: 'fd:3,telnet',
      FLIPO_KEYS: keys,
      FLIPO_SCREEN: game.file('SCREEN1.TXT'),
      FLIPO_FOSSIL: fossil ? '1' : '0',
    };
    // setsid execs the door in place (the child is no group leader), so the pid is the door's.
    const door = spawn('setsid', [FLIPO, '1'], { cwd: game.dir, env, stdio: ['ignore', 'ignore', 'ignore', bbsEnd] });
    bbsEnd.destroy();
    return new Line(caller, door, store);
  }

  async command(match: (c: string) => boolean, from: number, what: string, timeout = 120_000): Promise<number> {
    let found = -1;
    await this.session.waitFor(() => (found = this.commands.findIndex((c, k) => k >= from && match(c))) >= 0, timeout, what);
    return found;
  }

  async toLobby(): Promise<void> {
    await this.command((c) => c === '*MAIN.FX1', 0, 'the title');
    const from = this.commands.length;
    this.session.terminal.key(13);
    await this.command((c) => c.startsWith('2XT,145,326'), from, 'the lobby');
  }

  /** A message box whose first line starts with `line1`, after `from`, answered OK or CANCEL. */
  async box(from: number, line1: string, ok: boolean): Promise<void> {
    const at = await this.command((c) => c.startsWith(`2XTBP,190,189,12,0,${line1}`), from, `the box "${line1}"`);
    await this.command((c) => c === 'P1,22050', at, 'the box to open');
    this.session.terminal.click(ok ? 299 : 300);
    await this.command((c) => c === '~UNPAUSEBAK', at, 'the box to close');
  }

  /** The caller stops reading for good and floods, as fast as the line takes it. */
  flood(): void {
    this.caller.kill('SIGUSR1');
  }

  /** Hangs up; answers how many bytes of the flood the door's side took. */
  hangUp(): Promise<number> {
    this.caller.kill('SIGTERM');
    return this.callerGone;
  }
}

function memoryKb(pid: number): { rss: number; hwm: number } | null {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const rss = /VmRSS:\s+(\d+)/.exec(status);
    const hwm = /VmHWM:\s+(\d+)/.exec(status);
    return rss && hwm ? { rss: Number(rss[1]), hwm: Number(hwm[1]) } : null;
  } catch {
    return null; // the door has ended
  }
}

interface Screen {
  name: string;
  /** keys sent between the negotiation while flooding */
  keys: string;
  /** gets the caller to the screen; false for the bring-up, flooded from the first byte */
  reach?: (line: Line, sysop: { write(bytes: string): void }) => Promise<void>;
}

const SCREENS: Screen[] = [
  { name: 'bring-up (identification)', keys: '' },
  { name: 'lobby', keys: 'ab', reach: (l) => l.toLobby() },
  {
    name: 'game (against the computer)',
    keys: 'z',
    reach: async (l) => {
      await l.toLobby();
      let from = l.commands.length;
      l.session.terminal.key('n');
      await l.box(from, 'Do you wish to play BLACK?', true);
      await l.box(from, 'Do you wish the computer', true);
      await sleep(500);
      from = l.commands.length;
      l.session.terminal.key('p');
      await l.command((c) => c === '*MAIN2.FX1', from, 'the game screen');
    },
  },
  {
    name: 'help viewer',
    keys: 'PH',
    reach: async (l) => {
      await l.toLobby();
      const from = l.commands.length;
      l.session.terminal.key('?');
      await l.command((c) => c.startsWith('1OPEN,10,1,80,1,30'), from, 'the help window');
    },
  },
  {
    name: 'sysop chat',
    keys: 'x',
    reach: async (l, sysop) => {
      await l.toLobby();
      const from = l.commands.length;
      sysop.write('\x00\x2e'); // ALT-C on the sysop's keyboard
      await l.command((c) => c.startsWith('1OPEN,10,22,80,10,23'), from, 'the chat window');
    },
  },
];

/** One visit to the lobby and out, to fill a terminal store with the game's resources. */
async function filledStore(): Promise<string> {
  const game = new GameDir({ gameFiles: true });
  const store = tempDir('bench-flood-store');
  const keys = sysopKeyboard(game.dir);
  const line = await Line.start(game, store, true, keys.path, '');
  await line.toLobby();
  line.session.terminal.key('q');
  await line.exited;
  await line.hangUp();
  return store;
}

interface Result {
  screen: string;
  peakKb: number;
  endKb: number;
  takenMb: number;
  ended: string;
}

async function measure(screen: Screen, seconds: number, fossil: boolean, filled: string): Promise<Result> {
  const game = new GameDir({ gameFiles: true });
  const store = tempDir('bench-flood-store');
  fs.cpSync(filled, store, { recursive: true, preserveTimestamps: true });
  const sysop = sysopKeyboard(game.dir);
  const line = await Line.start(game, store, fossil, sysop.path, screen.keys);
  const pid = line.door.pid!;
  let exit: { code: number | null; signal: NodeJS.Signals | null; at: number } | null = null;
  void line.exited.then((e) => (exit = e));
  try {
    if (screen.reach) await screen.reach(line, sysop);
    const start = performance.now();
    line.flood();
    let peak = 0;
    let last = 0;
    while (performance.now() - start < seconds * 1000 && !exit) {
      const m = memoryKb(pid);
      if (m) {
        peak = Math.max(peak, m.hwm);
        last = m.rss;
      }
      await sleep(50);
    }
    let ended: string;
    let taken = 0;
    if (exit) {
      const e = exit as { code: number | null; at: number };
      ended = `by itself after ${((e.at - start) / 1000).toFixed(1)} s, exit code ${e.code}`;
      taken = await line.hangUp();
    } else {
      const hungUp = performance.now();
      taken = await line.hangUp();
      const e = await Promise.race([line.exited, sleep(20_000).then(() => null)]);
      ended = e ? `${((e.at - hungUp) / 1000).toFixed(2)} s after the hang-up, exit code ${e.code}` : 'still running 20 s after the hang-up';
    }
    return { screen: screen.name, peakKb: peak, endKb: last, takenMb: taken / 1e6, ended };
  } finally {
    line.caller.kill('SIGKILL');
    line.door.kill('SIGKILL');
    fs.rmSync(game.dir, { recursive: true, force: true });
    fs.rmSync(store, { recursive: true, force: true });
  }
}

async function main(): Promise<void> {
  for (const file of [FLIPO, SETUP_TOOL, GAME_FILES]) if (!fs.existsSync(file)) throw new Error(`no ${file} (build the door first)`);
  const quick = process.argv[2] === 'quick';
  const seconds = quick ? 5 : Number(process.argv[2] ?? 30);
  const paths = process.argv[3] ?? (quick ? 'fossil' : 'both');
  const filled = await filledStore();
  try {
    for (const fossil of paths === 'both' ? [true, false] : [paths !== 'uart']) {
      const what = fossil ? 'FOSSIL path' : 'UART path (FLIPO_FOSSIL=0)';
      console.log(`== a caller who never reads and floods, ${seconds} s per screen, ${what}; door ${FLIPO}`);
      console.log(`${'screen'.padEnd(28)} ${'peak RSS'.padStart(9)} ${'RSS last'.padStart(9)} ${'flood taken'.padStart(12)}  goal      the node ended`);
      let worst = 0;
      for (const screen of SCREENS) {
        const r = await measure(screen, seconds, fossil, filled);
        worst = Math.max(worst, r.peakKb);
        const verdict = r.peakKb <= GOAL_KB ? 'ok' : 'OVER';
        console.log(
          `${r.screen.padEnd(28)} ${(r.peakKb / 1024).toFixed(2).padStart(6)} MB ${(r.endKb / 1024).toFixed(2).padStart(6)} MB ${r.takenMb.toFixed(2).padStart(9)} MB  <= 8 MB ${verdict.padEnd(4)}  ${r.ended}`,
        );
      }
      console.log(`worst peak ${(worst / 1024).toFixed(2)} MB per node  (goal: at most 8 MB per node, at any moment)`);
    }
  } finally {
    fs.rmSync(filled, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
