import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { Duplex, PassThrough } from 'node:stream';
import { describe, it } from 'node:test';
import {
  encodeBinaryHeader, encodeHexHeader, encodeSubpacket, Frame, Header, parseFileInfo, positionHeader,
  ZCRCE, ZCRCG, ZCRCQ, ZCRCW, ZmodemReceiver, ReceivedFile, crc32Update,
} from '../src/core/index.js';
import { DirectoryStore, Session } from '../src/host/index.js';
import { frame, rig, sampleBytes, tempDir, touch } from './helpers.js';

const ALL_BYTES = Buffer.from(Array.from({ length: 1024 }, (_, i) => i & 0xff));

/** Pulls the hex headers out of what the receiver sent back. */
function headersIn(bytes: number[]): Header[] {
  const text = Buffer.from(bytes).toString('latin1');
  return [...text.matchAll(/\*\*\x18B([0-9a-f]{14})/g)].map((m) => {
    const b = Buffer.from(m[1], 'hex');
    return { type: b[0], data: [b[1], b[2], b[3], b[4]] as [number, number, number, number] };
  });
}

function receiver() {
  const sent: number[] = [];
  const files: ReceivedFile[] = [];
  const ends: string[] = [];
  const r = new ZmodemReceiver({ send: (b) => sent.push(...b), file: (f) => files.push(f), end: (o) => ends.push(o) }, { maxFileSize: 1 << 20 });
  const take = () => headersIn(sent.splice(0));
  return { r, files, ends, take };
}

/** What a sender puts on the line for one file, CRC-16 or CRC-32, cut into subpackets. */
function upload(name: string, data: Buffer, crc32: boolean, ends = [ZCRCG, ZCRCQ, ZCRCW]): Buffer {
  const parts: Uint8Array[] = [encodeBinaryHeader({ type: Frame.ZFILE, data: [0, 0, 4, 0] }, crc32)];
  parts.push(encodeSubpacket(Buffer.from(`${name}\0${data.length} 14543222060\0`, 'latin1'), ZCRCW, crc32));
  parts.push(encodeBinaryHeader(positionHeader(Frame.ZDATA, 0), crc32));
  for (let at = 0, k = 0; at < data.length || at === 0; at += 1024, k++) {
    const last = at + 1024 >= data.length;
    parts.push(encodeSubpacket(data.subarray(at, at + 1024), last ? ZCRCE : ends[k % ends.length], crc32));
    if (!last && ends[k % ends.length] === ZCRCW) parts.push(encodeBinaryHeader(positionHeader(Frame.ZDATA, at + 1024), crc32));
    if (last) break;
  }
  parts.push(encodeHexHeader(positionHeader(Frame.ZEOF, data.length)));
  return Buffer.concat(parts);
}

describe('CRC-32', () => {
  it('is the bitwise definition at every length and start, and the check value', () => {
    const bitwise = (bytes: Uint8Array, from: number, to: number) => {
      let c = 0xffffffff;
      for (let i = from; i < to; i++) {
        c ^= bytes[i];
        for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
      }
      return c | 0;
    };
    const bytes = sampleBytes(64);
    for (let from = 0; from < 9; from++) for (let to = from; to <= bytes.length; to++) assert.equal(crc32Update(0xffffffff, bytes, from, to), bitwise(bytes, from, to), `${from}..${to}`);
    assert.equal(~crc32Update(0xffffffff, Buffer.from('123456789')) >>> 0, 0xcbf43926);
  });
});

