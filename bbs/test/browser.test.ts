// The terminal's page in Debian's chromium, through the BBS: to the real door,
// and to a stand-in door that shows exactly which bytes the page sent.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Browser, BrowserContext } from 'playwright-core';
import { clickScreen, DebugWindow, launch, litPixels, openPage, pageReady, pageValue, pageWait, shot } from './browser.js';
import { FIXTURE_DOOR, startBbs, until } from './helpers.js';

const GS = '\x1d';
const frame = (text: string) => `${GS}{${text}}`;

function inputFile(): string {
  return path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'flipo-input-')), 'input');
}

function readInput(file: string): number[] {
  return fs.existsSync(file) ? [...fs.readFileSync(file)] : [];
}

/** Bytes of every value, in no short pattern, as an upload's file. */
function upload(size: number): Buffer {
  const data = Buffer.alloc(size);
  for (let i = 0; i < size; i++) data[i] = (i * 2654435761) >>> 24;
  return data;
}

const checksum = (bytes: Uint8Array) => bytes.reduce((a, b) => (a * 31 + b) >>> 0, 0);

/** What the page's line worker may hand over before the page has taken it (qkterm/src/browser/linewire.ts). */
const LINE_BACKLOG = 1 << 20;

describe('the terminal in a browser', { timeout: 240_000 }, () => {
  let browser: Browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });

  it("calls the BBS, shows its text and takes the door's stream, and the node is free after", async () => {
    const r = await startBbs({ nodes: 1 });
    try {
      const { page, errors } = await openPage(browser, r.bbs.port);
      await pageWait(page, `q.terminal.screen.text().includes('Your name:')`);
      await page.keyboard.type('Quinx');
      await page.keyboard.press('Backspace');
      await page.keyboard.type('n');
      await shot(page, 'browser-name-prompt');
      assert.ok((await litPixels(page, 0, 0, 640, 48)) > 200, 'the prompt is drawn on the canvas');
      await page.keyboard.press('Enter');
      // The door takes the caller: it asks for the terminal (a door without its bring-up hands
      // the terminal back at once).
      await pageWait(page, `q.terminal.log.some((e) => e.text === 'dQKTERM' || e.text === '2GEXIT')`, 60_000);
      await shot(page, 'browser-door');
      const ended = r.nextCall();
      await page.close(); // the caller hangs up, if the door has not
      const record = await ended;
      assert.equal(record.name, 'Quinn');
      assert.equal(record.exit, '0');
      assert.deepEqual(errors, []);
      assert.deepEqual(r.bbs.busyNodes(), []);
    } finally {
      await r.stop();
    }
  });

  it('sends keys as a PC terminal does, extended keys only where the door maps them, and tells when the door ends', async () => {
    const input = inputFile();
    const r = await startBbs({ door: FIXTURE_DOOR, env: { FIXTURE_INPUT: input, FIXTURE_SEND: frame('4MKEY,300,72,0,0,H,'), FIXTURE_QUIT: 'x' } });
    try {
      const { page } = await openPage(browser, r.bbs.port, '?name=Kim');
      await pageWait(page, `q.terminal.scene.keyMaps.size > 0`);
      for (const key of ['a', 'Z', '7', 'Enter', 'Escape', 'Backspace', 'ArrowUp', 'ArrowDown', 'Control+c', 'Shift', 'F2', 'Escape']) await page.keyboard.press(key);
      // ArrowDown has no mapping: nothing. F2 opens line entry, whose Escape closes it unsent.
      await until(() => readInput(input).length >= 8, 'the keys at the door');
      await page.keyboard.press('x');
      await until(() => readInput(input).length >= 9, 'the last key');
      assert.deepEqual(Buffer.from(readInput(input)).toString('latin1'), 'aZ7\r\x1b\bH\x03x');
      // x ends this door: the page says the call is over, not that the line dropped.
      await pageWait(page, `q.state === 'closed'`);
      assert.match(await page.locator('#message').innerText(), /The call is over: the door has ended the call\./);
      await shot(page, 'browser-call-over');
    } finally {
      await r.stop();
    }
  });

  it('turns clicks into region keys and board squares, wherever the canvas is scaled', async () => {
    const input = inputFile();
    const screen = [
      frame('QKGMODE'),
      frame('QKGMODE'),
      frame('2XT,40,108,15,8,ROOM 1'),
      frame('3MREGN,21,40,96,100,108,1,R1,'),
      frame('2sD,300,152,BCHIP'),
      frame('2CUTWP2VP,254,614,17,378,254,378'),
    ].join('');
    const r = await startBbs({ door: FIXTURE_DOOR, env: { FIXTURE_INPUT: input, FIXTURE_SEND: screen } });
    try {
      const { page } = await openPage(browser, r.bbs.port, '?name=Kim');
      await pageWait(page, `q.terminal.scene.graphics && q.terminal.scene.board()[2][1] === 'B'`);
      await page.setViewportSize({ width: 1000, height: 700 }); // not a whole multiple: the canvas shrinks
      await clickScreen(page, 50, 104);
      await clickScreen(page, 249 + 46 * 2 + 23, 16 + 46 * 3 + 23); // the middle of column 3, row 4
      await clickScreen(page, 5, 5); // nothing there
      await until(() => readInput(input).length >= 7, 'the clicks at the door');
      assert.deepEqual(readInput(input), [0x52, 0x31, 212, 0x33, 0x2c, 0x34, 255]);
      await shot(page, 'browser-clicks');
    } finally {
      await r.stop();
    }
  });

  it('tells an onlooker he is watching, says when Caps Lock is on, and marks nothing for a seat not his', async () => {
    const board = (black: string, white: string) =>
      [frame('QKGMODE'), frame('QKGMODE'), frame('2sD,392,198,BCHIP'), frame('2sD,438,198,WCHIP'), frame('2sD,392,244,WCHIP'), frame('2sD,438,244,BCHIP'), frame('2CUTWP2VP,254,614,17,378,254,378'),
        frame(`2XT,44,239,15,1,${black}`), frame(`2XT,44,273,15,4,${black}`), frame(`2XT,44,308,15,4,${white}`)].join('');
    const r = await startBbs({ door: FIXTURE_DOOR, env: { FIXTURE_SEND: board('ANN', 'BOB') } });
    try {
      const { page, errors } = await openPage(browser, r.bbs.port, '?name=Vic');
      await pageWait(page, `q.terminal.scene.board()[3][3] === 'B'`);
      await pageWait(page, `!document.getElementById('watching').hidden`);
      assert.equal(await page.locator('#watching').innerText(), 'WATCHING');
      assert.deepEqual(await pageValue(page, 'q.marks.marks.moves'), [], 'no hints for a seat that is not his');
      assert.equal(await page.locator('#caps').isVisible(), false);
      // Headless chromium keeps no Caps Lock state of its own: the key event says it is on.
      const press = (key: string, caps: boolean) =>
        page.evaluate(([k, c]) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k as string, modifierCapsLock: c as boolean })), [key, caps]);
      await press('X', true);
      await pageWait(page, `!document.getElementById('caps').hidden`);
      assert.match(await page.locator('#caps').innerText(), /Caps Lock is on/);
      await press('x', false);
      await pageWait(page, `document.getElementById('caps').hidden`);
      assert.deepEqual(errors, []);
    } finally {
      await r.stop();
    }
  });

  it('sends a typed line in line-entry mode, opened and closed by F2 and shown on screen', async () => {
    const input = inputFile();
    const r = await startBbs({ door: FIXTURE_DOOR, env: { FIXTURE_INPUT: input } });
    try {
      const { page } = await openPage(browser, r.bbs.port, '?name=Lee');
      await pageWait(page, `q.terminal.screen.text().includes('door node=1')`);
      await page.keyboard.press('F2');
      assert.equal(await page.locator('#line-entry').isVisible(), true);
      assert.match(await page.locator('#status').innerText(), /typing a line/);
      await page.keyboard.type('hello, Bob}');
      await shot(page, 'browser-line-entry');
      await page.keyboard.press('Enter');
      assert.equal(await page.locator('#line-entry').isVisible(), false);
      await page.locator('#line-button').click();
      await page.keyboard.type('not sent');
      await page.keyboard.press('F2');
      await page.keyboard.press('q');
      await until(() => readInput(input).length >= 14, 'the line at the door');
      assert.deepEqual(Buffer.from(readInput(input)).toString('latin1'), '\xd3hello, Bob}\xffq');
    } finally {
      await r.stop();
    }
  });

  it('ends a call on an end page whose Call again calls again, the name of the last call typed in', async () => {
    const r = await startBbs({ door: FIXTURE_DOOR, env: { FIXTURE_QUIT: 'q' } });
    try {
      const { page, errors } = await openPage(browser, r.bbs.port);
      await pageWait(page, `q.terminal.screen.text().includes('Your name:')`);
      await page.keyboard.type('Lou');
      await page.keyboard.press('Enter');
      await pageWait(page, `q.terminal.screen.text().includes('door node=1')`);
      await page.keyboard.press('q');
      await pageWait(page, `q.state === 'closed'`);
      assert.equal(await page.locator('#end').isVisible(), true);
      assert.match(await page.locator('#message').innerText(), /^The call is over: the door has ended the call\.$/);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'call-again');
      await Promise.all([page.waitForEvent('load'), page.keyboard.press('Enter')]);
      await pageReady(page);
      await pageWait(page, `q.terminal.screen.text().includes('Your name: Lou')`);
      assert.equal(await page.locator('#end').isVisible(), false);
      await page.keyboard.press('Enter');
      await pageWait(page, `q.terminal.screen.text().includes('name="Lou"')`);
      assert.deepEqual(errors, []);
    } finally {
      await r.stop();
    }
  });

  it('shows an upload on the progress bar and keeps its files in IndexedDB across a reload', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'flipo-upload-'));
    const big = path.join(dir, 'FLIPOv1.S3M');
    fs.writeFileSync(big, Buffer.from(Array.from({ length: 3 << 20 }, (_, i) => (i * 7919) % 251)));
    fs.writeFileSync(path.join(dir, 'MAIN.PCX'), 'a picture');
    execFileSync('touch', ['-d', '2024-05-06 07:08:10', big, path.join(dir, 'MAIN.PCX')]);
    execFileSync('zip', ['-q', '-X', 'res.zip', 'MAIN.PCX'], { cwd: dir });
    const r = await startBbs({ door: FIXTURE_DOOR, env: { FIXTURE_UPLOAD: `${big},${path.join(dir, 'res.zip')}` } });
    try {
      const { page } = await openPage(browser, r.bbs.port, '?name=Uma');
      await pageWait(page, `q.upload.shown > 0`);
      if (await page.locator('#progress').isVisible()) await shot(page, 'browser-upload-progress');
      await pageWait(page, `q.terminal.screen.text().includes('upload ended 0')`, 60_000);
      assert.equal(await page.locator('#progress').isVisible(), false, 'the bar goes when the upload ends');
      assert.ok((await pageValue<number>(page, 'q.upload.shown')) > 0, 'the bar was drawn');
      assert.equal(await pageValue<number>(page, 'q.upload.files'), 2, 'the module and the archive entry');
      await page.evaluate(() => (window as unknown as DebugWindow).qkterm.store.flushed());
      await page.reload();
      await pageReady(page);
      const kept = await pageValue<string[]>(page, `['FLIPOV1.S3M', 'main.pcx', 'res.zip'].map((n) => q.signature(n))`);
      assert.deepEqual(kept, ['3145728,2024,5,6,7,8,10', '9,2024,5,6,7,8,10', 'NO']);
    } finally {
      await r.stop();
    }
  });

  it('holds its line in a worker, and a page too busy to take the stream holds the door back instead of piling it up', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'flipo-busy-'));
    const file = path.join(dir, 'BIG.BIN');
    fs.writeFileSync(file, upload(24 << 20));
    const r = await startBbs({ door: FIXTURE_DOOR, env: { FIXTURE_UPLOAD: file } });
    const context = await browser.newContext();
    // The page's thread is kept busy for 1.5 s at the upload's first progress, in the terminal's
    // own listener; what the worker handed over meanwhile is read at its end.
    await context.addInitScript(() => {
      const look = () => {
        const q = (window as unknown as { qkterm?: { terminal: { on(f: (e: { kind: string }) => void): void }; line: { backlog: number }; busy?: number } }).qkterm;
        if (!q) return void setTimeout(look, 0);
        q.terminal.on((e) => {
          if (e.kind !== 'transferProgress' || q.busy !== undefined) return;
          const until = performance.now() + 1500;
          while (performance.now() < until);
          q.busy = q.line.backlog;
        });
      };
      look();
    });
    try {
      const { page } = await openPage(browser, r.bbs.port, '?name=Bea', context);
      assert.equal(await pageValue<string>(page, 'q.line.holder'), 'worker');
      await pageWait(page, `q.terminal.screen.text().includes('upload ended 0')`, 120_000);
      const backlog = await pageValue<number>(page, 'q.busy');
      // The bound, and one message of the BBS's that arrived as the worker reached it.
      assert.ok(backlog <= LINE_BACKLOG + 512 * 1024, `the worker handed over ${backlog} bytes the page had not taken`);
      assert.equal(await pageValue<string>(page, `q.signature('BIG.BIN').split(',')[0]`), String(24 << 20));
      assert.equal(await pageValue<number>(page, `q.store.read('BIG.BIN').reduce((a, b) => (a * 31 + b) >>> 0, 0)`), checksum(fs.readFileSync(file)));
    } finally {
      await context.close();
      await r.stop();
    }
  });

  it('holds its line itself where the page cannot have a worker hold it, and an upload arrives all the same', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'flipo-noworker-'));
    const file = path.join(dir, 'MID.BIN');
    fs.writeFileSync(file, upload(2 << 20));
    const r = await startBbs({ door: FIXTURE_DOOR, env: { FIXTURE_UPLOAD: file } });
    const cases: [string, (context: BrowserContext) => Promise<unknown>][] = [
      // a page served without the isolation headers has no memory to share with a worker
      ['not isolated', (context) => context.addInitScript(() => Object.defineProperty(globalThis, 'crossOriginIsolated', { value: false }))],
      // the worker's script cannot be had
      ['without the worker', (context) => context.route('**/line.js', (route) => route.fulfill({ status: 404, body: 'not found' }))],
    ];
    try {
      for (const [what, prepare] of cases) {
        const context = await browser.newContext();
        await prepare(context);
        try {
          const { page, errors } = await openPage(browser, r.bbs.port, `?name=${what.length}`, context);
          await pageWait(page, `q.terminal.screen.text().includes('upload ended 0')`, 60_000);
          assert.equal(await pageValue<string>(page, 'q.line.holder'), 'page', what);
          assert.equal(await pageValue<string>(page, `q.signature('MID.BIN').split(',')[0]`), String(2 << 20), what);
          assert.deepEqual(errors.filter((e) => !e.includes('404')), [], what);
        } finally {
          await context.close();
        }
      }
    } finally {
      await r.stop();
    }
  });

  it('shows text that ended as the possible start of an upload once the line is quiet', async () => {
    // "*" may begin a ZMODEM header and is held back; nothing follows it, so the quiet time shows it.
    const r = await startBbs({ door: FIXTURE_DOOR, env: { FIXTURE_SEND: 'one star: *' } });
    try {
      const { page } = await openPage(browser, r.bbs.port, '?name=Sue');
      await pageWait(page, `q.terminal.screen.text().includes('one star: *')`);
      assert.equal(await pageValue<boolean>(page, 'q.terminal.holding'), false);
    } finally {
      await r.stop();
    }
  });

  it('answers with the sound switch, and says so when the line drops', async () => {
    const input = inputFile();
    const r = await startBbs({ door: FIXTURE_DOOR, env: { FIXTURE_INPUT: input, FIXTURE_SEND: frame('dSOUNDON') } });
    const context = await browser.newContext();
    await context.addInitScript(() => localStorage.setItem('qkterm.sound', 'off'));
    try {
      const { page } = await openPage(browser, r.bbs.port, '?name=Sam', context);
      await until(() => readInput(input).length >= 3, 'the answer');
      assert.deepEqual(Buffer.from(readInput(input)).toString('latin1'), 'NO\xff');
      assert.equal(await page.locator('#sound').innerText(), 'Sound: off');
      await page.locator('#sound').click();
      assert.equal(await page.locator('#sound').innerText(), 'Sound: on');
      assert.equal(await pageValue<boolean>(page, 'q.terminal.soundOn'), true);
      await r.stop();
      await pageWait(page, `q.state === 'closed'`);
      assert.match(await page.locator('#message').innerText(), /The line has dropped: the BBS is shutting down\./);
      await shot(page, 'browser-line-dropped');
    } finally {
      await context.close();
      await r.stop();
    }
  });
});
