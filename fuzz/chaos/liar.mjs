// A terminal that lies: the real door with a qkterm terminal whose answers to the door's
// questions come late, twice, as garbage, 300 bytes long, never, or not at all because the
// caller hangs up in between; a caller who floods the line; one who aborts the upload mid-file.
// For each case the door must end by itself within the caller's time (DOOR.SYS gives 90
// seconds) with exit code 0, leaving whole records and log lines behind.
//
//   node fuzz/chaos/liar.mjs [CASE...]      (every case when none is named)
import { spawn } from 'node:child_process';
import * as fs from 'node:fs';
import { createRequire } from 'node:module';
import * as path from 'node:path';
import { fileURLToPath } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(import.meta.url);
const { Terminal, DirectoryStore } = require(path.join(top, 'qkterm/dist/src/host/index.js'));
const FLIPO = path.join(top, 'build/shell/flipo');
const RUN = path.join(top, 'run/liar');
const CALLER_SECONDS = 90;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let seed = 12345;
const random = () => {
  seed = (seed * 1103515245 + 12345) >>> 0;
  return seed / 0x100000000;
};
const garbage = (n) => Uint8Array.from({ length: n }, () => Math.floor(random() * 255));

// How each case treats the terminal's answer to a question (a reply ends in 255).
const CASES = {
  honest: (reply, line) => line.write(reply),
  late: (reply, line) => setTimeout(() => line.writable && line.write(reply), 12_000),
  twice: (reply, line) => {
    line.write(reply);
    line.write(reply);
  },
  garbage: (reply, line) => line.write(Uint8Array.from([...garbage(20), 255])),
  long: (reply, line) => line.write(Uint8Array.from([...Array(300).fill(0x53), 255])),
  never: () => {},
  hangup: (reply, line) => line.destroy(),
  flood: (reply, line) => line.write(reply),
  'zmodem-abort': (reply, line) => line.write(reply),
};

function prepare(name) {
  const game = path.join(RUN, name, 'game');
  fs.rmSync(path.join(RUN, name), { recursive: true, force: true });
  fs.mkdirSync(game, { recursive: true });
  const source = fs.existsSync(path.join(top, 'build/gamedir')) ? path.join(top, 'build/gamedir') : path.join(top, 'assets/sample');
  for (const f of fs.readdirSync(source)) fs.cpSync(path.join(source, f), path.join(game, f), { preserveTimestamps: true });
  const setup = Buffer.alloc(203);
  setup[5] = 3;
  setup.write('n/a', 6, 'latin1');
  setup[85] = 3;
  setup.write('n/a', 86, 'latin1');
  fs.writeFileSync(path.join(game, 'SETUP.DAT'), setup);
  const lines = Array.from({ length: 52 }, (_, k) => ['COM1', '38400'][k] ?? '');
  lines[9] = `Liar ${name}`;
  lines[17] = String(CALLER_SECONDS);
  fs.writeFileSync(path.join(game, 'DOOR.SYS'), lines.join('\r\n') + '\r\n');
  return game;
}

async function runCase(name) {
  const game = prepare(name);
  const started = Date.now();
  const child = spawn(FLIPO, ['1'], {
    cwd: game,
    env: { ...process.env, FLIPO_DRIVES: `C=${game}`, FLIPO_COM1: 'fd:3', FLIPO_SCREEN: path.join(RUN, name, 'screen.txt') },
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const line = child.stdio[3];
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  let inReceive = false;
  let questions = 0;
  const terminal = new Terminal({
    store: new DirectoryStore(path.join(RUN, name, 'store')),
    send: (bytes) => {
      if (!line.writable) return;
      if (inReceive && bytes[bytes.length - 1] === 255) {
        questions++;
        CASES[name](bytes, line);
      } else line.write(bytes);
    },
  });
  let last = Date.now();
  let abortPending = false;
  let aborted = 0;
  line.on('data', (chunk) => {
    last = Date.now();
    inReceive = true;
    try {
      terminal.receive(new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.length));
    } finally {
      inReceive = false;
    }
    // The caller aborts the upload once its data flows: in the middle of the first file.
    if (abortPending && terminal.transferring && line.writable) {
      abortPending = false;
      aborted++;
      line.write(Uint8Array.from([...Array(10).fill(0x18), ...Array(10).fill(0x08)]));
    }
  });
  line.on('error', () => {});
  const idle = setInterval(() => {
    if (Date.now() - last >= (terminal.transferring ? 3000 : 100)) terminal.idle();
  }, 100);
  let flood = null;
  if (name === 'flood') {
    flood = setInterval(() => line.writable && line.write(garbage(64 * 1024)), 20);
  }
  terminal.on((e) => {
    if (name === 'zmodem-abort' && e.kind === 'transferStarted' && aborted === 0) abortPending = true;
  });
  const limit = (CALLER_SECONDS + 30) * 1000;
  let result = await Promise.race([exited, sleep(limit).then(() => null)]);
  clearInterval(idle);
  if (flood) clearInterval(flood);
  const faults = [];
  if (result === null) {
    faults.push(`still running ${limit / 1000} s after the start`);
    child.kill('SIGKILL');
    result = await exited;
  } else if (result.code !== 0) faults.push(`ended with code ${result.code} signal ${result.signal}`);
  line.destroy();
  const logFile = path.join(game, 'QKERROR.LOG');
  const log = fs.existsSync(logFile) ? fs.readFileSync(logFile, 'latin1') : '';
  if (log && !log.endsWith('\r\n')) faults.push('QKERROR.LOG ends inside a line');
  for (const [file, size] of [['PLAYERS.DAT', 66], ['GAMES.DAT', 77]]) {
    const p = path.join(game, file);
    if (fs.existsSync(p) && fs.statSync(p).size % size) faults.push(`${file} ends in a part record`);
  }
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  if (name === 'zmodem-abort' && aborted === 0) faults.push('no upload to abort');
  return { name, seconds, questions, logLines: log ? log.split('\r\n').length - 1 : 0, faults };
}

const names = process.argv.slice(2).length ? process.argv.slice(2) : Object.keys(CASES);
let broken = 0;
const results = await Promise.all(names.map((n) => runCase(n)));
for (const r of results) {
  console.log(`${r.name.padEnd(13)} ended after ${r.seconds.padStart(5)} s, ${r.questions} questions answered, ${r.logLines} log lines${r.faults.length ? ': ' + r.faults.join('; ') : ''}`);
  broken += r.faults.length;
}
console.log(broken ? `${broken} faults` : 'the door ended well in every case');
process.exit(broken ? 1 : 0);