describe('ZMODEM receiver', () => {
  // A byte at a time, every escape pair split; 7 bytes, some split and some not; the whole at once.
  for (const [crc32, chunk] of [[false, 1], [true, 1], [true, 7], [false, Infinity], [true, Infinity]] as const) {
    it(`takes a file with CRC-${crc32 ? 32 : 16}, every byte value, every frame end, fed ${chunk === 1 ? 'a byte' : chunk === Infinity ? 'all' : `${chunk} bytes`} at a time`, () => {
      const { r, files, ends, take } = receiver();
      r.feed(encodeHexHeader({ type: Frame.ZRQINIT, data: [0, 0, 0, 0] }));
      const [init] = take();
      assert.equal(init.type, Frame.ZRINIT);
      assert.equal(init.data[3] & 0x20, 0x20, 'offers CRC-32');
      const data = Buffer.concat([ALL_BYTES, ALL_BYTES, Buffer.from('@\r@\r\x18\x18\x18\x18\x18\x18\x11\x13')]);
      const line = upload('main.zip', data, crc32);
      for (let i = 0; i < line.length; i += chunk) assert.equal(r.feed(line.subarray(i, i + chunk)), -1);
      const answers = take();
      assert.deepEqual(answers.map((h) => h.type), [Frame.ZRPOS, Frame.ZACK, Frame.ZRINIT]);
      assert.equal(files.length, 1);
      assert.equal(files[0].name, 'main.zip');
      assert.equal(files[0].mtime, 0o14543222060);
      assert.ok(Buffer.from(files[0].data).equals(data));
      // ZFIN is answered with ZFIN; "OO" ends the session and what follows is the terminal's again.
      r.feed(encodeHexHeader({ type: Frame.ZFIN, data: [0, 0, 0, 0] }));
      assert.deepEqual(take().map((h) => h.type), [Frame.ZFIN]);
      const tail = Buffer.from('OO\x1d{dQKTERM}');
      assert.equal(r.feed(tail), 2);
      assert.deepEqual(ends, ['done']);
    });
  }

  it('asks again for a damaged subpacket and keeps none of it', () => {
    const { r, files, take } = receiver();
    const data = sampleBytes(5000);
    const line = upload('a.bin', data, true, [ZCRCG]);
    const bad = Buffer.from(line);
    const hit = bad.indexOf(Buffer.from(data.subarray(2100, 2110))); // inside the third subpacket
    bad[hit] ^= 0x01;
    const cut = bad.indexOf(encodeHexHeader(positionHeader(Frame.ZEOF, data.length)));
    r.feed(bad.subarray(0, cut));
    const asked = take().filter((h) => h.type === Frame.ZRPOS);
    assert.equal(asked.length, 2, 'once for the file, once for the damage');
    const resume = asked[1].data[0] | (asked[1].data[1] << 8);
    assert.equal(resume, 2048);
    assert.equal(r.position, 2048);
    // The sender goes back to that position.
    r.feed(encodeBinaryHeader(positionHeader(Frame.ZDATA, 2048), true));
    r.feed(encodeSubpacket(data.subarray(2048), ZCRCE, true));
    r.feed(encodeHexHeader(positionHeader(Frame.ZEOF, data.length)));
    assert.ok(Buffer.from(files[0].data).equals(data));
  });

  it('ends on five CANs, refuses commands and files too large to hold', () => {
    const a = receiver();
    a.r.feed(Buffer.from('\x18\x18\x18\x18\x18'));
    assert.deepEqual(a.ends, ['cancelled']);

    const b = receiver();
    b.r.feed(encodeBinaryHeader({ type: Frame.ZCOMMAND, data: [0, 0, 0, 0] }, true));
    b.r.feed(encodeSubpacket(Buffer.from('rm -rf /\0'), ZCRCW, true));
    assert.deepEqual(b.take().map((h) => [h.type, h.data[0]]), [[Frame.ZCOMPL, 1]]);

    const c = receiver();
    c.r.feed(encodeBinaryHeader({ type: Frame.ZFILE, data: [0, 0, 0, 0] }, true));
    c.r.feed(encodeSubpacket(Buffer.from(`big.bin\0${2 << 20}\0`), ZCRCW, true));
    assert.deepEqual(c.take().map((h) => h.type), [Frame.ZSKIP]);
    // A sender that lies about the size is stopped when the data runs past the limit.
    c.r.feed(encodeBinaryHeader({ type: Frame.ZFILE, data: [0, 0, 0, 0] }, true));
    c.r.feed(encodeSubpacket(Buffer.from('small.bin\x0010\0'), ZCRCW, true));
    c.r.feed(encodeBinaryHeader(positionHeader(Frame.ZDATA, 0), true));
    for (let k = 0; k < 1100 && !c.r.finished; k++) c.r.feed(encodeSubpacket(ALL_BYTES, ZCRCG, true));
    assert.deepEqual(c.ends, ['failed']);
    assert.equal(c.files.length, 0);
  });

  it('asks again when the sender goes quiet, and gives up in the end', () => {
    const { r, ends, take } = receiver();
    r.feed(encodeHexHeader({ type: Frame.ZRQINIT, data: [0, 0, 0, 0] }));
    r.timeout();
    assert.deepEqual(take().map((h) => h.type), [Frame.ZRINIT, Frame.ZRINIT]);
    r.feed(encodeBinaryHeader({ type: Frame.ZFILE, data: [0, 0, 0, 0] }, true));
    r.feed(encodeSubpacket(Buffer.from('a.bin\x00100\0'), ZCRCW, true));
    r.feed(encodeBinaryHeader(positionHeader(Frame.ZDATA, 0), true));
    r.feed(encodeSubpacket(ALL_BYTES.subarray(0, 60), ZCRCG, true));
    take();
    r.timeout();
    assert.deepEqual(take().map((h) => [h.type, h.data[0]]), [[Frame.ZRPOS, 60]]);
    for (let k = 0; k < 10; k++) r.timeout();
    assert.deepEqual(ends, ['failed']);

    // After ZFIN a sender that never sends "OO" still ends the session.
    const b = receiver();
    b.r.feed(encodeHexHeader({ type: Frame.ZFIN, data: [0, 0, 0, 0] }));
    b.r.timeout();
    assert.deepEqual(b.ends, ['done']);
  });

  it('asks for escaped control characters (ESCCTL) only when told to', () => {
    for (const escapeControls of [false, true]) {
      const sent: number[] = [];
      const r = new ZmodemReceiver({ send: (b) => sent.push(...b), file: () => {}, end: () => {} }, { escapeControls });
      r.feed(encodeHexHeader({ type: Frame.ZRQINIT, data: [0, 0, 0, 0] }));
      r.timeout();
      const zf0 = headersIn(sent).map((h) => h.data[3]);
      // Full duplex, overlapped I/O and CRC-32 always; 0x40 on request, in every ZRINIT.
      assert.deepEqual(zf0, [escapeControls ? 0x63 : 0x23, escapeControls ? 0x63 : 0x23]);
    }
  });

  it("reads the door's file offer", () => {
    assert.deepEqual(parseFileInfo(Buffer.from('main.zip\x001000 14543222060\0')), { name: 'main.zip', size: 1000, mtime: 0o14543222060 });
    assert.deepEqual(parseFileInfo(Buffer.from('main.zip\x001000')), { name: 'main.zip', size: 1000, mtime: 0 });
    assert.equal(parseFileInfo(Buffer.from('\x001000')), null);
  });
});

