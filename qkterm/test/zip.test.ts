import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { describe, it } from 'node:test';
import * as zlib from 'node:zlib';
import { crc32, MemoryStore, readZip, signatureText, Terminal, ZipError } from '../src/core/index.js';
import { DirectoryStore } from '../src/host/index.js';
import { sampleBytes, tempDir, touch } from './helpers.js';

/** The door's resource files, with the stamps it would hold them under. */
function gameFiles(dir: string): Record<string, { data: Buffer; signature: string }> {
  const files: [string, Buffer, string, string][] = [
    ['FLIPOv1.THE', sampleBytes(20000), '1998-03-07 14:05:08', '20000,1998,3,7,14,5,8'],
    ['FLIPOv1.bit', Buffer.from(Array.from({ length: 5000 }, (_, i) => (i * 2654435761) >>> 24)), '2024-12-31 23:59:58', '5000,2024,12,31,23,59,58'],
    ['o8x8.fnt', Buffer.alloc(0), '1980-01-01 00:00:00', '0,1980,1,1,0,0,0'],
  ];
  const out: Record<string, { data: Buffer; signature: string }> = {};
  for (const [name, data, when, signature] of files) {
    fs.writeFileSync(path.join(dir, name), data);
    touch(path.join(dir, name), when);
    out[name] = { data, signature };
  }
  return out;
}

/**
 * An archive with any names, for what Info-ZIP would never write: stored, or with `packed` the
 * deflated data and the size and CRC the directory claims for it.
 */
