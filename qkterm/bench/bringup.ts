// Prints how long the real door's bring-up takes for an empty terminal store: from the caller's
// arrival (the door started) to the lobby's first command (the first command after the caller's
// key at the title), on an unpaced socketpair (FOSSIL path) and on a line paced at 115,200 bit/s
// (the UART path with FLIPO_LINE_PACE), beside the bound the archives' bytes set at the line's
// rate. Not part of the tests.
//
//   node dist/bench/bringup.js [RESOURCE_DIR]
//
// RESOURCE_DIR holds the game's resource files; without it, files of typical sizes are made.
// FLIPO_DOOR names the door (default build/shell/flipo of the repository).

import * as fs from 'node:fs';
import * as path from 'node:path';
import { Session } from '../src/host/index.js';
import { sampleBytes, tempDir } from '../test/helpers.js';

const ROOT = path.join(__dirname, '../../..');
const FLIPO = process.env.FLIPO_DOOR ?? path.join(ROOT, 'build/shell/flipo');
const LINE_BYTES_PER_SECOND = 115200 / 10; // 8N1: ten bits a byte

// Sizes of the kind the game's resources have: two music modules, an animation, pictures.
const MADE: [string, number][] = [
  ['FLIPOv1.S3M', 180_000],
  ['O8x8.FNT', 2048],
  ['FLIPO1v1.S3M', 120_000],
  ['FLIPOv1.FLC', 220_000],
  ['FLIPOv1.THE', 4_000],
  ['FLIPOv1.bit', 90_000],
  ['FLIPOv1.RES', 150_000],
  ['FLIPOv1.REM', 2_000],
];

function gameDir(resources: string | undefined): string {
  const dir = tempDir('bench-bringup');
  fs.cpSync(path.join(ROOT, 'assets/sample'), dir, { recursive: true });
  fs.copyFileSync(path.join(ROOT, 'tests/common/DOOR.SYS'), path.join(dir, 'DOOR.SYS')); // the sample caller
  if (resources) {
    for (const name of fs.readdirSync(resources)) fs.copyFileSync(path.join(resources, name), path.join(dir, name));
  } else {
    MADE.forEach(([name, size], i) => fs.writeFileSync(path.join(dir, name), sampleBytes(size, i + 1)));
  }
  return dir;
}

interface Figures {
  total: number;
  banner: number;
  beforeTransfer: number;
  transfer: number;
  afterTransfer: number;
  archiveBytes: number;
  lineBytes: number;
}

async function visit(paced: boolean, resources: string | undefined): Promise<Figures> {
  const dir = gameDir(resources);
  const env: NodeJS.ProcessEnv = { FLIPO_DRIVES: 'C=/', FLIPO_KEYS: '', FLIPO_SCREEN: path.join(dir, 'SCREEN.TXT') };
  if (paced) Object.assign(env, { FLIPO_FOSSIL: '0', FLIPO_LINE_PACE: '1' });
  const now = () => performance.now() / 1000;
  const start = now();
  const session = Session.startDoor('setsid', [FLIPO, '1'], { cwd: dir, store: tempDir('bench-store'), stdio: 'ignore', env });
  let first = 0, transferStart = 0, transferEnd = 0, title = 0, lobby = 0, archiveBytes = 0, lineBytes = 0;
  session.onReceive((bytes) => {
    if (!first) first = now();
    if (transferStart && !transferEnd) lineBytes += bytes.length;
  });
  session.terminal.on((e) => {
    if (e.kind === 'transferStarted') {
      transferStart = now();
      // The archives are packed before the upload starts and erased after it.
      archiveBytes = fs.readdirSync(dir).filter((n) => /^\$QK\$.\d{3}\.ZIP$/i.test(n)).reduce((sum, n) => sum + fs.statSync(path.join(dir, n)).size, 0);
    } else if (e.kind === 'transferEnded') {
      transferEnd = now();
    } else if (e.kind === 'command' && !lobby) {
      if (title) {
        lobby = now();
      } else if (e.text === '*MAIN.FX1') {
        title = now();
        session.terminal.key(13);
      }
    }
  });
  await session.closed;
  if (!lobby || !transferEnd) throw new Error(`the visit did not reach the lobby after a transfer\n${fs.readFileSync(path.join(dir, 'SCREEN.TXT'), 'utf8')}`);
  fs.rmSync(dir, { recursive: true, force: true });
  return {
    total: lobby - start,
    banner: first - start,
    beforeTransfer: transferStart - first,
    transfer: transferEnd - transferStart,
    afterTransfer: lobby - transferEnd,
    archiveBytes,
    lineBytes,
  };
}

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function main(): Promise<void> {
  if (!fs.existsSync(FLIPO)) throw new Error(`no door at ${FLIPO} (set FLIPO_DOOR)`);
  const resources = process.argv[2];
  const line = (what: string, f: Figures) =>
    console.log(
      `${what.padEnd(26)} ${f.total.toFixed(2).padStart(7)} s   banner ${f.banner.toFixed(2)}  checks+packing ${f.beforeTransfer.toFixed(2)}` +
        `  transfer ${f.transfer.toFixed(2)}  re-check+start ${f.afterTransfer.toFixed(2)}`,
    );
  const unpaced: Figures[] = [];
  for (let i = 0; i < 3; i++) unpaced.push(await visit(false, resources));
  const u = unpaced.sort((a, b) => a.total - b.total)[1];
  console.log(`archives: ${u.archiveBytes} bytes; ZMODEM put ${u.lineBytes} bytes on the line for them`);
  line('socketpair (median of 3)', u);
  const p = await visit(true, resources);
  const bound = p.archiveBytes / LINE_BYTES_PER_SECOND;
  line('115,200 bit/s paced UART', p);
  console.log(`bound: archive bytes / 11,520 B/s = ${bound.toFixed(2)} s;  arrival to lobby = ${(p.total / bound).toFixed(3)} x bound` +
    `;  without the 3 s banner ${((p.total - p.banner) / bound).toFixed(3)} x;  transfer alone ${(p.transfer / bound).toFixed(3)} x`);
  console.log(`line efficiency of the transfer: ${(p.archiveBytes / p.transfer / LINE_BYTES_PER_SECOND * 100).toFixed(1)} % of the line's rate` +
    ` (median unpaced total ${median(unpaced.map((f) => f.total)).toFixed(2)} s)`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