describe('upload through the terminal', () => {
  it('tells an upload from text that only looks like its start', () => {
    const r = rig();
    const line = Buffer.concat([frame('*MAIN.FX1'), Buffer.from('** stars *\x18 and *\x18B0x ' + '*'.repeat(100) + '.'), frame('dQKTERM')]);
    for (let i = 0; i < line.length; i++) r.terminal.receive(line.subarray(i, i + 1));
    assert.equal(r.terminal.transferring, false);
    assert.equal(r.terminal.scene.effects, 'MAIN.FX1');
    assert.equal(r.terminal.screen.text().replace(/\n/g, '').trimEnd(), '** stars * and *B0x ' + '*'.repeat(100) + '.');
    assert.match(Buffer.from(r.take()).toString('latin1'), /^QKTERM.*\xff$/);
  });

  it("finds the door's upload in its output, unpacks the archive and answers for its files", () => {
    const r = rig();
    const archive = fs.readFileSync(makeArchive().zip);
    const line = Buffer.concat([
      frame('2RESET'),
      Buffer.from('rz\r'),
      encodeHexHeader({ type: Frame.ZRQINIT, data: [0, 0, 0, 0] }),
      upload('$qk$t001.zip', archive, true),
      encodeHexHeader({ type: Frame.ZFIN, data: [0, 0, 0, 0] }),
    ]);
    // Split the line everywhere, including inside the lead-in the terminal watches for.
    for (let i = 0; i < line.length; i += 3) r.terminal.receive(line.subarray(i, i + 3));
    assert.equal(r.terminal.transferring, true);
    r.take();
    r.terminal.receive(Buffer.concat([Buffer.from('OO'), frame('dQKTERM'), frame('drFLIPOv1.RES')]));
    assert.equal(r.terminal.transferring, false);
    const answers = Buffer.from(r.take()).toString('latin1').split('\xff');
    assert.match(answers[0], /QKTERM/);
    assert.equal(answers[1], '12345,1998,3,7,14,5,8');
    assert.equal(r.terminal.screen.text().trim(), '', "neither the header nor the sender's attention string is shown as text");
  });

  it('shows "rz" and CR as text wherever no upload follows them', () => {
    for (const [sent, shown] of [
      ['rz\r', 'rz'],
      ['rz\rrz\r', 'rz'],
      ['forz\r\nrz\r*\n', 'forz\n*z'],
      ['rrz\r**x', '**x'],
      ['rrz\r*x', '*xz'],
      ['r', 'r'],
    ]) {
      for (const chunk of [1, 2, 100]) {
        const r = rig();
        const bytes = Buffer.from(sent, 'latin1');
        for (let i = 0; i < bytes.length; i += chunk) r.terminal.receive(bytes.subarray(i, i + chunk));
        r.terminal.idle();
        const text = r.terminal.screen.text().split('\n').map((l) => l.trimEnd()).join('\n').trim();
        assert.equal(text, shown, `${JSON.stringify(sent)} in chunks of ${chunk}`);
      }
    }
  });

  it('tells its listeners how far the file being received has come, without filling the log', () => {
    const r = rig();
    const data = sampleBytes(20000, 4);
    const line = Buffer.concat([
      encodeHexHeader({ type: Frame.ZRQINIT, data: [0, 0, 0, 0] }),
      upload('MAIN.PCX', data, true),
      encodeHexHeader({ type: Frame.ZFIN, data: [0, 0, 0, 0] }),
    ]);
    for (let i = 0; i < line.length; i += 1000) r.terminal.receive(line.subarray(i, i + 1000));
    const seen = r.events.flatMap((e) => (e.kind === 'transferProgress' ? [e] : []));
    assert.ok(seen.length >= 10, `${seen.length} progress reports`);
    assert.ok(seen.every((e) => e.name === 'MAIN.PCX' && e.size === data.length));
    const counts = seen.map((e) => e.received);
    assert.deepEqual(counts, [...counts].sort((a, b) => a - b), 'never backwards');
    assert.equal(new Set(counts).size, counts.length, 'only when it grew');
    assert.ok(counts[counts.length - 1] <= data.length && counts[counts.length - 1] > data.length / 2);
    assert.ok(r.events.some((e) => e.kind === 'fileReceived' && e.name === 'MAIN.PCX'), 'the end is told by the file itself');
    assert.ok(!r.terminal.log.some((e) => e.kind === 'transferProgress'));
    assert.equal(r.terminal.transfer, null, 'nothing in progress after the file');
  });

  it('answers the door again when it goes back to its commands without ending the session', () => {
    // The door's sender gave up after the last file (no ZFIN reached us) and the door asks
    // "dQKTERM" every 2 seconds: the terminal must leave the session and answer, however the
    // line cuts the query. A command's bytes inside a file's data are data.
    const data = Buffer.concat([Buffer.from('a frame in the file: \x1d{dQKTERM} '), sampleBytes(3000, 9)]);
    for (const chunk of [1, 2, 3, 5, 4096]) {
      const r = rig();
      const line = Buffer.concat([
        Buffer.from('rz\r'),
        encodeHexHeader({ type: Frame.ZRQINIT, data: [0, 0, 0, 0] }),
        upload('last.bin', data, true),
        Buffer.from('\r\n\x11'),
        frame('dQKTERM'),
        frame('dSOUNDON'),
      ]);
      for (let i = 0; i < line.length; i += chunk) r.terminal.receive(line.subarray(i, i + chunk));
      assert.equal(r.terminal.transferring, false, `chunks of ${chunk}`);
      const answers = Buffer.from(r.take()).toString('latin1').split('\xff');
      assert.match(answers[answers.length - 3], /QKTERM/, `chunks of ${chunk}`);
      assert.equal(answers[answers.length - 2], 'YES', `chunks of ${chunk}`);
      const got = r.events.flatMap((e) => (e.kind === 'fileReceived' ? [e.name] : []));
      assert.deepEqual(got, ['last.bin'], `chunks of ${chunk}`);
      assert.ok(Buffer.from(r.store.read('last.bin')!).equals(data));
    }
  });

  it('skips an offered file whose name leaves the store', () => {
    const r = rig();
    r.terminal.receive(encodeHexHeader({ type: Frame.ZRQINIT, data: [0, 0, 0, 0] }));
    r.take();
    r.terminal.receive(encodeBinaryHeader({ type: Frame.ZFILE, data: [0, 0, 0, 0] }, true));
    r.terminal.receive(encodeSubpacket(Buffer.from('../../.profile\x005\0'), ZCRCW, true));
    assert.deepEqual(headersIn(r.take()).map((h) => h.type), [Frame.ZSKIP]);
    assert.ok(r.events.some((e) => e.kind === 'problem' && /skipped: path leaves the store/.test(e.message)));
  });

  it('keeps a damaged archive out of the store', () => {
    const r = rig();
    const archive = fs.readFileSync(makeArchive().zip);
    archive[archive.length - 30] ^= 0xff; // inside the central directory
    r.terminal.receive(Buffer.concat([encodeHexHeader({ type: Frame.ZRQINIT, data: [0, 0, 0, 0] }), upload('x.zip', archive, true)]));
    assert.deepEqual(r.store.list(), []);
    assert.ok(r.events.some((e) => e.kind === 'problem' && /not unpacked/.test(e.message)));
  });
});

