// Chaos run: real door nodes on one game directory, each with a scripted qkterm caller, while
// carriers drop at random moments, nodes are killed with SIGKILL, the disk fills up (the game
// directory is a small tmpfs when this runs as root) and shared files turn read-only. At the end
// the game's files alone are checked: every record decodes, no room holds a seat past the
// players or the same player twice, no event file holds a part record, nobody is left shown
// online (but a killed node's ghost), QKERROR.LOG holds whole lines, and every node that was
// not killed ended with exit code 0.
//
//   node fuzz/chaos/chaos.mjs [--nodes 8] [--seconds 60] [--seed N] [--disk-kb 2048]
//
// Needs build/shell/flipo and qkterm/dist (scripts/chaos builds both). Prints the figures and
// exits 1 when an invariant does not hold.
import { execFileSync } from 'node:child_process';
import * as fs from 'node:fs';
import { createRequire } from 'node:module';
import * as path from 'node:path';
import { fileURLToPath } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(import.meta.url);
const { Session } = require(path.join(top, 'qkterm/dist/src/host/index.js'));

// --- settings --------------------------------------------------------------------------------
const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, k, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[k + 1]]] : pairs), []),
);
const NODES = Number(args.nodes ?? 8);
const SECONDS = Number(args.seconds ?? 60);
const SEED = Number(args.seed ?? Date.now() % 1_000_000);
const DISK_KB = Number(args['disk-kb'] ?? 2048);
const RUN = path.resolve(args.dir ?? path.join(top, 'run/chaos'));
const GAME = path.join(RUN, 'game');
const FLIPO = path.join(top, 'build/shell/flipo');
const AS_ROOT = process.getuid?.() === 0;
const NOBODY = 65534;

