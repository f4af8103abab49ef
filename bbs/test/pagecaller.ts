// A caller of the page in one browser context, as the whole-visit tests drive it: what the door
// sent, the screen's texts, the boxes and the board.

import { Browser, BrowserContext, Page } from 'playwright-core';
import { clickScreen, openPage, pageValue, pageWait } from './browser.js';
import { Running } from './helpers.js';

export const WAIT = 30_000;
export type Cell = '.' | 'B' | 'W';

/** One caller in one browser context: what the door sent, and the screen's texts. */
export class PageCaller {
  constructor(readonly page: Page, readonly context: BrowserContext, readonly name: string) {}

  static async call(browser: Browser, r: Running, name: string, context?: BrowserContext): Promise<PageCaller> {
    const { page, context: ctx } = await openPage(browser, r.bbs.port, `?name=${encodeURIComponent(name)}`, context);
    const caller = new PageCaller(page, ctx, name);
    await caller.record();
    return caller;
  }

  /** Keeps every command text of this call in the page (the core's own log is bounded). */
  async record(): Promise<void> {
    await this.page.evaluate(() => {
      const q = (window as unknown as { qkterm: { commands?: string[]; terminal: { on(f: (e: { kind: string; text?: string }) => void): void } } }).qkterm;
      q.commands = [];
      q.terminal.on((e) => {
        if (e.kind === 'command' || e.kind === 'unknown') q.commands!.push(e.text!);
      });
    });
  }

  mark(): Promise<number> {
    return pageValue<number>(this.page, 'q.commands.length');
  }

  async waitCommand(text: string, from = 0, ms = WAIT): Promise<number> {
    await pageWait(this.page, `q.commands.indexOf(${JSON.stringify(text)}, ${from}) >= 0`, ms);
    return pageValue<number>(this.page, `q.commands.indexOf(${JSON.stringify(text)}, ${from})`);
  }

  /** List line n of the lobby as drawn. */
  line(n: number): Promise<string> {
    return pageValue<string>(this.page, `(q.terminal.scene.visibleTexts().find((t) => t.x === 256 && t.y === ${27 + 10 * (n - 1)}) || { text: '' }).text`);
  }

  async row(n: number, prefix: string, ms = WAIT): Promise<void> {
    await pageWait(this.page, `((q.terminal.scene.visibleTexts().find((t) => t.x === 256 && t.y === ${27 + 10 * (n - 1)}) || { text: '' }).text).startsWith(${JSON.stringify(prefix)})`, ms);
  }

  async passTitle(): Promise<void> {
    await this.waitCommand('*MAIN.FX1', 0, 90_000);
    await this.page.keyboard.press('Enter');
  }

  async inLobby(ms = WAIT): Promise<void> {
    await this.row(1, 'FLIPTON GAMES CURRENTLY BEING PLAYED', ms);
  }

  /** Waits for the message box whose first line is line1 and clicks its OK or CANCEL button. */
  async box(from: number, line1: string, answer: 'ok' | 'cancel' = 'ok'): Promise<void> {
    const at = await this.waitCommandPrefix(`2XTBP,190,189,12,0,${line1}`, from);
    await this.waitCommand('P1,22050', at);
    await clickScreen(this.page, 156, answer === 'ok' ? 240 : 275);
    await this.waitCommand('~UNPAUSEBAK', at);
  }

  async waitCommandPrefix(prefix: string, from: number, ms = WAIT): Promise<number> {
    const find = `q.commands.findIndex((c, i) => i >= ${from} && c.startsWith(${JSON.stringify(prefix)}))`;
    await pageWait(this.page, `${find} >= 0`, ms);
    return pageValue<number>(this.page, find);
  }

  board(): Promise<Cell[][]> {
    return pageValue<Cell[][]>(this.page, 'q.terminal.scene.board()');
  }

  /** The name of the side to move, as the game screen shows it. */
  toMove(): Promise<string> {
    return pageValue<string>(this.page, `((q.terminal.scene.visibleTexts().filter((t) => t.x === 44 && t.y === 239).pop()) || { text: '' }).text.trim()`);
  }

  windowText(): Promise<string> {
    return pageValue<string>(this.page, `q.terminal.scene.windows.map((w) => w.screen.text()).join('\\n')`);
  }

  async square(column: number, row: number): Promise<void> {
    await clickScreen(this.page, 249 + 46 * (column - 1) + 23, 16 + 46 * (row - 1) + 23);
  }
}

/** The squares where `me` may move on `board` (board[row][column], 0-based). */
export function legalMoves(board: Cell[][], me: Cell): [number, number][] {
  const them = me === 'B' ? 'W' : 'B';
  const out: [number, number][] = [];
  for (let j = 0; j < 8; j++)
    for (let i = 0; i < 8; i++) {
      if (board[j][i] !== '.') continue;
      let ok = false;
      for (const [di, dj] of [[1, 0], [-1, 0], [0, 1], [0, -1], [1, 1], [1, -1], [-1, 1], [-1, -1]]) {
        let x = i + di;
        let y = j + dj;
        let seen = 0;
        while (x >= 0 && x < 8 && y >= 0 && y < 8 && board[y][x] === them) {
          x += di;
          y += dj;
          seen++;
        }
        if (seen > 0 && x >= 0 && x < 8 && y >= 0 && y < 8 && board[y][x] === me) ok = true;
      }
      if (ok) out.push([i + 1, j + 1]);
    }
  return out;
}

export function count(board: Cell[][], c: Cell): number {
  return board.flat().filter((x) => x === c).length;
}

