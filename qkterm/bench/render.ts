// Prints rendering figures: a recorded visit's stream drawn into pixels with
// the generated resources (MB/s), and the time of the heaviest single
// commands in microseconds. Goal: a full board redraw under 1 ms. Then two
// hostile streams, with their time and the most memory the process held
// while taking them, beside the goals: a scene that stays within its budget
// (256 MB in all), and 100,000 texts at distinct places within 1 s. Not part
// of the tests.

import * as zlib from 'node:zlib';
import { crc32, readZip, Terminal } from '../src/core/index.js';
import { frames } from '../test/helpers.js';
import { DoorStream, recordedVisit } from '../test/doorscript.js';
import { gameStore } from '../test/look.js';

const MB = 1024 * 1024;

function terminal(): Terminal {
  const t = new Terminal({ store: gameStore(), send: () => {} });
  t.receive(new DoorStream().startGame().lobbyEntry().bytes());
  return t;
}

/** Median microseconds of running `step` (after warming up). */
function time(t: Terminal, bytes: Uint8Array, rounds = 400): number {
  for (let k = 0; k < 50; k++) t.receive(bytes);
  const runs: number[] = [];
  for (let k = 0; k < rounds; k++) {
    const start = process.hrtime.bigint();
    t.receive(bytes);
    runs.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  runs.sort((a, b) => a - b);
  return runs[runs.length >> 1];
}

function main(): void {
  // A whole visit drawn into the pages, then again with the screen composed after every
  // 4 KB as a host would show it.
  const visit = recordedVisit();
  const copies = Math.ceil((8 * MB) / visit.length);
  for (const show of [false, true]) {
    const t = new Terminal({ store: gameStore(), send: () => {} });
    let frames = 0;
    const start = process.hrtime.bigint();
    for (let k = 0; k < copies; k++) {
      for (let at = 0; at < visit.length; at += 4096) {
        t.receive(visit.subarray(at, at + 4096));
        if (show) t.visible(), frames++;
      }
    }
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    const total = visit.length * copies;
    const what = show ? `, ${frames} screens composed` : ', drawn only';
    console.log(`render recorded visit (${visit.length} B x ${copies}${what})`.padEnd(64), `${(total / MB / seconds).toFixed(2).padStart(8)} MB/s`);
  }

  const full = ['B.W.B.W.', 'W.B.W.B.', 'BWBWBWBW', 'WBWBWBWB', 'BBBBWWWW', 'WWWWBBBB', 'BWWBBWWB', 'WBBWWBBW'].map((r) => r.replace(/\./g, 'B'));
  const rows: [string, Uint8Array][] = [
    ['full board redraw (2 cuts, 64 discs)', new DoorStream().drawBoard(full).bytes()],
    ['start position redraw (2 cuts, 4 discs)', new DoorStream().drawBoard(['........', '........', '........', '...WB...', '...BW...', '........', '........', '........']).bytes()],
    ['whole page copy (2CPYBP2VP)', new DoorStream().send('2CPYBP2VP').bytes()],
    ['list area cut (2CUTBP2VP)', new DoorStream().send('2CUTBP2VP,254,614,17,378,254,378').bytes()],
    ['picture load, decoded before (2bMAIN.PCX)', new DoorStream().send('2bMAIN.PCX').bytes()],
    ['a list line of 44 characters (2XT)', new DoorStream().listLine(2, 15, '\xc4'.repeat(44)).bytes()],
    ['message box, opened and closed', new DoorStream().openMessageBox('ATTENTION!', 'NOT A VALID MOVE, TRY', 'AGAIN!').closeMessageBox().bytes()],
  ];
  const g = terminal();
  g.receive(new DoorStream().gameScreenEntry().bytes());
  for (const [what, bytes] of rows) console.log(what.padEnd(64), `${time(g, bytes).toFixed(1).padStart(8)} us`);
  // Composing the visible screen: the page through the palette, and the windows over it.
  const c = terminal();
  const compose: number[] = [];
  for (let k = 0; k < 300; k++) {
    c.renderer.touch();
    const s = process.hrtime.bigint();
    c.visible();
    compose.push(Number(process.hrtime.bigint() - s) / 1000);
  }
  compose.sort((a, b) => a - b);
  console.log('compose the visible screen as RGBA (640x480, one window)'.padEnd(64), `${compose[150].toFixed(1).padStart(8)} us`);

  console.log('hostile streams (time taking them; resident memory of the whole process)');
  hostile();
}

/** A stream fed in pieces of a few hundred commands, timed, with the process's memory looked at after each piece. */
function feed(what: string, commands: number, make: (k: number) => string, goal: string, before?: (t: Terminal) => void): void {
  const t = new Terminal({ store: gameStore(), send: () => {} });
  t.receive(frames('QKGMODE', '2bMAIN.PCX'));
  before?.(t);
  (globalThis as { gc?: () => void }).gc?.();
  const start = process.memoryUsage().rss;
  let peak = start;
  let bytes = 0;
  let busy = 0n;
  for (let k = 0; k < commands; k += 500) {
    const piece = frames(...Array.from({ length: Math.min(500, commands - k) }, (_, j) => make(k + j)));
    bytes += piece.length;
    const s = process.hrtime.bigint();
    t.receive(piece);
    busy += process.hrtime.bigint() - s;
    peak = Math.max(peak, process.memoryUsage().rss);
  }
  const seconds = Number(busy) / 1e9;
  console.log(`${what} (${(bytes / 1024).toFixed(0)} KB)`.padEnd(64), `${seconds.toFixed(2).padStart(8)} s`, `  process at most ${(peak / MB).toFixed(0)} MB (+${((peak - start) / MB).toFixed(0)} MB)`, `  goal: ${goal}`);
}

function hostile(): void {
  // A new whole-screen block each time, over a back page of 2,000 texts: before its bounds the
  // terminal kept a copy of the pixels and of the texts for every one of them (7.3 GB in 50 s).
  feed('24,000 2SB,0,639,0,479,Bn after 2,000 back-page texts', 24_000, (k) => `2SB,0,639,0,479,B${k}`, 'within the 256 MB budget', (t) =>
    t.receive(frames(...Array.from({ length: 2000 }, (_, k) => `2XTBP,${k % 640},${20 + 20 * Math.floor(k / 640)},15,8,TEXT ${k}`))),
  );
  // Texts at distinct places: each placement costs the same whatever the page holds.
  feed('100,000 2XT texts at distinct places', 100_000, (k) => `2XT,${k % 640},${16 + (Math.floor(k / 640) % 464)},15,8,T${k}`, 'under 1 s, within the budget');
  feed('100,000 2XT texts off the page', 100_000, (k) => `2XT,${100_000_000 + k},${k},15,8,T${k}`, 'refused, nothing kept');
  archiveBomb();
}

/** 1 GiB of zeros in 1 MB of deflate, its directory claiming 100 bytes: the work is the claim's. */
function archiveBomb(): void {
  const megabyte = zlib.deflateRawSync(Buffer.alloc(1 << 20), { finishFlush: zlib.constants.Z_FULL_FLUSH });
  const packed = Buffer.concat([...Array.from({ length: 1024 }, () => megabyte), Buffer.from([0x03, 0x00])]);
  const name = Buffer.from('BOMB.DAT', 'latin1');
  const head = Buffer.alloc(30);
  head.writeUInt32LE(0x04034b50, 0);
  head.writeUInt16LE(20, 4);
  head.writeUInt16LE(8, 8);
  head.writeUInt32LE(crc32(new Uint8Array(100)), 14);
  head.writeUInt32LE(packed.length, 18);
  head.writeUInt32LE(100, 22);
  head.writeUInt16LE(name.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  head.copy(central, 6, 4, 30);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(46 + name.length, 12);
  end.writeUInt32LE(30 + name.length + packed.length, 16);
  const archive = Buffer.concat([head, name, packed, central, name, end]);
  const start = process.hrtime.bigint();
  let outcome = 'accepted';
  try {
    readZip(archive);
  } catch (e) {
    outcome = `refused: ${(e as Error).message}`;
  }
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  console.log(`archive of 1 GiB of zeros claiming 100 bytes (${(archive.length / MB).toFixed(1)} MB)`.padEnd(64), `${ms.toFixed(1).padStart(8)} ms`, `  ${outcome.slice(0, 60)}`, '  goal: refused, work bounded by the claim');
}

main();
