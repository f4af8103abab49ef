// What a hostile door stream can make the terminal keep: every collection the
// commands grow stops at its bound, the oldest (or least used) going first with
// one problem told, and texts that cannot be on the page are not kept at all.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { MAX_BLOCK_ITEM_BYTES, MAX_BLOCK_PIXEL_BYTES, MAX_BLOCKS, MAX_INPUTS, MAX_MISSING_PICTURES, MAX_PAGE_ITEMS, MAX_WINDOWS, Terminal } from '../src/core/index.js';
import { frames, rig } from './helpers.js';
import { gameStore } from './look.js';

const problems = (r: ReturnType<typeof rig>) => r.events.flatMap((e) => (e.kind === 'problem' ? [e.message] : []));
const many = (n: number, make: (k: number) => string) => frames(...Array.from({ length: n }, (_, k) => make(k)));

describe('what the scene keeps', () => {
  const cases: { what: string; stream: Uint8Array; size: (t: Terminal) => number; bound: number; newest: (t: Terminal) => boolean; problem: RegExp }[] = [
    {
      what: 'saved blocks, by count',
      stream: many(MAX_BLOCKS + 100, (k) => `2SB,0,9,0,9,B${k}`),
      size: (t) => Math.max(t.scene.blocks.size, t.renderer.blocks.size),
      bound: MAX_BLOCKS,
      newest: (t) => t.scene.blocks.has(`B${MAX_BLOCKS + 99}`) && t.renderer.blocks.has(`B${MAX_BLOCKS + 99}`) && !t.renderer.blocks.has('B0') && !t.scene.blocks.has('B0'),
      problem: /more than 1024 saved blocks: block B0, used longest ago, is dropped/,
    },
    {
      what: 'saved blocks, by their pixels',
      stream: many(400, (k) => `2SB,0,639,0,479,B${k}`),
      size: (t) => t.renderer.blocks.usedBytes,
      bound: MAX_BLOCK_PIXEL_BYTES,
      newest: (t) => t.renderer.blocks.has('B399') && t.scene.blocks.size === t.renderer.blocks.size,
      problem: /saved blocks over 96 MB: block B0/,
    },
    {
      // The stream that grew the terminal to gigabytes: whole-screen blocks over a back page of texts.
      what: "saved blocks' copies of the back page's items",
      stream: Buffer.concat([many(2000, (k) => `2XTBP,${k % 640},${20 + Math.floor(k / 640) * 20},15,8,${'X'.repeat(40)}`), many(1000, (k) => `2SB,0,639,0,479,N${k}`)]),
      size: (t) => t.scene.blocks.usedBytes,
      bound: MAX_BLOCK_ITEM_BYTES,
      newest: (t) => t.scene.blocks.has('N999') && t.scene.blocks.get('N999')!.items.length === 2000,
      problem: /the saved blocks hold too many items/,
    },
    {
      what: 'texts at distinct places',
      stream: many(MAX_PAGE_ITEMS + 500, (k) => `2XT,${k % 640},${20 + Math.floor(k / 640)},15,8,T${k}`),
      size: (t) => t.scene.pages.VP.size,
      bound: MAX_PAGE_ITEMS,
      newest: (t) => t.scene.visibleTexts().at(-1)!.text === `T${MAX_PAGE_ITEMS + 499}` && t.scene.visibleTexts()[0].text === 'T500',
      problem: /page VP holds 4096 items/,
    },
    ...(
      [
        ['regions', (k: number) => `3MREGN,${k},0,10,0,10,1,a,`, (t: Terminal) => t.scene.regions],
        ['fields', (k: number) => `3MFLD,${k},0,10,0,10,1,1`, (t: Terminal) => t.scene.fields],
        ['key mappings', (k: number) => `4MKEY,1,${k + 1},0,0,x,`, (t: Terminal) => t.scene.keyMaps],
        ['push buttons', (k: number) => `5CPUSHB,${k},NONE,NONE,10,10,1,13,0,1,x,`, (t: Terminal) => t.scene.buttons],
      ] as const
    ).map(([what, make, map]) => ({
      what,
      stream: many(MAX_INPUTS + 10, make),
      size: (t: Terminal) => map(t).size,
      bound: MAX_INPUTS,
      newest: (t: Terminal) => [...map(t).keys()].at(-1) === (what === 'key mappings' ? MAX_INPUTS + 10 : MAX_INPUTS + 9),
      problem: new RegExp(`more than 1024 ${what}`),
    })),
    {
      what: 'windows',
      stream: many(MAX_WINDOWS + 8, (k) => `1OPEN,${k},1,10,1,5,13,15,N,N,Y,Y,Y,,,Flori.FNT`),
      size: (t) => t.scene.windows.length,
      bound: MAX_WINDOWS,
      newest: (t) => t.scene.windows.at(-1)!.numbers[0] === MAX_WINDOWS + 7 && t.scene.windows[0].numbers[0] === 8,
      problem: /more than 32 windows open: window 0/,
    },
    {
      what: 'missing-picture names',
      stream: many(MAX_MISSING_PICTURES + 50, (k) => `2bNONE${k}.PCX`),
      size: (t) => t.scene.missingPictures.size,
      bound: MAX_MISSING_PICTURES,
      newest: (t) => t.scene.missingPictures.has(`NONE${MAX_MISSING_PICTURES + 49}.PCX`),
      problem: /NONE0\.PCX is not in the resources/,
    },
  ];
  for (const c of cases) {
    it(`bounds the ${c.what}, keeps the newest, and tells it once`, () => {
      const r = rig({ store: gameStore() });
      r.terminal.receive(frames('QKGMODE', '2bMAIN.PCX'));
      r.terminal.receive(c.stream);
      assert.ok(c.size(r.terminal) <= c.bound, `${c.size(r.terminal)} kept, at most ${c.bound}`);
      assert.ok(c.newest(r.terminal), 'the newest kept');
      const told = problems(r);
      assert.ok(told.some((m) => c.problem.test(m)), JSON.stringify(told.slice(0, 5)));
      // One problem for a whole run of drops, not one for each.
      assert.ok(told.length < 20 || c.what === 'missing-picture names', `${told.length} problems`);
    });
  }

  it('drops the block used longest ago, on both sides, and keeps a block in use', () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(frames('QKGMODE', '2bMAIN.PCX', '2SB,0,9,0,9,KEEP'));
    r.terminal.receive(many(MAX_BLOCKS - 1, (k) => `2SB,0,9,0,9,B${k}`));
    r.terminal.receive(frames('2sPV,100,100,KEEP', '5CPUSHB,1,keep,keep,200,200,1,13,0,1,x,', '2SB,0,9,0,9,LAST'));
    const { scene, renderer } = r.terminal;
    assert.ok(scene.blocks.has('KEEP') && renderer.blocks.has('KEEP'), 'the block in use stays');
    assert.ok(!scene.blocks.has('B0') && !renderer.blocks.has('B0'), 'the one used longest ago goes from both');
    assert.deepEqual([...scene.blocks.keys()].sort(), [...renderer.blocks.keys()].sort());
    assert.ok(scene.buttonRect(scene.buttons.get(1)!), 'the button still has its picture');
  });

  it('refuses a text or a picture off the page, keeps none of it and draws none of it', () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(frames('QKGMODE', '2bMAIN.PCX', '2CPYBP2VP', '2CPYBP2WP', '2SB,0,9,0,9,B'));
    const before = { vp: Buffer.from(r.terminal.renderer.pages.VP), wp: Buffer.from(r.terminal.renderer.pages.WP) };
    r.terminal.receive(frames('2XT,123456789,40,15,8,FAR', '2XT,10,987654321,15,8,FAR', '2XT,-5,40,15,8,FAR', '2XTBP,640,40,15,8,FAR', '2XT,10,-1,15,8,FAR'));
    r.terminal.receive(frames('2sPV,123456789,60,B', '2sPV,100,-123456789,B', '2sPV,-700,100,B', '2sPV,100,999,B'));
    const { pages } = r.terminal.scene;
    assert.equal(pages.VP.size + pages.BP.size + pages.WP.size, 0);
    assert.equal(problems(r).filter((m) => /off the page/.test(m)).length, 9);
    assert.ok(before.vp.equals(Buffer.from(r.terminal.renderer.pages.VP)) && before.wp.equals(Buffer.from(r.terminal.renderer.pages.WP)));
  });
});