let seed = SEED >>> 0 || 1;
function random() {
  seed ^= seed << 13;
  seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  seed >>>= 0;
  return seed / 0x100000000;
}
const pick = (n) => Math.floor(random() * n);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --- the game directory ------------------------------------------------------------------------
function mounted(dir) {
  return fs.readFileSync('/proc/mounts', 'utf8').split('\n').some((l) => l.split(' ')[1] === dir);
}
function prepare() {
  if (mounted(GAME)) execFileSync('umount', [GAME]);
  fs.rmSync(RUN, { recursive: true, force: true });
  fs.mkdirSync(GAME, { recursive: true });
  let tmpfs = false;
  if (AS_ROOT) {
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${DISK_KB}k,mode=0777`, 'tmpfs', GAME]);
      tmpfs = true;
    } catch {
      // No mount here: the run goes on without disk-full events.
    }
  }
  // The built game directory, stamps kept (they are the resources' signatures), else the sample.
  const source = fs.existsSync(path.join(top, 'build/gamedir')) ? path.join(top, 'build/gamedir') : path.join(top, 'assets/sample');
  for (const f of fs.readdirSync(source)) {
    if (f.toUpperCase() === 'SETUP.DAT' || f.toUpperCase() === 'DOOR.SYS') continue;
    fs.cpSync(path.join(source, f), path.join(GAME, f), { preserveTimestamps: true });
  }
  // SETUP.DAT: node n finds its drop file in NODEn.
  const records = [];
  for (let n = 1; n <= NODES; n++) {
    const r = Buffer.alloc(203);
    const counted = (at, text) => {
      r[at] = text.length;
      r.write(text, at + 1, 'latin1');
    };
    counted(5, `C:\\NODE${n}\\DOOR.SYS`);
    counted(85, 'n/a');
    records.push(r);
    const lines = Array.from({ length: 52 }, (_, k) => ['COM1', '38400'][k] ?? '');
    lines[9] = `Chaos Caller ${n}`;
    lines[17] = '3600';
    fs.mkdirSync(path.join(GAME, `NODE${n}`));
    fs.writeFileSync(path.join(GAME, `NODE${n}`, 'DOOR.SYS'), lines.join('\r\n') + '\r\n');
  }
  fs.writeFileSync(path.join(GAME, 'SETUP.DAT'), Buffer.concat(records));
  // The sysop's screens of the nodes, where a node running as nobody may write them.
  fs.mkdirSync(path.join(RUN, 'screens'), { mode: 0o777 });
  fs.chmodSync(path.join(RUN, 'screens'), 0o777);
  if (AS_ROOT) execFileSync('chown', ['-R', `${NOBODY}:${NOBODY}`, GAME]);
  return tmpfs;
}

// --- the nodes ---------------------------------------------------------------------------------
// Whose last call inside the game was killed, or ended while PLAYERS.DAT was read-only (the node
// could not clear his flags then): his Online flag may be a ghost (no live node holds his
// presence; the next node that counts the players clears it) and his mailbox may hold events
// until his next visit. A later call cut off before the lobby leaves the ghost as it was.
const lastKilled = new Set();
// The lobby's first effects file: the terminal is sent it once the caller is inside.
const LOBBY_EFFECTS = 'MAIN1.FX1';
// When PLAYERS.DAT was last read-only: [from, to] in ms, `to` null while it still is.
const playersReadOnly = [];
function playersReadOnlyWithin(from, to) {
  return playersReadOnly.some(([a, b]) => a <= to && (b === null || b >= from));
}
const figures = { transfers: 0, transfersDone: 0, calls: 0, ended: 0, carrierDrops: 0, kills: 0, diskFull: 0, readOnly: 0, badExits: [], hung: [], ghostsKept: 0 };

function startNode(n) {
  const command = AS_ROOT ? 'setpriv' : FLIPO;
  const argv = AS_ROOT ? [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups', '--', FLIPO, String(n)] : [String(n)];
  const store = path.join(RUN, `store${n}`);
  fs.mkdirSync(store, { recursive: true });
  const session = Session.startDoor(command, argv, {
    cwd: GAME,
    store,
    stdio: 'ignore',
    env: { FLIPO_DRIVES: `C=${GAME}`, FLIPO_SCREEN: path.join(RUN, 'screens', `node${n}.txt`) },
  });
  figures.calls++;
  session.terminal.on((e) => {
    if (e.kind === 'transferStarted') figures.transfers++;
    if (e.kind === 'transferEnded' && e.outcome === 'done') figures.transfersDone++;
  });
  return session;
}

// What a caller does on the line: the keys of the lobby and of the game screens, squares, chat
// lines, OK and CANCEL of the message boxes, now and then a burst of anything.
const KEYS = ['a', 'b', 'n', 'n', 'j', 'p', 'p', 'v', 'l', '?', 's', 'q', 'Q', 'x', 'z', '1', '2', '3', 13, 13, 13, 27];
function press(terminal) {
  const r = random();
  if (r < 0.5) terminal.key(KEYS[pick(KEYS.length)]);
  else if (r < 0.85) for (const b of [212, 0x31 + pick(8), 0x2c, 0x31 + pick(8), 255]) terminal.key(b);
  else if (r < 0.92) {
    terminal.key(211);
    for (const ch of `chaos ${pick(1000)}`) terminal.key(ch);
    terminal.key(255);
  } else for (let k = 1 + pick(40); k > 0; k--) terminal.key(pick(256));
}

async function play(session, stay, exited) {
  const end = Date.now() + stay;
  let over = false;
  exited.then(() => (over = true));
  // A caller keeps his hands off the keys while the door checks his terminal: a key then would
  // become part of an answer. He starts once the game switches the screen to graphics.
  await session.waitForCommand('QKGMODE', stay).catch(() => {});
  while (!over && Date.now() < end) {
    await sleep(30 + pick(300));
    if (!over) press(session.terminal);
  }
}

// One call: the caller plays for a while, then hangs up, or something goes wrong first.
async function call(n, until) {
  const session = startNode(n);
  const child = session.child;
  let killed = false;
  let dropped = false;
  // Whether the call reached the lobby, where the door sets his Online flag: a call cut off
  // before it never touched the flag, and leaves it as the call before left it.
  let entered = false;
  session.terminal.on((e) => {
    if (e.kind === 'command' && e.command.kind === 'effects' && e.command.name.toUpperCase() === LOBBY_EFFECTS) entered = true;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const stay = 500 + pick(8000);
  const fate = random();
  const outcome = await Promise.race([exited, play(session, stay, exited).then(() => null)]);
  if (outcome === null && Date.now() < until) {
    if (fate < 0.3) {
      dropped = true;
      figures.carrierDrops++;
      session.close();
    } else if (fate < 0.5) {
      killed = true;
      figures.kills++;
      child.kill('SIGKILL');
    } else {
      // The caller leaves as a caller does: he quits the lobby, then hangs up if need be.
      session.terminal.key('Q');
      await Promise.race([exited, sleep(3000)]);
    }
  }
  // A node must end by itself within the caller's time once the line is gone or the visit is
  // over; the caller hangs up at the end of his stay.
  let result = await Promise.race([exited, sleep(15_000).then(() => null)]);
  if (result === null) {
    session.close();
    result = await Promise.race([exited, sleep(15_000).then(() => null)]);
  }
  if (result === null) {
    figures.hung.push(`node ${n}`);
    child.kill('SIGKILL');
    result = await exited;
  }
  figures.ended++;
  // The end of a visit (the caller taken out of the game, then the terminal given back) runs in
  // the last few seconds before the node ends.
  const ended = Date.now();
  if (killed || playersReadOnlyWithin(ended - 8000, ended)) lastKilled.add(`Chaos Caller ${n}`);
  else if (entered) lastKilled.delete(`Chaos Caller ${n}`);
  else if (lastKilled.has(`Chaos Caller ${n}`)) figures.ghostsKept++;
  if (!killed && !(result.code === 0 && result.signal === null)) {
    figures.badExits.push(`node ${n}: code ${result.code} signal ${result.signal}${dropped ? ' (carrier dropped)' : ''}`);
  }
}

async function nodeLoop(n, until) {
  while (Date.now() < until) {
    await call(n, until);
    await sleep(pick(300));
  }
}

// The disk fills for a moment, now and then; a shared file turns read-only for a moment.
async function troubleLoop(tmpfs, until) {
  const shared = ['GAMES.DAT', 'PLAYERS.DAT', 'QKERROR.LOG'];
  while (Date.now() < until) {
    await sleep(500 + pick(2500));
    if (tmpfs && random() < 0.5) {
      figures.diskFull++;
      const filler = path.join(GAME, 'FILLER.TMP');
      try {
        const fd = fs.openSync(filler, 'w');
        const block = Buffer.alloc(4096, 0x5a);
        try {
          for (;;) fs.writeSync(fd, block);
        } catch {
          // full
        } finally {
          fs.closeSync(fd);
        }
        await sleep(300 + pick(1500));
      } finally {
        fs.rmSync(filler, { force: true });
      }
    } else if (AS_ROOT) {
      const name = shared[pick(shared.length)];
      const file = path.join(GAME, name);
      if (!fs.existsSync(file)) continue;
      figures.readOnly++;
      const span = name === 'PLAYERS.DAT' ? [Date.now(), null] : null;
      if (span) playersReadOnly.push(span);
      fs.chmodSync(file, 0o444);
      await sleep(300 + pick(1500));
      fs.chmodSync(file, 0o666);
      if (span) span[1] = Date.now();
    }
  }
}

// --- the invariants, from the files alone ----------------------------------------------------
function check() {
  const faults = [];
  const read = (name) => (fs.existsSync(path.join(GAME, name)) ? fs.readFileSync(path.join(GAME, name)) : Buffer.alloc(0));
  const players = read('PLAYERS.DAT');
  const count = Math.floor(players.length / 66);
  const names = [];
  if (players.length % 66) faults.push(`PLAYERS.DAT ends in a part record (${players.length % 66} bytes)`);
  for (let k = 0; k < count; k++) {
    const r = players.subarray(k * 66, k * 66 + 66);
    if (r[0] > 50) faults.push(`player ${k}: name length ${r[0]}`);
    if (r.readUInt16LE(63) !== k) faults.push(`player ${k}: index field ${r.readUInt16LE(63)}`);
    const name = r.toString('latin1', 1, 1 + Math.min(r[0], 50));
    names[k] = name;
    if (r[65] !== 0 && !lastKilled.has(name)) faults.push(`player ${k} (${name}) is left shown online`);
    if (r.readInt32LE(51) < 0) faults.push(`player ${k}: ${r.readInt32LE(51)} wins`);
  }
  const games = read('GAMES.DAT');
  if (games.length % 77) faults.push(`GAMES.DAT ends in a part record (${games.length % 77} bytes)`);
  for (let k = 0; k < Math.floor(games.length / 77); k++) {
    const r = games.subarray(k * 77, k * 77 + 77);
    const black = r.readInt16LE(0);
    const white = r.readInt16LE(2);
    const inUse = r[72];
    const seatOk = (s) => s === -1 || s === -2 || (s >= 0 && s < count);
    if (inUse > 1 || r[73] > 1 || r[74] > 1) faults.push(`room ${k}: flags ${inUse} ${r[73]} ${r[74]}`);
    if (!inUse) continue;
    if (!seatOk(black) || !seatOk(white)) faults.push(`room ${k}: seats ${black} ${white} with ${count} players`);
    if (black >= 0 && black === white) faults.push(`room ${k}: player ${black} in both seats`);
    if (r.readUInt16LE(69) !== k) faults.push(`room ${k}: room number ${r.readUInt16LE(69)}`);
    if (r[68] !== 1 && r[68] !== 2) faults.push(`room ${k}: turn ${r[68]}`);
    for (let c = 4; c < 68; c++) if (r[c] > 2) faults.push(`room ${k}: cell ${c - 4} holds ${r[c]}`);
  }
  // A mailbox may outlive its owner's visit: an event posted as he left, or one whose file a
  // full disk left empty, is his next entry's to drop. It must hold whole events.
  let mailboxesLeft = 0;
  for (const name of fs.readdirSync(GAME)) {
    if (!/\.EVT$/i.test(name)) continue;
    const ev = read(name);
    if (ev.length % 263) faults.push(`${name} ends in a part record`);
    for (let at = 0; at + 263 <= ev.length; at += 263) {
      if (ev[at] < 1 || ev[at] > 5) faults.push(`${name}: an event of kind ${ev[at]}`);
    }
    const owner = Number(name.split('.')[0]);
    if (owner >= count) faults.push(`${name}: a mailbox for no player`);
    else if (players[owner * 66 + 65] === 0) mailboxesLeft++;
  }
  const log = read('QKERROR.LOG').toString('latin1');
  if (log.length && !log.endsWith('\r\n')) faults.push('QKERROR.LOG ends inside a line');
  if (/[^\r]\n|\r[^\n]/.test(log)) faults.push('QKERROR.LOG has a broken line end');
  return { faults, players: count, rooms: Math.floor(games.length / 77), logLines: log ? log.split('\r\n').length - 1 : 0, mailboxesLeft };
}

// --- the run -----------------------------------------------------------------------------------
const tmpfs = prepare();
const until = Date.now() + SECONDS * 1000;
console.log(`chaos: ${NODES} nodes for ${SECONDS} s, seed ${SEED}, game directory ${GAME}${tmpfs ? ` (tmpfs of ${DISK_KB} KB)` : ''}`);
await Promise.all([...Array.from({ length: NODES }, (_, k) => nodeLoop(k + 1, until)), troubleLoop(tmpfs, until)]);
const result = check();
const allFaults = [
  ...figures.badExits.map((b) => `a node ended badly: ${b}`),
  ...figures.hung.map((h) => `${h} did not end within 30 s of its caller hanging up`),
  ...result.faults,
];
console.log(
  `calls ${figures.calls} (uploads ${figures.transfers}, ${figures.transfersDone} whole), carriers dropped ${figures.carrierDrops}, nodes killed ${figures.kills}, ` +
    `disk-full events ${figures.diskFull}, read-only events ${figures.readOnly}; ` +
    `files: ${result.players} players, ${result.rooms} rooms, ${result.logLines} log lines, ` +
    `${result.mailboxesLeft} mailboxes left for their owners' next visit; ` +
    `${figures.ghostsKept} calls ended before the lobby after a cut-off visit`,
);
if (allFaults.length) {
  console.log(`invariants broken (${allFaults.length}):`);
  for (const f of [...new Set(allFaults)].slice(0, 40)) console.log(`  ${f}`);
}
else console.log('every invariant held');
if (tmpfs) {
  // The files stay for a look: copied off the tmpfs before it goes.
  fs.cpSync(GAME, path.join(RUN, 'game-after'), { recursive: true });
  execFileSync('umount', [GAME]);
}
process.exit(allFaults.length ? 1 : 0);
