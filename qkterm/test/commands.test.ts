import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { parseCommand, StreamParser } from '../src/core/index.js';

describe('command catalogue', () => {
  // Every form the door's screens send, with what the terminal must read from it.
  const table: [string, object][] = [
    ['QKGMODE', { kind: 'graphicsMode' }],
    ['2RESET', { kind: 'reset' }],
    ['2GEXIT', { kind: 'exitGraphics' }],
    ['2aDEFPAL', { kind: 'palette', name: 'DEFPAL' }],
    ['2fFLIPOv1.RE', { kind: 'resources', name: 'FLIPOv1.RE' }],
    ['tFLIPOv1.THE', { kind: 'theme', name: 'FLIPOv1.THE' }],
    ['m', { kind: 'music', name: '' }],
    ['fIBMSTD.FNT', { kind: 'font', name: 'IBMSTD.FNT' }],
    ['*MAIN2.FX1', { kind: 'effects', name: 'MAIN2.FX1' }],
    ['dQKTERM', { kind: 'query', query: 'QKTERM' }],
    ['dSOUNDON', { kind: 'query', query: 'SOUNDON' }],
    ['dmFLIPO1v1.S3M', { kind: 'fileQuery', group: 'm', name: 'FLIPO1v1.S3M' }],
    ['dfo8x8.fnt', { kind: 'fileQuery', group: 'f', name: 'o8x8.fnt' }],
    ['drFLIPOv1.RES', { kind: 'fileQuery', group: 'r', name: 'FLIPOv1.RES' }],
    ['1OPEN,10,22,80,10,23,13,15,Y,N,Y,Y,Y,SYSOP to USER CHAT,CTL-PGUP<UP> CTL-PGDN<DOWN> CTL-HOME<LEFT> CTL-END<RIGHT>,Flori.FNT',
      { kind: 'openWindow', numbers: [10, 22, 80, 10, 23, 13, 15], flags: [true, false, true, true, true], title: 'SYSOP to USER CHAT',
        footer: 'CTL-PGUP<UP> CTL-PGDN<DOWN> CTL-HOME<LEFT> CTL-END<RIGHT>', font: 'Flori.FNT' }],
    ['1OPEN,1,2,75,52,59,13,15,N,N,Y,Y,Y,,,o8x8.FNT', { kind: 'openWindow', title: '', footer: '', font: 'o8x8.FNT' }],
    ['1CLOSE', { kind: 'closeWindow' }],
    ['1SCALE,8,16', { kind: 'scaleWindow', width: 8, height: 16 }],
    ['1POSR,-1,0', { kind: 'moveCursor', column: -1, row: 0, relative: true }],
    ['2bWINDOW.PCX', { kind: 'loadPicture', name: 'WINDOW.PCX' }],
    ['2CPYVP2BP', { kind: 'copyPage', from: 'VP', to: 'BP' }],
    ['2CUTWP2VP,254,614,17,378,254,378', { kind: 'cutPage', from: 'WP', to: 'VP', x1: 254, x2: 614, y1: 17, y2: 378, x: 254, y: 378 }],
    ['2SB,137,176,231,249,OKU', { kind: 'saveBlock', x1: 137, x2: 176, y1: 231, y2: 249, name: 'OKU' }],
    ['2SB,0,0,0,0,win1', { kind: 'releaseBlock', name: 'win1' }],
    ['2S,0,0,0,0,CAND', { kind: 'releaseBlock', name: 'CAND' }],
    ['2sPV,327,330,WIN2', { kind: 'putBlock', x: 327, y: 330, name: 'WIN2' }],
    ['2sD,300,106,WCHIP', { kind: 'sprite', x: 300, y: 106, name: 'WCHIP' }],
    ['2XT,145,326,15,1,04:59', { kind: 'text', page: 'VP', x: 145, y: 326, colour: 15, size: 1, text: '04:59' }],
    ['2XT,256,47,9,8,a, b, c', { kind: 'text', text: 'a, b, c' }],
    ['2XTBP,190,294,12,0,', { kind: 'text', page: 'BP', y: 294, text: '' }],
    ['3MREGN,23,256,336,19,27,1,3,', { kind: 'region', id: 23, x1: 256, x2: 336, y1: 19, y2: 27, mode: 1, keys: '3' }],
    ['3MREGN,33,0,1,0,1,1,,', { kind: 'region', id: 33, keys: '' }],
    ['3MFLD,299,137,176,231,249,2,0,,', { kind: 'field', id: 299, mode: 2, option: 0 }],
    ['4MKEY,299,80,0,0,P,', { kind: 'keyMap', id: 299, key: 80, character: 'P' }],
    ['4MKEY,0,0,0,0,,', { kind: 'keyMap', id: 0, key: 0, character: '' }],
    ['5CPUSHB,300,CANU,CAND,137,284,1,27,0,1,^[,', { kind: 'pushButton', id: 300, up: 'CANU', down: 'CAND', x: 137, y: 284, key: 1, character: 27, label: '^[' }],
    ['PB2,22050', { kind: 'sound', sound: 'B2', rate: 22050 }],
    ['~PAUSEBAK', { kind: 'pauseBackground', paused: true }],
    ['~UNPAUSEBAK', { kind: 'pauseBackground', paused: false }],
  ];
  for (const [text, expected] of table) {
    it(text, () => {
      const got = parseCommand(text) as unknown as Record<string, unknown>;
      for (const [k, v] of Object.entries(expected)) assert.deepEqual(got[k], v, `${text}: ${k}`);
    });
  }

  it('keeps forms it does not know, with the reason', () => {
    for (const [text, reason] of [
      ['9ZAP', 'no such command'],
      ['', 'no such command'],
      ['2XT,a,1,1,1,x', 'not a number'],
      ['1OPEN,1,2', 'window needs 15 fields'],
      ['3MFLD,1,2', 'not a number'],
      ['dXYZ', 'no such command'],
    ]) {
      const got = parseCommand(text);
      assert.equal(got.kind, 'unknown', text);
      assert.ok(got.kind === 'unknown' && got.text === text && got.reason.startsWith(reason), `${text}: ${JSON.stringify(got)}`);
    }
  });
});

