// Prints how soon a caller reaches the lobby after his key at the title with events waiting in
// his mailbox: none, as many as a mailbox holds (its bound), and the 10 MB an earlier version let
// one grow to, beside the goal of one second. The real door, with this terminal as the caller on
// a socketpair; no resource files, so nothing is sent before the title. From the key to the room
// list's title line on the terminal. Not part of the tests.
//
//   node dist/bench/mailbox.js [RUNS]
//
// FLIPO_DOOR names the door (default build/shell/flipo of the repository).

import * as fs from 'node:fs';
import * as path from 'node:path';
import { Session } from '../src/host/index.js';
import { encodePlayer, ROOT, tempDir } from '../test/helpers.js';

const FLIPO = process.env.FLIPO_DOOR ?? path.join(ROOT, 'build/shell/flipo');
const GOAL_SECONDS = 1;
const RECORD = 263;
/** what a mailbox holds before lines to it are dropped (game/events.h) */
const BOUND = 512;
const LIST_TITLE = 'FLIPTON GAMES CURRENTLY BEING PLAYED';

/** `count` lobby lines, short as a flood leaves them ("abc"), or numbered ("line N"). */
function mailbox(count: number, numbered = false): Buffer {
  return Buffer.concat(
    Array.from({ length: count }, (_, k) => {
      const one = Buffer.alloc(RECORD);
      const text = numbered ? `line ${k}` : 'abc';
      one[0] = 1; // a lobby line
      one.writeInt32LE(1, 3);
      one[7] = text.length;
      one.write(text, 8, 'latin1');
      return one;
    }),
  );
}

function gameDir(events: number): string {
  const dir = tempDir('bench-mailbox');
  fs.cpSync(path.join(ROOT, 'assets/sample'), dir, { recursive: true });
  fs.copyFileSync(path.join(ROOT, 'tests/common/DOOR.SYS'), path.join(dir, 'DOOR.SYS')); // the sample caller
  fs.writeFileSync(path.join(dir, 'SCORE.DAT'), 'SCORES\r\n');
  // The drop file's caller, known from earlier visits, record 0.
  fs.writeFileSync(path.join(dir, 'PLAYERS.DAT'), encodePlayer({ name: 'Local Sysop', wins: 0, playing: 0, index: 0, online: 0 }));
  if (events > 0) fs.writeFileSync(path.join(dir, '0.EVT'), mailbox(events));
  return dir;
}

/** Seconds from the title key to the room list, for one visit; with `thenFull`, also from a full
 * mailbox landing (renamed into place, whole) while the caller is in the lobby to the last of its
 * lines on his terminal. */
async function arrival(events: number, thenFull = false): Promise<{ lobby: number; taken: number }> {
  const dir = gameDir(events);
  const session = Session.startDoor('setsid', [FLIPO, '1'], {
    cwd: dir,
    store: tempDir('bench-mailbox-store'),
    stdio: 'ignore',
    env: { FLIPO_DRIVES: 'C=/', FLIPO_KEYS: '', FLIPO_SCREEN: path.join(dir, 'SCREEN.TXT') },
  });
  let key = 0;
  let lobby = 0;
  let landed = 0;
  let shown = 0;
  const last = `line ${BOUND - 1}`;
  session.terminal.on((e) => {
    if (e.kind !== 'command' || lobby) return;
    if (!key && e.text === '*MAIN.FX1') {
      key = performance.now();
      session.terminal.key(13);
    } else if (key && e.text.endsWith(LIST_TITLE)) {
      lobby = performance.now();
      if (!thenFull) session.terminal.key('q');
    }
  });
  if (thenFull) {
    await session.waitFor(() => lobby > 0, 30_000, 'the lobby');
    fs.writeFileSync(path.join(dir, 'FULL.TMP'), mailbox(BOUND, true));
    fs.renameSync(path.join(dir, 'FULL.TMP'), path.join(dir, '0.EVT'));
    landed = performance.now();
    const windowText = () => session.terminal.scene.windows.map((w) => w.screen.text()).join('\n');
    await session.waitFor(() => windowText().includes(last) && (shown = performance.now()) > 0, 30_000, 'the last line');
    session.terminal.key('q');
  }
  await session.closed;
  if (!lobby) throw new Error(`the visit did not reach the lobby\n${fs.readFileSync(path.join(dir, 'SCREEN.TXT'), 'utf8')}`);
  if (fs.existsSync(path.join(dir, '0.EVT'))) throw new Error('the old events were not dropped');
  fs.rmSync(dir, { recursive: true, force: true });
  return { lobby: (lobby - key) / 1000, taken: (shown - landed) / 1000 };
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function main(): Promise<void> {
  if (!fs.existsSync(FLIPO)) throw new Error(`no door at ${FLIPO} (set FLIPO_DOOR)`);
  const runs = Number(process.argv[2] ?? 5);
  const cases: [string, number][] = [
    ['empty mailbox', 0],
    [`at the bound (${BOUND} events)`, BOUND],
    ['10 MB (an earlier version\'s)', Math.floor(10_000_000 / RECORD)],
  ];
  console.log(`arrival to the lobby after the title key, median of ${runs}; goal: within ${GOAL_SECONDS} s at any size the bound allows`);
  for (const [what, events] of cases) {
    const times: number[] = [];
    for (let k = 0; k < runs; k++) times.push((await arrival(events)).lobby);
    const m = median(times);
    const kb = ((events * RECORD) / 1024).toFixed(0);
    const verdict = events <= BOUND ? (m <= GOAL_SECONDS ? 'within the goal' : 'MISSES the goal') : 'for comparison';
    console.log(`  ${what.padEnd(30)} ${String(events).padStart(6)} events ${kb.padStart(6)} KB  ${m.toFixed(3).padStart(7)} s  (worst ${Math.max(...times).toFixed(3)} s)  ${verdict}`);
  }
  const taken: number[] = [];
  for (let k = 0; k < runs; k++) taken.push((await arrival(0, true)).taken);
  console.log(`in the lobby, a full mailbox (${BOUND} lines) from landing to its last line on the caller's terminal: ` +
    `median ${median(taken).toFixed(3)} s, worst ${Math.max(...taken).toFixed(3)} s (a change notice ends the lobby's wait on a local disk; elsewhere it looks once a second)`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
