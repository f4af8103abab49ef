// Property tests of the terminal on what a broken or hostile door could send: the stream
// parser, the command parser, the ZMODEM receiver and the ZIP reader never throw what they
// should have reported, keep their memory bounded, and give the same result however the line
// cuts the bytes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import fc from 'fast-check';
import { zipSync } from 'fflate';
import {
  encodeBinaryHeader, encodeHexHeader, encodeSubpacket, Frame, MAX_FRAME, parseCommand, positionHeader,
  readZip, ReceivedFile, StreamParser, TelnetCodec, ZCRCE, ZCRCG, ZCRCW, ZipError, ZmodemReceiver,
} from '../src/core/index.js';
import { frame, frames, rig } from './helpers.js';

// A fixed seed keeps a failure reproducible; FC_RUNS=N and FC_SEED=S for longer hunts.
const runs = Number(process.env.FC_RUNS ?? 200);
const settings = { numRuns: runs, seed: Number(process.env.FC_SEED ?? 4242) };

/** Bytes in the door's alphabet: framing and ZMODEM bytes are frequent. */
const lineByte = fc.oneof(
  { weight: 3, arbitrary: fc.integer({ min: 0, max: 255 }) },
  { weight: 2, arbitrary: fc.constantFrom(0x1d, 0x7b, 0x7d, 0x2a, 0x18, 0x42, 0x41, 0x43, 0x0d, 0x8a, 0x11) },
);
const lineBytes = (max: number) => fc.array(lineByte, { maxLength: max }).map((a) => Uint8Array.from(a));

/** Cuts `bytes` at the given points (taken modulo its length). */
function cut(bytes: Uint8Array, points: number[]): Uint8Array[] {
  const at = [...new Set(points.map((p) => (bytes.length ? p % bytes.length : 0)))].sort((a, b) => a - b);
  const pieces: Uint8Array[] = [];
  let from = 0;
  for (const p of [...at, bytes.length]) {
    if (p > from) pieces.push(bytes.subarray(from, p));
    from = Math.max(from, p);
  }
  return pieces;
}

type Out = { kind: 'text' | 'command' | 'broken'; value: string };
function parseAll(pieces: Uint8Array[]): Out[] {
  const out: Out[] = [];
  const parser = new StreamParser({
    text: (b) => {
      const s = Buffer.from(Uint8Array.from(b as ArrayLike<number>)).toString('latin1');
      const last = out[out.length - 1];
      if (last?.kind === 'text') last.value += s;
      else out.push({ kind: 'text', value: s });
    },
    command: (t) => out.push({ kind: 'command', value: t }),
    broken: (t) => out.push({ kind: 'broken', value: t }),
  });
  for (const p of pieces) parser.push(p);
  return out;
}

describe('stream parser on any bytes', () => {
  it('gives the same text, commands and broken frames however the bytes are cut', () => {
    fc.assert(
      fc.property(lineBytes(3000), fc.array(fc.nat(), { maxLength: 20 }), (bytes, points) => {
        const whole = parseAll([bytes]);
        assert.deepEqual(parseAll(cut(bytes, points)), whole);
        for (const o of whole) if (o.kind !== 'text') assert.ok(o.value.length <= MAX_FRAME + 1);
      }),
      settings,
    );
  });

  it('hands back every frame of a stream the door built, between its text', () => {
    const text = fc.array(fc.integer({ min: 0, max: 255 }).filter((b) => b !== 0x1d), { maxLength: 50 });
    const command = fc.array(fc.integer({ min: 0x20, max: 0xfe }).filter((b) => b !== 0x7d && b !== 0x1d), { maxLength: 250 });
    fc.assert(
      fc.property(fc.array(fc.tuple(text, command), { maxLength: 12 }), fc.array(fc.nat(), { maxLength: 10 }), (parts, points) => {
        const bytes = Uint8Array.from(parts.flatMap(([t, c]) => [...t, 0x1d, 0x7b, ...c, 0x7d]));
        const got = parseAll(cut(bytes, points)).filter((o) => o.kind !== 'text');
        assert.deepEqual(got, parts.map(([, c]) => ({ kind: 'command', value: Buffer.from(c).toString('latin1') })));
      }),
      settings,
    );
  });
});