/** The game directory of a door, with its resource files and an archive of them made by zip. */
function makeArchive() {
  const dir = tempDir('game');
  const files: Record<string, [Buffer, string, string]> = {
    'FLIPOv1.RES': [sampleBytes(12345, 7), '1998-03-07 14:05:08', '12345,1998,3,7,14,5,8'],
    'FLIPOv1.THE': [sampleBytes(70000, 3), '2003-11-30 08:00:00', '70000,2003,11,30,8,0,0'],
    'o8x8.fnt': [Buffer.alloc(0), '2010-06-15 12:34:56', '0,2010,6,15,12,34,56'],
  };
  for (const [name, [data, when]] of Object.entries(files)) {
    fs.writeFileSync(path.join(dir, name), data);
    touch(path.join(dir, name), when);
  }
  const zip = path.join(dir, '$QK$T001.ZIP');
  require('node:child_process').execFileSync('zip', ['-q', '-X', zip, ...Object.keys(files)], { cwd: dir });
  return { dir, zip, files };
}

/** sz on the far end of a line; bytes from it may be damaged on the way. */
function szSession(args: string[], cwd: string, store: string, damage?: (chunk: Buffer, offset: number) => Buffer): Session {
  const child = spawn('sz', ['-q', ...args], { cwd, stdio: ['pipe', 'pipe', 'ignore'] });
  const fromSz = new PassThrough();
  let offset = 0;
  child.stdout.on('data', (c: Buffer) => {
    fromSz.write(damage ? damage(c, offset) : c);
    offset += c.length;
  });
  child.stdout.on('end', () => fromSz.end());
  const line = Duplex.from({ readable: fromSz, writable: child.stdin });
  return new Session(line, { store, transferTimeout: 1000 }, child);
}

