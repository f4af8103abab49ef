// Prints throughput figures: ZMODEM reception of 16 MB from sz over a
// socketpair (beside lrzsz's rz receiving the same), and parsing of a
// recorded command stream. Not part of the tests.

import { execFileSync, spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { MemoryStore, Terminal } from '../src/core/index.js';
import { Session } from '../src/host/index.js';
import { recordedVisit } from '../test/doorscript.js';

const MB = 1024 * 1024;
const SIZE = 16 * MB;

function report(what: string, bytes: number, seconds: number): void {
  console.log(`${what.padEnd(48)} ${(bytes / MB / seconds).toFixed(1).padStart(8)} MB/s  (${(bytes / MB).toFixed(1)} MB in ${seconds.toFixed(2)} s)`);
}

async function ours(file: string, dir: string): Promise<number> {
  const start = process.hrtime.bigint();
  // sh hands sz its end of the socketpair as stdin and stdout.
  const session = Session.startDoor('sh', ['-c', 'exec sz -q "$1" <&3 >&3', 'sz', file], { cwd: dir, store: new MemoryStore(), stdio: 'ignore', maxFileSize: 64 * MB });
  await session.closed;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const got = session.terminal.store.stat(path.basename(file));
  if (!got || got.size !== SIZE) throw new Error('the file did not arrive whole');
  return seconds;
}

function theirs(file: string, dir: string): number | null {
  const python = ['python3', 'python'].find((p) => spawnSync(p, ['-c', 'pass']).status === 0);
  if (!python) return null;
  const out = path.join(dir, 'rz');
  fs.mkdirSync(out, { recursive: true });
  const script = `
import socket, subprocess, sys, time
a, b = socket.socketpair()
t = time.time()
s = subprocess.Popen(['sz', '-q', sys.argv[1]], stdin=a, stdout=a, stderr=subprocess.DEVNULL)
r = subprocess.Popen(['rz', '-q', '-y'], stdin=b, stdout=b, stderr=subprocess.DEVNULL, cwd=sys.argv[2])
a.close(); b.close()
s.wait(); r.wait()
print(time.time() - t)
`;
  const res = execFileSync(python, ['-c', script, file, out], { encoding: 'utf8' });
  return Number(res.trim());
}

function parsing(): void {
  const visit = recordedVisit();
  const copies = Math.ceil((32 * MB) / visit.length);
  const stream = Buffer.concat(Array(copies).fill(visit));
  const terminal = new Terminal({ store: new MemoryStore(), send: () => {} });
  const start = process.hrtime.bigint();
  for (let at = 0; at < stream.length; at += 4096) terminal.receive(stream.subarray(at, at + 4096));
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  report(`parse recorded visit stream (${visit.length} B x ${copies})`, stream.length, seconds);
}

async function main(): Promise<void> {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qkterm-bench-'));
  const file = path.join(dir, 'BIG.BIN');
  const data = Buffer.alloc(SIZE);
  for (let i = 0; i < SIZE; i += 4) data.writeUInt32LE((Math.imul(i, 2654435761) ^ (i >>> 7)) >>> 0, i);
  fs.writeFileSync(file, data);
  try {
    report('ZMODEM receive from sz, qkterm', SIZE, await ours(file, dir));
    const rz = theirs(file, dir);
    if (rz === null) console.log('rz baseline skipped: no python3 for the socketpair');
    else report('ZMODEM receive from sz, lrzsz rz', SIZE, rz);
    parsing();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