describe('command parser on any text', () => {
  it('answers a command or an unknown with its reason, never throws', () => {
    const texts = fc.oneof(
      fc.string({ maxLength: 300 }),
      fc.tuple(fc.constantFrom('d', 'm', 't', 'P', 'B', 'W', 'V', 'S', 'F', '1', 'E', 'Q', 'C', 'R'), fc.string({ maxLength: 60 }))
        .map(([a, b]) => a + b),
      fc.array(fc.constantFrom('1', 'POS', 'BOX', ',', '-', '9999999999', 'NaN', ' ', '.', '"', '\\', '..'), { maxLength: 12 })
        .map((a) => a.join('')),
    );
    fc.assert(
      fc.property(texts, (t) => {
        const c = parseCommand(t);
        assert.equal(typeof c.kind, 'string');
        if (c.kind === 'unknown') assert.equal(typeof c.reason, 'string');
      }),
      { ...settings, numRuns: runs * 5 },
    );
  });
});

/** An upload of one file as a sender puts it on the line. */
function upload(name: string, data: Uint8Array, crc32: boolean): Uint8Array {
  const parts: Uint8Array[] = [encodeHexHeader({ type: Frame.ZRQINIT, data: [0, 0, 0, 0] })];
  parts.push(encodeBinaryHeader({ type: Frame.ZFILE, data: [0, 0, 4, 0] }, crc32));
  parts.push(encodeSubpacket(Buffer.from(`${name}\0${data.length} 14543222060\0`, 'latin1'), ZCRCW, crc32));
  parts.push(encodeBinaryHeader(positionHeader(Frame.ZDATA, 0), crc32));
  for (let at = 0; ; at += 512) {
    const last = at + 512 >= data.length;
    parts.push(encodeSubpacket(data.subarray(at, at + 512), last ? ZCRCE : ZCRCG, crc32));
    if (last) break;
  }
  parts.push(encodeHexHeader(positionHeader(Frame.ZEOF, data.length)));
  parts.push(encodeHexHeader({ type: Frame.ZFIN, data: [0, 0, 0, 0] }));
  parts.push(Buffer.from('OO'));
  return Buffer.concat(parts);
}

function receiverRig(maxFileSize = 1 << 16) {
  const files: ReceivedFile[] = [];
  const ends: string[] = [];
  let sent = 0;
  const r = new ZmodemReceiver(
    { send: (b) => { sent += b.length; }, file: (f) => files.push(f), end: (o) => ends.push(o) },
    { maxFileSize },
  );
  const feed = (piece: Uint8Array) => {
    const rest = r.feed(piece);
    assert.ok(rest === -1 || (rest >= 0 && rest <= piece.length), `feed answered ${rest}`);
    return rest;
  };
  return { r, files, ends, feed, sentBytes: () => sent };
}

describe('ZMODEM receiver on a lying sender', () => {
  it('never throws on any bytes, ends at most once, and keeps no file past its limit', () => {
    fc.assert(
      fc.property(lineBytes(4000), fc.array(fc.nat(), { maxLength: 16 }), fc.boolean(), (bytes, points, prefix) => {
        const { r, files, ends, feed } = receiverRig(4096);
        const line = prefix ? Buffer.concat([upload('a.zip', new Uint8Array(100), true).subarray(0, 60), bytes]) : bytes;
        for (const piece of cut(line, points)) if (feed(piece) !== -1) break;
        for (let k = 0; k < 12; k++) r.timeout();
        r.cancel('caller hung up');
        assert.ok(ends.length <= 1, `ended ${ends.length} times`);
        for (const f of files) assert.ok(f.data.length <= 4096);
      }),
      settings,
    );
  });

  it('delivers a file only as it was sent, whatever bytes the line spoiled', () => {
    fc.assert(
      fc.property(
        fc.uint8Array({ minLength: 0, maxLength: 3000 }),
        fc.boolean(),
        fc.array(fc.tuple(fc.nat(), fc.integer({ min: 0, max: 255 })), { maxLength: 6 }),
        fc.array(fc.nat(), { maxLength: 12 }),
        (data, crc32, spoils, points) => {
          const line = Uint8Array.from(upload('main.zip', data, crc32));
          for (const [at, value] of spoils) line[at % line.length] = value;
          const { r, files, ends, feed } = receiverRig();
          for (const piece of cut(line, points)) if (feed(piece) !== -1) break;
          for (let k = 0; k < 12; k++) r.timeout();
          assert.ok(ends.length <= 1);
          for (const f of files) {
            assert.equal(f.name, 'main.zip');
            assert.deepEqual(Buffer.from(f.data), Buffer.from(data));
          }
          if (spoils.length === 0) {
            assert.equal(files.length, 1);
            assert.deepEqual(ends, ['done']);
          }
        },
      ),
      settings,
    );
  });
});

