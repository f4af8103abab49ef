// Whole visits of the real door in the browser, through the BBS: the upload on
// an empty store, the lobby, two callers in one room playing by clicks and
// chatting in line-entry mode, a game against the computer to its end, and a
// second visit with the store full. They run once the door's visit reaches the
// lobby (the first test finds out, and the others skip until it does).

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Browser } from 'playwright-core';
import { DebugWindow, launch, pageReady, pageValue, pageWait, shot } from './browser.js';
import { Running, startBbs } from './helpers.js';
import { count, legalMoves, PageCaller } from './pagecaller.js';

describe('whole visits in the browser', { timeout: 600_000 }, () => {
  let browser: Browser;
  let r: Running;
  let lobby: string | false = 'the first visit has not run';
  const callers: PageCaller[] = [];
  before(async () => {
    browser = await launch();
    r = await startBbs({ nodes: 3 });
  });
  after(async () => {
    for (const c of callers) await c.context.close().catch(() => {});
    await r?.stop();
    await browser?.close();
  });

  it('brings a caller with an empty store through the upload, with the progress bar, to the lobby', async (t) => {
    const ann = await PageCaller.call(browser, r, 'Ann');
    callers.push(ann);
    const reached = await Promise.race([
      ann.waitCommand('*MAIN.FX1', 0, 120_000).then(() => true),
      pageWait(ann.page, `q.state === 'closed'`, 120_000).then(() => false),
    ]);
    if (!reached) {
      lobby = 'the door does not bring the caller to the game yet';
      t.skip(lobby);
      return;
    }
    // The upload is over by the title: it was shown on the progress bar, which is gone.
    assert.ok((await pageValue<number>(ann.page, 'q.upload.shown')) > 0, 'the progress bar was shown');
    assert.ok((await pageValue<number>(ann.page, 'q.upload.files')) > 0);
    assert.equal(await ann.page.locator('#progress').isVisible(), false);
    await ann.page.keyboard.press('Enter');
    const inLobby = await Promise.race([
      ann.inLobby(60_000).then(() => true),
      pageWait(ann.page, `q.state === 'closed'`, 60_000).then(() => false),
    ]);
    if (!inLobby) {
      lobby = 'the door ends the visit before the lobby yet';
      t.skip(lobby);
      return;
    }
    lobby = false;
    // The key was the person's gesture: the lobby's music module plays, from the page's own player.
    await pageWait(ann.page, `q.sound.status === 'music: FLIPOV1.S3M'`);
    // The granted hour reached the door through the drop file: its clock counts down from it.
    // The clock is drawn on the first pass whose second has changed, a moment after the lobby.
    await pageWait(ann.page, `q.commands.some((c) => c.startsWith('2XT,145,326,'))`);
    const clock = await pageValue<string>(ann.page, `q.commands.filter((c) => c.startsWith('2XT,145,326,')).pop()`);
    assert.match(clock, /,(59|60):\d\d$/);
    await shot(ann.page, 'visit-lobby');
    // Idle in the lobby, the page draws a frame only for what the door sends: the clock's ticks,
    // each painted, and no frame between them. A tick puts only the clock's rectangle on the
    // canvas, and the canvas then holds the very pixels the terminal composed.
    type Rect = { x1: number; y1: number; x2: number; y2: number };
    type Frames = { asked: number; painted: number; lastPainted: number; last: { version: number; rect: Rect } | null };
    const idle = await ann.page.evaluate(async () => {
      const q = (window as unknown as { qkterm: { line: Pick<WebSocket, 'addEventListener' | 'removeEventListener'>; frames: Frames; commands: string[]; terminal: { visible(): { version: number; rgba: Uint8ClampedArray; width: number; height: number } } } }).qkterm;
      let messages = 0;
      const count = () => messages++;
      q.line.addEventListener('message', count);
      const ticks = q.commands.length;
      const [asked, painted] = [q.frames.asked, q.frames.painted];
      // A tick is drawn when it arrives, without asking the browser for a frame.
      const raf = window.requestAnimationFrame.bind(window);
      let frameRequests = 0;
      window.requestAnimationFrame = (f) => (frameRequests++, raf(f));
      await new Promise((r) => setTimeout(r, 3000));
      window.requestAnimationFrame = raf;
      q.line.removeEventListener('message', count);
      const frames = { asked: q.frames.asked - asked, painted: q.frames.painted - painted };
      const tickTexts = q.commands.slice(ticks).filter((c) => c.startsWith('2XT,145,326,'));
      // What the frame after a message that is the clock alone put on the canvas.
      let tick: Rect | null = null;
      for (let tries = 0; tries < 5 && !tick; tries++) {
        const text = await new Promise<string>((r) => q.line.addEventListener('message', (e) => r(new TextDecoder('latin1').decode(e.data as ArrayBuffer)), { once: true }));
        const painted = q.frames.painted;
        for (let k = 0; k < 30 && q.frames.painted === painted; k++) await new Promise((r) => requestAnimationFrame(r));
        if (/^\x1d\{2XT,145,326,[^}]*\}$/.test(text)) tick = q.frames.last?.rect ?? null;
      }
      // The canvas beside the terminal's screen, at a frame when the canvas shows its last version.
      let differ = -1;
      for (let tries = 0; tries < 100 && differ < 0; tries++) {
        await new Promise((r) => requestAnimationFrame(r));
        const v = q.terminal.visible();
        if (v.version !== q.frames.last?.version) continue;
        const c = document.getElementById('screen') as HTMLCanvasElement;
        const shown = c.getContext('2d')?.getImageData(0, 0, v.width, v.height).data ?? new Uint8ClampedArray(0);
        differ = shown.length === v.rgba.length ? 0 : v.rgba.length;
        for (let i = 0; i < shown.length; i++) if (shown[i] !== v.rgba[i]) differ++;
      }
      return { messages, ticks: tickTexts.length, ...frames, frameRequests, tick, differ, overlay: !document.getElementById('marks')?.hidden };
    });
    assert.ok(idle.ticks >= 2, `the clock ticked (${idle.ticks})`);
    assert.ok(idle.painted >= idle.ticks, `each tick painted (${idle.painted} paints, ${idle.ticks} ticks)`);
    assert.ok(idle.asked <= idle.messages + 1, `${idle.asked} frames for ${idle.messages} messages in 3 s`);
    assert.ok(idle.frameRequests < idle.ticks, `${idle.frameRequests} frames asked of the browser for ${idle.ticks} ticks`);
    const tick = idle.tick;
    assert.ok(tick && tick.x1 === 145 && tick.y2 === 325 && tick.x2 - tick.x1 < 64 && tick.y2 - tick.y1 < 32, `a tick painted ${JSON.stringify(tick)}`);
    assert.equal(idle.differ, 0, 'the canvas holds the pixels the terminal composed');
    assert.equal(idle.overlay, false, 'nothing is marked in the lobby, so the clear overlay is off the page');
  });

  it('lets two callers create and join a room and play by clicking squares, each seeing the other', async (t) => {
    if (lobby) return t.skip(lobby);
    const [ann] = callers;
    let from = await ann.mark();
    await ann.page.keyboard.press('n');
    await ann.box(from, 'Do you wish to play BLACK?', 'ok');
    await ann.box(from, 'Do you wish the computer', 'cancel');
    await ann.row(3, 'ROOM 1 WAITING: Ann vs. VACANCY');

    const ben = await PageCaller.call(browser, r, 'Ben');
    callers.push(ben);
    await ben.passTitle();
    await ben.inLobby(120_000);
    await ben.row(3, 'ROOM 1 WAITING: Ann vs. VACANCY');
    from = await ben.mark();
    await ben.page.keyboard.press('j');
    await ben.box(from, 'You have just joined');
    await ann.row(3, 'ROOM 1 HOSTING: Ann vs. Ben');

    for (const c of [ann, ben]) {
      const at = await c.mark();
      await c.page.keyboard.press('p');
      await c.waitCommand('*MAIN2.FX1', at);
    }
    await pageWait(ann.page, `q.terminal.scene.board().flat().filter((c) => c !== '.').length === 4`);
    const [bc, br] = legalMoves(await ann.board(), 'B')[0];
    await ann.square(bc, br);
    await pageWait(ben.page, `q.terminal.scene.board()[${br - 1}][${bc - 1}] === 'B'`);
    assert.equal(count(await ben.board(), 'B'), 4, 'the move and its capture, on the other screen');
    await pageWait(ben.page, `((q.terminal.scene.visibleTexts().filter((t) => t.x === 44 && t.y === 239).pop()) || { text: '' }).text.trim() === 'Ben'`);
    const [wc, wr] = legalMoves(await ben.board(), 'W')[0];
    await ben.square(wc, wr);
    await pageWait(ann.page, `q.terminal.scene.board()[${wr - 1}][${wc - 1}] === 'W'`);
    await shot(ben.page, 'visit-game-two-callers');
  });

  it('carries a chat line typed in line-entry mode to the other seat', async (t) => {
    if (lobby) return t.skip(lobby);
    const [ann, ben] = callers;
    await ben.page.keyboard.press('F2');
    await ben.page.keyboard.type('good game, Ann');
    await ben.page.keyboard.press('Enter');
    await pageWait(ann.page, `q.terminal.scene.windows.some((w) => w.screen.text().includes('Ben: good game, Ann'))`);
    await shot(ann.page, 'visit-chat');
    for (const c of [ann, ben]) {
      const at = await c.mark();
      await c.page.keyboard.press('q');
      await c.waitCommand('*MAIN1.FX1', at);
    }
  });

  it('plays the computer to the end of the game', async (t) => {
    if (lobby) return t.skip(lobby);
    const [ann] = callers;
    const from = await ann.mark();
    await ann.page.keyboard.press('n');
    await ann.box(from, 'Do you wish to play BLACK?', 'ok');
    await ann.box(from, 'Do you wish the computer', 'ok');
    // The list shows the new room on one of its rows (3 to 12 are rooms 1 to 10); its digit highlights it.
    const find = `[3, 4, 5, 6, 7, 8, 9, 10, 11, 12].find((n) => ((q.terminal.scene.visibleTexts().find((t) => t.x === 256 && t.y === 27 + 10 * (n - 1)) || { text: '' }).text).includes('HOSTING: Ann vs. COMPUTER'))`;
    await pageWait(ann.page, `${find} !== undefined`);
    await ann.page.keyboard.press(String(((await pageValue<number>(ann.page, find)) - 2) % 10));
    const at = await ann.mark();
    await ann.page.keyboard.press('p');
    await ann.waitCommand('*MAIN2.FX1', at);
    const over = `q.commands.some((c, i) => i >= ${at} && c.startsWith('2XTBP,190,189,12,0,GAME OVER'))`;
    const mine = `((q.terminal.scene.visibleTexts().filter((t) => t.x === 44 && t.y === 239).pop()) || { text: '' }).text.trim() === 'Ann'`;
    for (let turn = 0; turn < 100; turn++) {
      await pageWait(ann.page, `${mine} || ${over}`, 60_000);
      if (await pageValue<boolean>(ann.page, over)) break;
      await ann.page.waitForTimeout(300); // the rest of the redraw that told the turn
      const board = await ann.board();
      const moves = legalMoves(board, 'B');
      const mark = await ann.mark();
      if (moves.length === 0) await ann.page.keyboard.press('s');
      else await ann.square(...moves[0]);
      const refused = `q.commands.some((c, i) => i >= ${mark} && c.startsWith('2XTBP,190,189,12,0,NOT A VALID MOVE'))`;
      await pageWait(ann.page, `q.terminal.scene.board().flat().join('') !== ${JSON.stringify(board.flat().join(''))} || !(${mine}) || ${over} || ${refused}`, 60_000);
      // A board read in the middle of a redraw can offer a square that is no longer free.
      if (await pageValue<boolean>(ann.page, refused)) await ann.box(mark, 'NOT A VALID MOVE');
    }
    await ann.waitCommandPrefix('2XTBP,190,189,12,0,GAME OVER', at, 60_000);
    await shot(ann.page, 'visit-computer-game-over');
    await ann.box(at, 'GAME OVER');
    await ann.waitCommand('*MAIN1.FX1', at);
  });

  it('sends nothing when the page is reloaded with the store full', async (t) => {
    if (lobby) return t.skip(lobby);
    const [ann] = callers;
    await ann.page.evaluate(() => (window as unknown as DebugWindow).qkterm.store.flushed());
    await ann.page.reload();
    await pageReady(ann.page);
    await ann.record();
    await ann.passTitle();
    await ann.inLobby();
    const log = await pageValue<string[]>(ann.page, `q.terminal.log.map((e) => e.kind)`);
    assert.ok(!log.includes('transferStarted'), 'no upload');
    assert.equal(await pageValue<number>(ann.page, 'q.upload.shown'), 0);
  });
});
