// Prints what many idle nodes cost: N real doors (default 100) on one game directory, each with
// this terminal as its caller, all idle in the lobby (or each at a game screen of its own against
// the computer, waiting for the caller's move, or watching a room in play), on the FOSSIL path and
// on the UART path
// (FLIPO_FOSSIL=0). For each path: the CPU of the door processes over a window (utime+stime
// from /proc/PID/stat, and the threads' run time from /proc/PID/task/*/schedstat), per node and
// in total; resident memory per node (VmRSS); how regularly the lobby's clock arrives at every
// caller; and the latency of a key the lobby answers at once (the highlight moved), from the
// key's write to the first byte back, as percentiles (in the lobby only: the other screens have
// no key that answers at once without changing the screen). Not part of the tests.
//
//   node dist/bench/nodes.js [NODES] [WINDOW_S] [fossil|uart|both] [lobby|game|watch]
//
// The goal: at most 0.03 % of one core a node (3 % for 100 nodes, at most 8 % for 250), at most
// 4 MB resident each, every clock on time, keys answered within 2 ms at the 99th percentile.
//
// FLIPO_DOOR names the door (default build/shell/flipo of the repository), FLIPO_SETUP_TOOL the
// setup tool, FLIPO_GAME_FILES the generated game directory (build/gamedir).

import { execFileSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { Session } from '../src/host/index.js';
import { tempDir } from '../test/helpers.js';

const ROOT = path.join(__dirname, '../../..');
const FLIPO = process.env.FLIPO_DOOR ?? path.join(ROOT, 'build/shell/flipo');
const SETUP_TOOL = process.env.FLIPO_SETUP_TOOL ?? path.join(ROOT, 'build/tools/flipo-setup');
const GAME_FILES = process.env.FLIPO_GAME_FILES ?? path.join(ROOT, 'build/gamedir');
const CLOCK = '2XT,145,326,15,1,';
const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

function doorSys(name: string): string {
  const lines: string[] = [];
  for (let n = 1; n <= 52; n++) lines.push(n === 1 ? 'COM1:' : n === 2 ? '38400' : n === 10 ? name : n === 18 ? '14400' : '');
  return lines.join('\r\n') + '\r\n';
}

/** A room in play between two computers, so that the lobby's list has rows to move over. */
function computerRoom(index: number): Buffer {
  const b = Buffer.alloc(77);
  b.writeInt16LE(-1, 0);
  b.writeInt16LE(-1, 2);
  b[4 + 3 * 8 + 3] = 2;
  b[4 + 4 * 8 + 4] = 2;
  b[4 + 3 * 8 + 4] = 1;
  b[4 + 4 * 8 + 3] = 1;
  b[68] = 1;
  b.writeUInt16LE(index, 69);
  b[72] = 1;
  return b;
}

function gameDir(nodes: number, computerRooms = true): string {
  const dir = tempDir('bench-nodes');
  for (const name of fs.readdirSync(GAME_FILES)) {
    if (!['SETUP.DAT', 'DOOR.SYS'].includes(name.toUpperCase())) fs.copyFileSync(path.join(GAME_FILES, name), path.join(dir, name));
  }
  for (let n = 1; n <= nodes; n++) {
    fs.mkdirSync(path.join(dir, `NODE${n}`));
    fs.writeFileSync(path.join(dir, `NODE${n}`, 'DOOR.SYS'), doorSys(`Caller ${n}`));
  }
  const env = { ...process.env, FLIPO_DRIVES: `C=${dir}` };
  execFileSync(SETUP_TOOL, ['init', String(nodes)], { cwd: dir, env });
  execFileSync(SETUP_TOOL, ['set', 'all', '--drop', 'C:\\NODE%N'], { cwd: dir, env });
  fs.writeFileSync(path.join(dir, 'GAMES.DAT'), computerRooms ? Buffer.concat([0, 1, 2].map(computerRoom)) : Buffer.alloc(0));
  return dir;
}

class Node {
  readonly session: Session;
  readonly commands: string[] = [];
  readonly clockTimes: number[] = [];
  lastByte = 0;

  constructor(readonly dir: string, readonly node: number, store: string, fossil: boolean) {
    // The sysop's screen of each node is its own, as each node's console is: not in the game
    // directory, whose entries every node reads.
    const screens = path.join(path.dirname(dir), `${path.basename(dir)}-screens`);
    fs.mkdirSync(screens, { recursive: true });
    const env: NodeJS.ProcessEnv = { FLIPO_DRIVES: `C=${dir}`, FLIPO_KEYS: '', FLIPO_SCREEN: path.join(screens, `SCREEN${node}.TXT`) };
    if (!fossil) env.FLIPO_FOSSIL = '0';
    // setsid execs the door in place (the child is no group leader), so the pid is the door's.
    this.session = Session.startDoor('setsid', [FLIPO, String(node)], { cwd: dir, store, stdio: 'ignore', env });
    this.session.onReceive(() => (this.lastByte = performance.now()));
    this.session.terminal.on((e) => {
      if (e.kind !== 'command') return;
      this.commands.push(e.text);
      if (e.text.startsWith(CLOCK)) this.clockTimes.push(performance.now());
    });
  }
  get pid(): number {
    return this.session.child!.pid!;
  }
  /** From the lobby to the screen that is measured: a room of its own against the computer, the
   * caller black and to move; or the first room in play, watched. */
  async toScreen(screen: string, timeout: number): Promise<void> {
    if (screen === 'lobby') return;
    const box = async (text: string, from: number) => {
      await this.session.waitFor(() => this.commands.slice(from).some((c) => c.includes(text)), timeout, `node ${this.node}: "${text}"`);
    };
    const from = this.commands.length;
    if (screen === 'watch') {
      this.session.terminal.key('v');
    } else {
      this.session.terminal.key('n');
      await box('Do you wish to play BLACK?', from);
      this.session.terminal.key(13);
      await box('Do you wish the computer', from);
      this.session.terminal.key(13);
      await box(`Caller ${this.node} vs. COMPUTER`, from);
      // The nodes create their rooms in turn, so this one is room NODE: the highlight goes there.
      for (let k = 1; k < this.node; k++) {
        const at = this.commands.length;
        this.session.terminal.key('b');
        await this.session.waitFor(() => this.commands.length > at, timeout, `node ${this.node}: the highlight`);
        await sleep(50);
      }
      this.session.terminal.key('p');
    }
    await this.session.waitFor(() => this.commands.slice(from).some((c) => c === '*MAIN2.FX1'), timeout, `node ${this.node}: the ${screen} screen`);
  }
  async toLobby(timeout: number): Promise<void> {
    await this.session.waitFor(() => this.commands.includes('*MAIN.FX1'), timeout, `node ${this.node}: the title`);
    const from = this.commands.length;
    this.session.terminal.key(13);
    await this.session.waitFor(() => this.commands.slice(from).some((c) => c.startsWith('2XT,145,326')), timeout, `node ${this.node}: the lobby`);
  }
  /**
   * The door's CPU so far: utime+stime in clock ticks, its threads' run time in ns, and of that
   * the run time and the times run (wake-ups) of its own thread and of the others (the line's:
   * the FOSSIL driver's output thread, the UART's hardware thread).
   */
  cpu(): { ticks: number; ns: number; mainNs: number; mainRuns: number; otherNs: number; otherRuns: number } {
    const stat = fs.readFileSync(`/proc/${this.pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ticks = Number(fields[11]) + Number(fields[12]);
    let ns = 0;
    let mainNs = 0;
    let mainRuns = 0;
    let otherNs = 0;
    let otherRuns = 0;
    for (const task of fs.readdirSync(`/proc/${this.pid}/task`)) {
      try {
        const [run, , runs] = fs.readFileSync(`/proc/${this.pid}/task/${task}/schedstat`, 'utf8').split(' ').map(Number);
        ns += run;
        if (Number(task) === this.pid) {
          mainNs += run;
          mainRuns += runs;
        } else {
          otherNs += run;
          otherRuns += runs;
        }
      } catch {
        // a thread that just ended
      }
    }
    return { ticks, ns, mainNs, mainRuns, otherNs, otherRuns };
  }
  rssKb(): number {
    const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${this.pid}/status`, 'utf8'));
    return m ? Number(m[1]) : NaN;
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

/** One visit to the lobby and out, to fill a terminal store with the game's resources. */
async function filledStore(): Promise<string> {
  const dir = gameDir(1);
  const store = tempDir('bench-nodes-store');
  const node = new Node(dir, 1, store, true);
  await node.toLobby(120_000);
  node.session.terminal.key('q');
  await node.session.closed;
  fs.rmSync(dir, { recursive: true, force: true });
  fs.rmSync(`${dir}-screens`, { recursive: true, force: true });
  return store;
}

async function run(count: number, windowS: number, fossil: boolean, filled: string, screen: string): Promise<void> {
  const what = fossil ? 'FOSSIL path' : 'UART path (FLIPO_FOSSIL=0)';
  // At a game screen each caller has a room of his own, made in turn and found on the lobby's
  // first page: at most ten.
  const dir = gameDir(count, screen !== 'game');
  const nodes: Node[] = [];
  const batchSize = screen === 'game' ? 1 : 10;
  try {
    // Started ten at a time, each caller with its own copy of the filled store: no upload.
    for (let n = 1; n <= count; n += batchSize) {
      const batch: Node[] = [];
      for (let k = n; k < Math.min(n + batchSize, count + 1); k++) {
        const store = tempDir('bench-nodes-store');
        fs.cpSync(filled, store, { recursive: true, preserveTimestamps: true });
        batch.push(new Node(dir, k, store, fossil));
      }
      nodes.push(...batch);
      await Promise.all(batch.map(async (b) => {
        await b.toLobby(120_000);
        await b.toScreen(screen, 120_000);
      }));
    }
    await sleep(3000);
    const uploads = fs.readdirSync(dir).filter((f) => /^\$QK\$/i.test(f)).length;

    // The window: nobody types.
    const before = nodes.map((n) => n.cpu());
    const t0 = performance.now();
    await sleep(windowS * 1000);
    const after = nodes.map((n) => n.cpu());
    const t1 = performance.now();
    const seconds = (t1 - t0) / 1000;
    const perNodeTicks = nodes.map((_, k) => (after[k].ticks - before[k].ticks) / TICKS_PER_SECOND / seconds * 100);
    const perNodeNs = nodes.map((_, k) => (after[k].ns - before[k].ns) / 1e9 / seconds * 100);
    const sum = (a: number[]) => a.reduce((x, y) => x + y, 0);
    const sortedNs = [...perNodeNs].sort((a, b) => a - b);
    const rss = nodes.map((n) => n.rssKb()).sort((a, b) => a - b);
    const perNode = (key: 'mainNs' | 'otherNs') => sum(nodes.map((_, k) => after[k][key] - before[k][key])) / 1e9 / seconds * 100 / count;
    const runsPerSecond = (key: 'mainRuns' | 'otherRuns') => sum(nodes.map((_, k) => after[k][key] - before[k][key])) / seconds / count;

    // The clock at every caller during the window: how many, and the longest gap.
    let clocks = 0;
    let worstGap = 0;
    let late = 0;
    for (const n of nodes) {
      const times = n.clockTimes.filter((t) => t >= t0 && t <= t1);
      clocks += times.length;
      for (let k = 1; k < times.length; k++) {
        const gap = times[k] - times[k - 1];
        worstGap = Math.max(worstGap, gap);
        if (gap > 1200) late++;
      }
    }

    // Key latency, one node at a time, the others idle: "b" and "a" move the highlight.
    const latencies: number[] = [];
    for (const n of screen === 'lobby' ? nodes : []) {
      for (let k = 0; k < 10; k++) {
        const sentAt = performance.now();
        n.lastByte = 0;
        n.session.terminal.key(k % 2 === 0 ? 'b' : 'a');
        await n.session.waitFor(() => n.lastByte > 0, 10_000, `node ${n.node}: an answer to a key`);
        latencies.push(n.lastByte - sentAt);
        await sleep(15);
      }
    }
    latencies.sort((a, b) => a - b);

    const where = screen === 'lobby' ? 'in the lobby' : screen === 'game' ? 'at a game screen (the caller to move, the computer his opponent)' : 'at a watch screen';
    console.log(`== ${count} nodes idle ${where}, ${what}; window ${seconds.toFixed(1)} s; uploads seen: ${uploads}`);
    console.log(`CPU, utime+stime:  total ${sum(perNodeTicks).toFixed(2)} % of one core, per node mean ${(sum(perNodeTicks) / count).toFixed(3)} %  (goal: <= 0.03 % per node: ${(count * 0.03).toFixed(1)} % for ${count}, at most 8 % for 250)`);
    console.log(`CPU, run time:     total ${sum(perNodeNs).toFixed(2)} % of one core, per node mean ${(sum(perNodeNs) / count).toFixed(3)} %  median ${percentile(sortedNs, 50).toFixed(3)} %  max ${sortedNs[sortedNs.length - 1].toFixed(3)} %`);
    console.log(`threads, per node:  the door's own ${perNode('mainNs').toFixed(3)} % and ${runsPerSecond('mainRuns').toFixed(1)} wake-ups a second; the line's (${fossil ? 'the FOSSIL output thread' : 'the UART hardware thread'}) ${perNode('otherNs').toFixed(4)} % and ${runsPerSecond('otherRuns').toFixed(1)} wake-ups a second`);
    console.log(`resident memory:   median ${(percentile(rss, 50) / 1024).toFixed(2)} MB, max ${(rss[rss.length - 1] / 1024).toFixed(2)} MB per node  (goal: <= 4 MB)`);
    console.log(`caller's clock:    ${clocks} updates at ${count} callers in ${seconds.toFixed(1)} s (${(clocks / count / seconds).toFixed(3)} a second each), longest gap ${worstGap.toFixed(0)} ms, gaps over 1.2 s: ${late}`);
    if (latencies.length > 0) console.log(`key latency:       ${latencies.length} keys, median ${percentile(latencies, 50).toFixed(2)} ms, p90 ${percentile(latencies, 90).toFixed(2)} ms, p99 ${percentile(latencies, 99).toFixed(2)} ms, max ${latencies[latencies.length - 1].toFixed(2)} ms  (goal: <= 2 ms)`);
  } finally {
    for (const n of nodes) n.session.terminal.key('q');
    await Promise.race([Promise.all(nodes.map((n) => n.session.closed)), sleep(15_000)]);
    for (const n of nodes) n.session.child?.kill('SIGKILL');
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(`${dir}-screens`, { recursive: true, force: true });
  }
}

async function main(): Promise<void> {
  for (const file of [FLIPO, SETUP_TOOL, GAME_FILES]) if (!fs.existsSync(file)) throw new Error(`no ${file} (build the door first)`);
  const count = Number(process.argv[2] ?? 100);
  const windowS = Number(process.argv[3] ?? 30);
  const paths = process.argv[4] ?? 'both';
  const screen = process.argv[5] ?? 'lobby';
  if (!['lobby', 'game', 'watch'].includes(screen)) throw new Error(`the screen is lobby, game or watch, not ${screen}`);
  if (screen === 'game' && count > 10) throw new Error('at most 10 nodes at game screens (their rooms on the first page)');
  const filled = await filledStore();
  if (paths !== 'uart') await run(count, windowS, true, filled, screen);
  if (paths !== 'fossil') await run(count, windowS, false, filled, screen);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