describe('ZIP reader on damaged archives', () => {
  const archive = (files: Record<string, Uint8Array>, level: 0 | 6) => zipSync(files, { level });
  const names = fc.stringMatching(/^[A-Z0-9]{1,8}\.[A-Z]{1,3}$/);
  it('either reads every entry back as it was or refuses with a ZipError', () => {
    fc.assert(
      fc.property(
        fc.dictionary(names, fc.uint8Array({ maxLength: 2000 }), { maxKeys: 4 }),
        fc.constantFrom(0 as const, 6 as const),
        fc.array(fc.tuple(fc.nat(), fc.integer({ min: 0, max: 255 })), { maxLength: 4 }),
        fc.nat(),
        (files, level, spoils, cutAt) => {
          let zip = archive(files, level);
          for (const [at, value] of spoils) if (zip.length) zip[at % zip.length] = value;
          if (cutAt % 5 === 0) zip = zip.subarray(0, cutAt % (zip.length + 1));
          let entries;
          try {
            entries = readZip(zip);
          } catch (e) {
            assert.ok(e instanceof ZipError, `threw ${String(e)}`);
            return;
          }
          for (const e of entries) {
            const want = files[e.name];
            assert.ok(want !== undefined, `an entry ${e.name} that was never packed`);
            assert.deepEqual(Buffer.from(e.data), Buffer.from(want));
          }
        },
      ),
      settings,
    );
  });

  it('refuses anything at all that is no archive with a ZipError', () => {
    fc.assert(
      fc.property(fc.uint8Array({ maxLength: 600 }), (bytes) => {
        try {
          readZip(bytes);
        } catch (e) {
          assert.ok(e instanceof ZipError, `threw ${String(e)}`);
        }
      }),
      { ...settings, numRuns: runs * 5 },
    );
  });
});

describe('telnet codec on a hostile host', () => {
  it('decodes the same however the reads are cut, and answers no more than was asked', () => {
    const telnetByte = fc.oneof(fc.integer({ min: 0, max: 255 }), fc.constantFrom(255, 250, 240, 251, 252, 253, 254, 0, 1, 3, 13));
    fc.assert(
      fc.property(fc.array(telnetByte, { maxLength: 2000 }), fc.array(fc.nat(), { maxLength: 16 }), (raw, points) => {
        const bytes = Uint8Array.from(raw);
        const run = (pieces: Uint8Array[]) => {
          const codec = new TelnetCodec();
          const data: number[] = [];
          const replies: number[] = [];
          for (const p of pieces) {
            const out = codec.decode(p);
            data.push(...out.data);
            replies.push(...out.replies);
          }
          return { data, replies };
        };
        const whole = run([bytes]);
        assert.deepEqual(run(cut(bytes, points)), whole);
        assert.ok(whole.data.length <= bytes.length);
        assert.ok(whole.replies.length <= bytes.length);
      }),
      settings,
    );
  });
});

describe('terminal on any stream from the door', () => {
  it('never throws, keeps its log bounded, answers whole, and still answers after a ZMODEM abort', () => {
    fc.assert(
      fc.property(lineBytes(3000), fc.array(fc.nat(), { maxLength: 16 }), (bytes, points) => {
        const r = rig({ maxFileSize: 1 << 16 });
        for (const piece of cut(bytes, points)) r.terminal.receive(piece);
        assert.ok(r.terminal.log.length <= 2000);
        // The door gives up: it cancels whatever transfer there was, the line goes quiet,
        // then it asks again who the terminal is.
        r.terminal.receive(Uint8Array.from([...Array(10).fill(0x18), ...Array(10).fill(0x08)]));
        for (let k = 0; k < 12; k++) r.terminal.idle();
        assert.equal(r.terminal.transferring, false);
        r.take();
        r.terminal.receive(Uint8Array.from([0x1d, 0x7d, 0x0d]));
        r.terminal.receive(frames('dQKTERM'));
        const back = Buffer.from(r.take()).toString('latin1');
        assert.match(back, /QKTERM[^\xff]*\xff$/);
      }),
      settings,
    );
  });

  it('keeps the replies to a flood of queries whole, each at most 256 bytes', () => {
    fc.assert(
      fc.property(fc.array(fc.constantFrom('dQKTERM', 'dVCARD', 'dGETMUSIC', 'dSOUNDON', 'dGETTHEME'), { maxLength: 200 }), (qs) => {
        const r = rig({ music: 'X'.repeat(400) });
        r.terminal.receive(Buffer.concat(qs.map((q) => frame(q))));
        const replies = Buffer.from(r.take()).toString('latin1').split('\xff');
        assert.equal(replies.pop(), '');
        assert.equal(replies.length, qs.length);
        for (const reply of replies) assert.ok(reply.length <= 255);
      }),
      settings,
    );
  });
});