describe('stream parser', () => {
  function collect(chunks: (string | number[])[]) {
    const out: string[] = [];
    const p = new StreamParser({
      // Text may come in any number of pieces; only its order against commands matters.
      text: (b) => {
        const t = Buffer.from(b as Uint8Array).toString('latin1');
        if (out.length && out[out.length - 1].startsWith('T:')) out[out.length - 1] += t;
        else out.push('T:' + t);
      },
      command: (t) => out.push('C:' + t),
      broken: (t, r) => out.push(`B:${t.length}:${r}`),
    });
    for (const c of chunks) p.push(typeof c === 'string' ? Buffer.from(c, 'latin1') : c);
    return out;
  }

  it('separates text and frames, whatever the split', () => {
    const stream = 'ab\x1d{2RESET}\x1b[2J\x1d{1POS,1,1}cd';
    const whole = collect([stream]).join('|');
    assert.equal(whole, 'T:ab|C:2RESET|T:\x1b[2J|C:1POS,1,1|T:cd');
    const bytewise = collect([...stream].map((c) => c)).join('');
    assert.equal(bytewise.replace(/T:/g, ''), whole.replace(/\|/g, '').replace(/T:/g, ''));
  });

  it('treats a GS without "{" as text', () => {
    assert.deepEqual(collect(['x\x1dy']), ['T:x\x1dy']);
  });

  it('drops a frame that never closes and carries on', () => {
    assert.deepEqual(collect(['\x1d{2RES\x1d{QKGMODE}']), ['B:4:frame not closed', 'C:QKGMODE']);
    const long = '\x1d{' + 'A'.repeat(2000) + '}z\x1d{2RESET}';
    const out = collect([long]);
    assert.match(out[0], /^B:1025:frame longer/);
    assert.equal(out[out.length - 1], 'C:2RESET');
  });
});