describe('files from sz', () => {
  for (const options of [[], ['-e'], ['-w', '4096'], ['-l', '1024']]) {
    it(`arrive identical with the door's signatures (sz ${options.join(' ') || 'defaults'})`, async () => {
      const { dir, zip, files } = makeArchive();
      const plain = path.join(dir, 'FLIPOv1.S3M');
      fs.writeFileSync(plain, Buffer.concat([sampleBytes(300001, 9), ALL_BYTES]));
      // The door offers a file's wall time as if it were UTC; sz sends the Unix time, so the
      // file is stamped in UTC to be offered as the door would offer it.
      touch(plain, '2020-02-29 23:58:02 UTC');
      const store = tempDir('store');
      const session = szSession([...options, plain, zip], dir, store);
      await session.closed;
      const st = new DirectoryStore(store);
      assert.ok(Buffer.from(st.read('FLIPOv1.S3M')!).equals(fs.readFileSync(plain)));
      for (const [name, [data]] of Object.entries(files)) assert.ok(Buffer.from(st.read(name)!).equals(data), name);
      const r = rig({ store: st });
      r.terminal.receive(Buffer.concat([frame('dmFLIPOv1.S3M'), ...Object.keys(files).map((n) => frame(`dr${n}`))]));
      const answers = Buffer.from(r.take()).toString('latin1').split('\xff').slice(0, -1);
      assert.deepEqual(answers, [`${300001 + 1024},2020,2,29,23,58,2`, ...Object.values(files).map((f) => f[2])]);
      assert.ok(session.terminal.log.some((e) => e.kind === 'transferEnded' && e.outcome === 'done'));
    });
  }

  it('arrive identical over a line that damages bytes', async () => {
    const { dir, zip, files } = makeArchive();
    const store = tempDir('store');
    const hits = [5000, 40000, 60001];
    const session = szSession([zip], dir, store, (chunk, offset) => {
      const out = Buffer.from(chunk);
      for (const h of hits) if (h >= offset && h < offset + out.length) out[h - offset] ^= 0x20;
      return out;
    });
    await session.closed;
    const st = new DirectoryStore(store);
    for (const [name, [data]] of Object.entries(files)) assert.ok(Buffer.from(st.read(name)!).equals(data), name);
    assert.ok(session.terminal.log.some((e) => e.kind === 'problem'), 'the damage was noticed');
  });
});
