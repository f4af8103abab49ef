// A whole visit by keyboard alone, as a person without a mouse plays it: no mouse event at all,
// from the name at the BBS's prompt through the upload and the title into the lobby, a room
// against the computer made and played to its end with the board cursor, back to the BBS and
// the end page. The page at 1280x800 and 1920x1080 fills the window.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Browser } from 'playwright-core';
import { DebugWindow, launch, openPage, pageValue, pageWait, shot } from './browser.js';
import { Running, startBbs } from './helpers.js';
import { legalMoves, PageCaller } from './pagecaller.js';

const NAME = 'Kim Keys';

/** Waits for the message box whose first line is line1 and answers it with a key. */
async function boxKey(c: PageCaller, from: number, line1: string, key: string): Promise<void> {
  const at = await c.waitCommandPrefix(`2XTBP,190,189,12,0,${line1}`, from);
  await c.waitCommand('P1,22050', at);
  await c.page.keyboard.press(key);
  await c.waitCommand('~UNPAUSEBAK', at);
}

/** How much of the window's limiting side the canvas covers. */
async function filled(c: PageCaller): Promise<number> {
  const box = (await c.page.locator('#screen').boundingBox())!;
  const view = c.page.viewportSize()!;
  const size = await c.page.evaluate(() => {
    const s = document.getElementById('screen') as HTMLCanvasElement;
    return [s.width, s.height];
  });
  // The limiting side is the one the screen's shape meets first.
  return view.width / size[0] < view.height / size[1] ? box.width / view.width : box.height / view.height;
}

