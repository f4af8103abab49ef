import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { MemoryStore, packStamp } from '../src/core/index.js';
import { frame, frames, rig } from './helpers.js';

function reply(bytes: number[]): string[] {
  // Replies are texts ended by 255, back to back.
  const out: string[] = [];
  let cur: number[] = [];
  for (const b of bytes) {
    if (b === 255) {
      out.push(Buffer.from(cur).toString('latin1'));
      cur = [];
    } else cur.push(b);
  }
  assert.equal(cur.length, 0, 'a reply without its 255');
  return out;
}

describe("answers to the door's questions", () => {
  it('identifies itself and its screen, each answer ended by 255', () => {
    const r = rig();
    r.terminal.receive(frames('dQKTERM', 'dVCARD', 'dSOUNDON'));
    const [id, video, sound] = reply(r.take());
    assert.match(id, /QKTERM/);
    assert.match(video, /S/);
    assert.equal(sound, 'YES');
    const off = rig({ soundOn: false });
    off.terminal.receive(frame('dSOUNDON'));
    assert.deepEqual(reply(off.take()), ['NO']);
  });

  it('reports music and theme, and the ones the door set since', () => {
    const r = rig({ music: 'BBS.S3M', theme: 'BLUE.THE' });
    r.terminal.receive(frames('dGETMUSIC', 'dGETTHEME', 'mFLIPOv1.S3M', 'tFLIPOv1.THE', 'dGETMUSIC', 'dGETTHEME'));
    assert.deepEqual(reply(r.take()), ['BBS.S3M', 'BLUE.THE', 'FLIPOv1.S3M', 'FLIPOv1.THE']);
    // At program end the door sends back what it saved; an empty name came back empty.
    r.terminal.receive(frames('m', 't', 'dGETMUSIC', 'dGETTHEME'));
    assert.deepEqual(reply(r.take()), ['', '']);
  });

  it('answers a file query with the signature of its copy, or NO', () => {
    const store = new MemoryStore();
    store.write('FLIPOv1.RES', new Uint8Array(12345), packStamp({ year: 1998, month: 3, day: 7, hour: 14, minute: 5, second: 8 }));
    store.write('o8x8.fnt', new Uint8Array(0), packStamp({ year: 2024, month: 12, day: 31, hour: 23, minute: 59, second: 58 }));
    const r = rig({ store });
    r.terminal.receive(frames('drFLIPOv1.RES', 'drflipov1.res', 'dfo8x8.FNT', 'dmFLIPOv1.S3M', 'dr../FLIPOv1.RES', 'drC:\\FLIPOv1.RES', 'dr/etc/passwd'));
    assert.deepEqual(reply(r.take()), [
      '12345,1998,3,7,14,5,8',
      '12345,1998,3,7,14,5,8',
      '0,2024,12,31,23,59,58',
      'NO',
      'NO',
      'NO',
      'NO',
    ]);
  });

  it('answers within one call, even when the frame arrives a byte at a time', () => {
    const r = rig();
    const bytes = frame('dQKTERM');
    for (let i = 0; i < bytes.length - 1; i++) r.terminal.receive(bytes.subarray(i, i + 1));
    assert.equal(r.sent.length, 0);
    r.terminal.receive(bytes.subarray(bytes.length - 1));
    assert.match(reply(r.take())[0], /QKTERM/);
  });

  it('keeps an answer whole: no 255 or 0 inside, at most 255 characters', () => {
    const r = rig({ music: 'A\xffB\x00C' + 'x'.repeat(400) });
    r.terminal.receive(frame('dGETMUSIC'));
    const sent = r.take();
    assert.equal(sent.indexOf(255), sent.length - 1);
    assert.ok(!sent.includes(0));
    assert.equal(sent.length, 256);
    assert.equal(Buffer.from(sent.slice(0, 3)).toString('latin1'), 'ABC');
  });

  it('goes on after commands it does not know', () => {
    const r = rig();
    r.terminal.receive(Buffer.concat([frame('9BOGUS,1,2'), frame('2XT,x,y'), Buffer.from('\x1d{never closed'), frame('dQKTERM')]));
    assert.match(reply(r.take())[0], /QKTERM/);
    const unknown = r.events.filter((e) => e.kind === 'unknown').map((e) => e.kind === 'unknown' && e.text);
    assert.deepEqual(unknown, ['9BOGUS,1,2', '2XT,x,y', 'never closed']);
  });
});