function storedZip(entries: { name: string; data: Buffer; packed?: Buffer; size?: number; crc?: number }[]): Buffer {
  const locals: Buffer[] = [];
  const centrals: Buffer[] = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name, 'latin1');
    const body = e.packed ?? e.data;
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0);
    head.writeUInt16LE(10, 4);
    head.writeUInt16LE(e.packed ? 8 : 0, 8);
    head.writeUInt16LE(0x2821, 10);
    head.writeUInt16LE(0x2467, 12);
    head.writeUInt32LE(e.crc ?? crc32(e.data), 14);
    head.writeUInt32LE(body.length, 18);
    head.writeUInt32LE(e.size ?? e.data.length, 22);
    head.writeUInt16LE(name.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    head.copy(central, 6, 4, 30);
    central.writeUInt32LE(offset, 42);
    locals.push(head, name, body);
    centrals.push(central, name);
    offset += 30 + name.length + body.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

describe('ZIP extraction', () => {
  for (const [label, flags] of [
    ['deflated', []],
    ['stored', ['-0']],
  ] as const) {
    it(`gives back Info-ZIP's ${label} entries byte for byte, with the DOS stamps`, () => {
      const dir = tempDir('zip');
      const files = gameFiles(dir);
      execFileSync('zip', ['-q', '-X', ...flags, 'res.zip', ...Object.keys(files)], { cwd: dir });
      const entries = readZip(fs.readFileSync(path.join(dir, 'res.zip')));
      assert.deepEqual(entries.map((e) => e.name), Object.keys(files));
      for (const e of entries) {
        assert.ok(Buffer.from(e.data).equals(files[e.name].data), e.name);
        assert.equal(signatureText(e.data.length, e.stamp), files[e.name].signature);
      }
    });
  }

  it('reads an archive with no entries (the door packs one when a group has nothing stale)', () => {
    const end = Buffer.alloc(22);
    end.writeUInt32LE(0x06054b50, 0);
    assert.deepEqual(readZip(end), []);
  });

  it('never hands back wrong data from a damaged archive', () => {
    const dir = tempDir('zipbad');
    const files = gameFiles(dir);
    execFileSync('zip', ['-q', '-X', 'res.zip', 'FLIPOv1.THE', 'o8x8.fnt'], { cwd: dir });
    const good = fs.readFileSync(path.join(dir, 'res.zip'));
    let refused = 0;
    for (let at = 0; at < good.length; at++) {
      const bad = Buffer.from(good);
      bad[at] ^= 0x41;
      let entries;
      try {
        entries = readZip(bad);
      } catch (e) {
        assert.ok(e instanceof ZipError, `byte ${at}: ${e}`);
        refused++;
        continue;
      }
      // Damage in fields that do not carry data (version, attributes, stamp) may pass.
      for (const e of entries) assert.ok(Buffer.from(e.data).equals(files[e.name]?.data ?? Buffer.alloc(1)), `byte ${at}: ${e.name}`);
    }
    assert.ok(refused > good.length / 2);
    for (let length = 0; length < good.length; length += 7) assert.throws(() => readZip(good.subarray(0, length)), ZipError);
  });

  it('refuses names that would leave the store, and keeps folders below it', () => {
    for (const name of ['../evil.txt', '..\\evil.txt', '/etc/passwd', 'C:AUTOEXEC.BAT', 'SUB/../../x', 'a\x01b']) {
      assert.throws(() => readZip(storedZip([{ name: 'ok.txt', data: Buffer.from('fine') }, { name, data: Buffer.from('x') }])), /refused/, name);
    }
    const [entry] = readZip(storedZip([{ name: 'SUB\\MAIN.PCX', data: Buffer.from('pcx') }]));
    assert.equal(entry.name, 'SUB\\MAIN.PCX');
  });

  it('refuses an entry that inflates past its stated size the moment it would, and the archive with it', () => {
    // 1 GiB of zeros in about 1 MB: one deflated MB, flushed whole so it stands alone, 1,024 times.
    const megabyte = zlib.deflateRawSync(Buffer.alloc(1 << 20), { finishFlush: zlib.constants.Z_FULL_FLUSH });
    const bomb = Buffer.concat([...Array.from({ length: 1024 }, () => megabyte), Buffer.from([0x03, 0x00])]);
    const hundred = Buffer.alloc(100);
    const archive = storedZip([
      { name: 'GOOD.TXT', data: Buffer.from('fine') },
      { name: 'BOMB.DAT', data: hundred, packed: bomb, size: 100, crc: crc32(hundred) },
    ]);
    assert.throws(() => readZip(archive), /BOMB\.DAT inflates to more than the 100 bytes its directory states/);
    // As an entry with a bad CRC refuses its archive.
    assert.throws(() => readZip(storedZip([{ name: 'GOOD.TXT', data: Buffer.from('fine') }, { name: 'BAD.TXT', data: Buffer.from('x'), crc: 1 }])), /BAD\.TXT fails its CRC check/);
    // Stated honestly, the same data is read back whole: the bound is the claim, not the data.
    const honest = Buffer.concat([megabyte, Buffer.from([0x03, 0x00])]);
    const [entry] = readZip(storedZip([{ name: 'ZEROS.DAT', data: Buffer.alloc(1 << 20), packed: honest }]));
    assert.equal(entry.data.length, 1 << 20);
    const t = new Terminal({ store: new MemoryStore(), send: () => {} });
    (t as unknown as { fileArrived(n: string, d: Uint8Array, m: number): void }).fileArrived('BOMB.ZIP', archive, 0);
    assert.deepEqual(t.store.list(), [], 'nothing of the archive is stored');
  });

  it('reads names in the PC character set and folds only a-z, so no name takes another\'s place', () => {
    const archive = storedZip([
      { name: 'SS.TXT', data: Buffer.from('ss') },
      { name: '\xdf.TXT', data: Buffer.from('block') },
      { name: '\x81ber.txt', data: Buffer.from('uber') },
    ]);
    const entries = readZip(archive);
    assert.deepEqual(entries.map((e) => e.name), ['SS.TXT', '\u2580.TXT', '\u00fcber.txt']);
    for (const store of [new MemoryStore(), new DirectoryStore(tempDir('cp437'))]) {
      for (const e of entries) store.write(e.name, e.data, e.stamp);
      assert.equal(Buffer.from(store.read('ss.txt')!).toString(), 'ss');
      assert.equal(Buffer.from(store.read('\u2580.txt')!).toString(), 'block');
      assert.equal(store.read('\u00dcBER.TXT'), null, 'only a-z fold');
      // The door asks with its bytes: 0xDF is the file that came as 0xDF.
      const sent: number[] = [];
      const t = new Terminal({ store, send: (b) => sent.push(...b) });
      t.receive(Buffer.from('\x1d{dr\xdf.TXT}\x1d{drSS.TXT}\x1d{dr\x81BER.TXT}', 'latin1'));
      const answers = Buffer.from(sent).toString('latin1').split('\xff');
      assert.deepEqual(answers.slice(0, 3).map((a) => a.split(',')[0]), ['5', '2', '4']);
    }
  });
});

describe('resource store directory', () => {
  it('keeps size and stamp across restarts, matches names without case, stays inside its folder', () => {
    const root = tempDir('store');
    const stamp = { date: (18 << 9) | (3 << 5) | 7, time: (14 << 11) | (5 << 5) | 4 };
    const store = new DirectoryStore(root);
    store.write('FLIPOv1.RES', Buffer.from('resource'), stamp);
    store.write('sub/MAIN.PCX', Buffer.from('pcx'), stamp);
    const again = new DirectoryStore(root);
    assert.equal(signatureText(again.stat('flipov1.res')!.size, again.stat('flipov1.res')!.stamp), '8,1998,3,7,14,5,8');
    assert.equal(again.stat('SUB\\main.pcx')?.name, 'sub/MAIN.PCX');
    // A new copy in other letters replaces the old one rather than sitting beside it.
    again.write('flipov1.RES', Buffer.from('newer'), stamp);
    assert.deepEqual(fs.readdirSync(root).sort(), ['.qkterm-index.json', 'FLIPOv1.RES', 'sub']);
    assert.equal(again.read('FLIPOV1.RES')!.length, 5);

    const outside = tempDir('outside');
    fs.writeFileSync(path.join(outside, 'secret'), 'x');
    fs.symlinkSync(outside, path.join(root, 'link'));
    assert.equal(again.stat('link/secret'), null);
    assert.throws(() => again.write('link/new', Buffer.from('x'), stamp), /leave the store|refused/);
    assert.ok(!fs.existsSync(path.join(outside, 'new')));
    for (const bad of ['../x', '/tmp/x', '.qkterm-index.json']) assert.throws(() => again.write(bad, Buffer.from('x'), stamp));
  });

  it("keeps its own files' names to itself, in any letter case and folder", () => {
    const root = tempDir('store-own');
    const stamp = { date: 0x2821, time: 0 };
    const store = new DirectoryStore(root);
    for (const name of ['.qkterm-index.json.part/x', '.QKTERM-INDEX.JSON', 'sub/.qkterm-index.json', 'SUB/.Qkterm-Index.Json.part', 'a/.qkterm-index.json.77.part/b', 'MAIN.PCX.1234.part'])
      assert.throws(() => store.write(name, Buffer.from('x'), stamp), /store keeps for its own files/, name);
    store.write('A.DAT', Buffer.from('a'), stamp);
    const again = new DirectoryStore(root);
    again.write('B.DAT', Buffer.from('b'), stamp);
    assert.deepEqual(again.list().map((f) => f.name).sort(), ['A.DAT', 'B.DAT']);
    assert.deepEqual(fs.readdirSync(root).sort(), ['.qkterm-index.json', 'A.DAT', 'B.DAT']);
  });

  it('refuses a file where a folder is, and a folder where a file is, leaving nothing behind', () => {
    const root = tempDir('store-dir');
    const stamp = { date: 0x2821, time: 0 };
    const store = new DirectoryStore(root);
    store.write('SUB/A.DAT', Buffer.from('a'), stamp);
    store.write('FILE.DAT', Buffer.from('f'), stamp);
    for (let k = 0; k < 3; k++) {
      assert.throws(() => store.write('sub', Buffer.from('x'), stamp), /SUB is a folder in the store/);
      assert.throws(() => store.write('file.dat/x', Buffer.from('x'), stamp), /FILE\.DAT is a file in the store, not a folder/);
    }
    assert.deepEqual(fs.readdirSync(root).sort(), ['.qkterm-index.json', 'FILE.DAT', 'SUB']);
    assert.deepEqual(fs.readdirSync(path.join(root, 'SUB')), ['A.DAT']);
    store.write('B.DAT', Buffer.from('b'), stamp);
    assert.equal(store.stat('b.dat')?.size, 1);
  });

  it('describes a file changed behind its back by the file itself', () => {
    const root = tempDir('store2');
    const store = new DirectoryStore(root);
    store.write('A.DAT', Buffer.from('abc'), { date: 0x2821, time: 0 });
    fs.writeFileSync(path.join(root, 'A.DAT'), 'abcdef');
    touch(path.join(root, 'A.DAT'), '2001-02-03 04:05:06');
    const f = new DirectoryStore(root).stat('A.DAT')!;
    assert.equal(signatureText(f.size, f.stamp), '6,2001,2,3,4,5,6');
  });
});