describe('a visit by keyboard alone', { timeout: 600_000 }, () => {
  let browser: Browser;
  let r: Running;
  before(async () => {
    browser = await launch();
    r = await startBbs({ nodes: 1 });
  });
  after(async () => {
    await r?.stop();
    await browser?.close();
  });

  it('goes from the name to a game against the computer played to its end and back, with no mouse', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const { page, errors } = await openPage(browser, r.bbs.port, '', context);
      const c = new PageCaller(page, context, NAME);
      await c.record();
      // Every byte the text screen is given: the sender's attention string must not be among them.
      await page.evaluate(() => {
        const q = (window as unknown as DebugWindow).qkterm;
        const screen = q.terminal.screen;
        const write = screen.write.bind(screen);
        q.shown = [];
        screen.write = (b) => {
          for (let i = 0; i < b.length; i++) q.shown!.push(b[i]);
          write(b);
        };
      });
      let clicks = 0;
      await page.exposeFunction('countClick', () => clicks++);
      await page.evaluate(() => ['mousedown', 'click', 'pointerdown'].forEach((k) => document.addEventListener(k, () => (window as unknown as { countClick(): void }).countClick(), true)));

      await pageWait(page, `q.terminal.screen.text().includes('Your name:')`);
      await page.keyboard.type(NAME);
      await page.keyboard.press('Enter');
      await c.waitCommand('*MAIN.FX1', 0, 180_000);
      const shown = Buffer.from(await pageValue<number[]>(page, 'q.shown')).toString('latin1');
      assert.ok(!shown.includes('rz\r'), 'the attention string before the upload is not shown');
      await page.keyboard.press('Enter');
      await c.inLobby();

      assert.ok((await filled(c)) >= 0.85, `at 1280x800 the screen fills ${(await filled(c)).toFixed(2)} of the window`);
      await page.setViewportSize({ width: 1920, height: 1080 });
      await pageWait(page, `document.getElementById('screen').getBoundingClientRect().height > 900`);
      assert.ok((await filled(c)) >= 0.85, `at 1920x1080 the screen fills ${(await filled(c)).toFixed(2)} of the window`);
      await page.setViewportSize({ width: 1280, height: 800 });

      // A room against the computer, the caller black: Enter answers OK to both questions.
      let from = await c.mark();
      await page.keyboard.press('n');
      await boxKey(c, from, 'Do you wish to play BLACK?', 'Enter');
      await boxKey(c, from, 'Do you wish the computer', 'Enter');
      const find = `[3, 4, 5, 6, 7, 8, 9, 10, 11, 12].find((n) => ((q.terminal.scene.visibleTexts().find((t) => t.x === 256 && t.y === 27 + 10 * (n - 1)) || { text: '' }).text).includes(${JSON.stringify(`HOSTING: ${NAME} vs. COMPUTER`)}))`;
      await pageWait(page, `${find} !== undefined`);
      const row = await pageValue<number>(page, find);
      // The highlight goes down to the room with the arrow.
      for (let n = 3; n < row; n++) await page.keyboard.press('ArrowDown');
      await c.row(row, 'ROOM');
      await pageWait(page, `(q.terminal.scene.visibleTexts().filter((t) => t.x === 256 && t.y === ${27 + 10 * (row - 1)}).pop() || {}).colour === 9`);
      const at = await c.mark();
      await page.keyboard.press('p');
      await c.waitCommand('*MAIN2.FX1', at);

      const over = `q.commands.some((c, i) => i >= ${at} && c.startsWith('2XTBP,190,189,12,0,GAME OVER'))`;
      const mine = `((q.terminal.scene.visibleTexts().filter((t) => t.x === 44 && t.y === 239).pop()) || { text: '' }).text.trim() === ${JSON.stringify(NAME)}`;
      let hinted = false;
      for (let turn = 0; turn < 100; turn++) {
        await pageWait(page, `${mine} || ${over}`, 60_000);
        if (await pageValue<boolean>(page, over)) break;
        await page.waitForTimeout(300); // the rest of the redraw that told the turn
        const board = await c.board();
        const moves = legalMoves(board, 'B');
        if (!hinted && moves.length > 0) {
          // The page marks exactly the squares where the caller may move.
          await pageWait(page, `q.marks && q.marks.marks.moves.length > 0`);
          const marked = await pageValue<{ column: number; row: number }[]>(page, 'q.marks.marks.moves');
          assert.deepEqual(marked.map((s) => [s.column, s.row]).sort(), moves.map((m) => [...m]).sort());
          // and the overlay they are drawn on is on the page (it is taken off while it is clear).
          await pageWait(page, `!document.getElementById('marks').hidden`);
          await shot(page, 'keyboard-board-cursor');
          hinted = true;
        }
        const mark = await c.mark();
        if (moves.length === 0) await page.keyboard.press('s');
        else await cursorTo(c, moves[0][0], moves[0][1], turn % 2 ? ' ' : 'Enter');
        const refused = `q.commands.some((c, i) => i >= ${mark} && c.startsWith('2XTBP,190,189,12,0,NOT A VALID MOVE'))`;
        await pageWait(page, `q.terminal.scene.board().flat().join('') !== ${JSON.stringify(board.flat().join(''))} || !(${mine}) || ${over} || ${refused}`, 60_000);
        if (await pageValue<boolean>(page, refused)) await boxKey(c, mark, 'NOT A VALID MOVE', 'Enter');
      }
      assert.ok(hinted, 'the hints were seen');
      await c.waitCommandPrefix('2XTBP,190,189,12,0,GAME OVER', at, 60_000);
      await boxKey(c, at, 'GAME OVER', 'Enter');
      await c.waitCommand('*MAIN1.FX1', at);

      // "q" leaves the lobby and the door: the call is over, and the end page says so.
      const ended = r.nextCall();
      await page.keyboard.press('q');
      assert.equal((await ended).name, NAME);
      await pageWait(page, `q.state === 'closed'`);
      assert.equal(await page.locator('#end').isVisible(), true);
      assert.match(await page.locator('#message').innerText(), /The call is over/);
      assert.equal(await page.locator('#call-again').innerText(), 'Call again');
      await shot(page, 'keyboard-end-page');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'call-again', 'Enter calls again');
      assert.equal(clicks, 0, 'not one mouse event');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

/** Moves the board cursor to the square with the arrows and puts the disc there with Enter or Space. */
async function cursorTo(c: PageCaller, column: number, row: number, pick: string): Promise<void> {
  const at = await pageValue<{ column: number; row: number }>(c.page, '({ column: q.board.column, row: q.board.row })');
  const press = async (key: string, n: number) => {
    for (let k = 0; k < n; k++) await c.page.keyboard.press(key);
  };
  await press(column > at.column ? 'ArrowRight' : 'ArrowLeft', Math.abs(column - at.column));
  await press(row > at.row ? 'ArrowDown' : 'ArrowUp', Math.abs(row - at.row));
  await pageWait(c.page, `q.board.column === ${column} && q.board.row === ${row}`);
  await c.page.keyboard.press(pick);
}

