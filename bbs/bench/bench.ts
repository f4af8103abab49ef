// Figures for the browser terminal behind the BBS (a benchmark, not a test):
//   - from the page's connection to the lobby's first frame, with an empty store and a full one
//     (the title waits for a key; the key is pressed at once and the wait is left out);
//   - ZMODEM reception in the browser beside the Node host, both through the BBS from sz (the
//     browser on a bare DevTools connection, as a caller's has none; under playwright's as well);
//   - from a click on a square to the other browser's redraw of it.
// Usage: node dist/bench/bench.js [MB] [reception]   (the door and the page as scripts/test builds
// them; "reception" runs the ZMODEM figure alone)

import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { createWebSocketStream } from 'ws';
import { Browser, Page } from 'playwright-core';
import { clickScreen, launch, openPage, pageValue, pageWait } from '../test/browser.js';
import { FIXTURE_DOOR, startBbs, TOP, WebCaller } from '../test/helpers.js';
import { BareChromium } from './devtools.js';

// eslint-disable-next-line @typescript-eslint/no-require-imports
const { Session, MemoryStore } = require(path.join(TOP, 'qkterm')) as {
  Session: new (line: unknown, options: { store: unknown }) => { terminal: { on(f: (e: { kind: string }) => void): void }; closed: Promise<void> };
  MemoryStore: new () => unknown;
};

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** Records in the page when the upload started and ended, and when each command came. */
async function watch(page: Page): Promise<void> {
  await page.evaluate(() => {
    const q = (window as unknown as { qkterm: Record<string, unknown> & { terminal: { on(f: (e: { kind: string; text?: string }) => void): void } } }).qkterm;
    const marks: Record<string, number> = {};
    const counts: Record<string, number> = {};
    q.times = marks;
    q.counts = counts;
    q.terminal.on((e) => {
      const key = e.kind === 'command' ? e.text! : e.kind;
      if (marks[key] === undefined) marks[key] = Date.now();
      counts[key] = (counts[key] ?? 0) + 1;
    });
  });
}

async function lobbyTimes(browser: Browser, port: number): Promise<string> {
  const { page, context } = await openPage(browser, port, '?name=Bench');
  const opened = Date.now();
  await watch(page);
  const title = await Promise.race([
    pageWait(page, `q.times['*MAIN.FX1'] !== undefined`, 120_000).then(() => true),
    pageWait(page, `q.state === 'closed'`, 120_000).then(() => false),
  ]);
  if (!title) {
    await context.close();
    return 'connection to lobby: n/a (the door does not reach the lobby yet)';
  }
  const empty = await reachLobby(page, opened);
  const rows: number[] = [];
  const parts: string[] = [];
  for (let i = 0; i < 3; i++) {
    await page.reload();
    const start = Date.now();
    await pageWait(page, 'typeof q === "object"');
    await watch(page);
    await pageWait(page, `q.times['*MAIN.FX1'] !== undefined`, 60_000);
    const t = await reachLobby(page, start);
    rows.push(t.door);
    parts.push(`${t.firstQuestion} ms to the door's first question, ${t.titleToLobby} ms from the title key to the lobby`);
  }
  await context.close();
  return [
    `connection to lobby, empty store: ${empty.door} ms of the door's work (${empty.upload} ms of it the upload)`,
    `connection to lobby, full store:  ${median(rows)} ms of the door's work (median of ${rows.length}; goal < 1000)`,
    `  of which, each visit: ${parts.join('; ')}`,
  ].join('\n');
}

/** Presses the title key at once; the door's work is the time outside the title wait. */
async function reachLobby(page: Page, start: number): Promise<{ door: number; upload: number; firstQuestion: number; titleToLobby: number }> {
  const title = await pageValue<number>(page, `q.times['*MAIN.FX1']`);
  const key = Date.now();
  await page.keyboard.press('Enter');
  await pageWait(page, `q.terminal.scene.visibleTexts().some((t) => t.x === 256 && t.y === 27 && t.text === 'FLIPTON GAMES CURRENTLY BEING PLAYED')`, 60_000);
  const lobby = Date.now();
  const m = await pageValue<Record<string, number>>(page, 'q.times');
  const upload = m.transferStarted && m.transferEnded ? m.transferEnded - m.transferStarted : 0;
  return { door: title - start + (lobby - key), upload, firstQuestion: m.query - start, titleToLobby: lobby - key };
}

/**
 * Run in the page before its own script: the upload's start and end as the terminal tells them,
 * noted from the terminal's first moment, and who holds the line.
 */
const UPLOAD_WATCH = `(() => {
  const look = () => {
    const q = window.qkterm;
    if (!q) return setTimeout(look, 0);
    q.times = {};
    q.terminal.on((e) => { if (q.times[e.kind] === undefined) q.times[e.kind] = Date.now(); });
  };
  look();
})()`;

const ROUNDS = 5;

/** A new window does work of its own for a moment (its browser pages); it is let finish before the call. */
const WINDOW_SETTLE_MS = 1000;

async function reception(browser: Browser, mb: number): Promise<string> {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'flipo-bench-'));
  const file = path.join(dir, 'BIG.BIN');
  const data = Buffer.alloc(mb << 20);
  for (let i = 0; i < data.length; i++) data[i] = (i * 2654435761) >>> 24;
  fs.writeFileSync(file, data);
  const r = await startBbs({ door: FIXTURE_DOOR, nodes: 8, env: { FIXTURE_UPLOAD: file } });
  const bare = await BareChromium.launch();
  try {
    const browserRates: number[] = [];
    const trackedRates: number[] = [];
    const nodeRates: number[] = [];
    const holders = new Set<string>();
    const rate = (m: Record<string, number>) => data.length / 1048576 / ((m.transferEnded - m.transferStarted) / 1000);
    for (let round = 0; round < ROUNDS; round++) {
      const page = await bare.open();
      await page.addScript(UPLOAD_WATCH);
      await new Promise((resolve) => setTimeout(resolve, WINDOW_SETTLE_MS));
      await page.navigate(`http://127.0.0.1:${r.bbs.port}/?name=B${round}`);
      await page.waitFor(`q.times.transferEnded !== undefined`, 300_000);
      browserRates.push(rate(await page.evaluate<Record<string, number>>('window.qkterm.times')));
      holders.add(await page.evaluate<string>('window.qkterm.line.holder'));
      await page.close();

      const context = await browser.newContext();
      const tracked = await context.newPage();
      await tracked.addInitScript(UPLOAD_WATCH);
      await tracked.waitForTimeout(WINDOW_SETTLE_MS);
      await tracked.goto(`http://127.0.0.1:${r.bbs.port}/?name=P${round}`);
      await pageWait(tracked, `typeof q === "object" && q.times?.transferEnded !== undefined`, 300_000);
      trackedRates.push(rate(await pageValue<Record<string, number>>(tracked, 'q.times')));
      await context.close();

      const caller = new WebCaller(r.bbs.port);
      await caller.opened;
      const session = new Session(createWebSocketStream(caller.ws), { store: new MemoryStore() });
      await caller.waitFor('Your name: ');
      let started = 0;
      const ended = new Promise<number>((resolve) =>
        session.terminal.on((e) => {
          if (e.kind === 'transferStarted') started = Date.now();
          if (e.kind === 'transferEnded') resolve(Date.now());
        }),
      );
      caller.send(`N${round}\r`);
      const end = await ended;
      nodeRates.push(data.length / 1048576 / ((end - started) / 1000));
      caller.ws.close();
    }
    const b = median(browserRates);
    const n = median(nodeRates);
    const t = median(trackedRates);
    return [
      `ZMODEM reception of ${mb} MB from sz through the BBS: browser ${b.toFixed(1)} MB/s, Node host ${n.toFixed(1)} MB/s (${((100 * b) / n).toFixed(0)}%; goal >= 80%)`,
      `  medians of ${ROUNDS}; the line held by the ${[...holders].join(' and ')}; runs, browser ${browserRates.map((x) => x.toFixed(1)).join(', ')}, Node host ${nodeRates.map((x) => x.toFixed(1)).join(', ')}`,
      `  the browser under playwright's DevTools tracking (every frame copied to it): ${t.toFixed(1)} MB/s (${((100 * t) / n).toFixed(0)}%)`,
    ].join('\n');
  } finally {
    await bare.close();
    await r.stop();
  }
}

async function clickToRedraw(browser: Browser, port: number): Promise<string> {
  const a = await openPage(browser, port, '?name=Clicker');
  const b = await openPage(browser, port, '?name=Watcher');
  try {
    for (const c of [a, b]) {
      await watch(c.page);
      await pageWait(c.page, `q.times['*MAIN.FX1'] !== undefined`, 120_000);
      await c.page.keyboard.press('Enter');
      await pageWait(c.page, `q.times['*MAIN1.FX1'] !== undefined`, 60_000);
    }
    // Clicker creates a room against a person, Watcher joins it, both open it.
    const count = (page: Page, text: string) => pageValue<number>(page, `q.counts[${JSON.stringify(text)}] ?? 0`);
    const box = async (page: Page, ok: boolean, opened: number, closed: number) => {
      await pageWait(page, `(q.counts['P1,22050'] ?? 0) > ${opened}`, 30_000);
      await clickScreen(page, 156, ok ? 240 : 275);
      await pageWait(page, `(q.counts['~UNPAUSEBAK'] ?? 0) > ${closed}`, 30_000);
    };
    let opened = await count(a.page, 'P1,22050');
    let closed = await count(a.page, '~UNPAUSEBAK');
    await a.page.keyboard.press('n');
    await box(a.page, true, opened, closed);
    await box(a.page, false, opened + 1, closed + 1);
    await pageWait(b.page, `q.terminal.scene.visibleTexts().some((t) => t.text.startsWith('ROOM 1 WAITING'))`, 30_000);
    opened = await count(b.page, 'P1,22050');
    closed = await count(b.page, '~UNPAUSEBAK');
    await b.page.keyboard.press('j');
    await box(b.page, true, opened, closed);
    for (const c of [a, b]) {
      await c.page.keyboard.press('p');
      await pageWait(c.page, `q.times['*MAIN2.FX1'] !== undefined`, 30_000);
    }
    await pageWait(a.page, `q.terminal.scene.board().flat().filter((c) => c !== '.').length === 4`, 30_000);
    await a.page.waitForTimeout(1000);
    const board = await pageValue<string[][]>(a.page, 'q.terminal.scene.board()');
    // the first of black's opening moves on this board
    const [col, row] = [[6, 4], [5, 3], [3, 5], [4, 6], [3, 4], [4, 3], [6, 5], [5, 6]].find(([c, r]) => board[r - 1][c - 1] === '.' && legalFor(board, c, r))!;
    await b.page.evaluate(([c, r]) => {
      const q = (window as unknown as { qkterm: { terminal: { scene: { board(): string[][] } }; seenAt?: number } }).qkterm;
      const look = () => {
        if (q.terminal.scene.board()[r - 1][c - 1] === 'B') q.seenAt = Date.now();
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }, [col, row]);
    const clicked = Date.now();
    await clickScreen(a.page, 249 + 46 * (col - 1) + 23, 16 + 46 * (row - 1) + 23);
    await pageWait(b.page, 'q.seenAt !== undefined', 30_000);
    const seen = await pageValue<number>(b.page, 'q.seenAt');
    return `click on a square to the other browser's redraw: ${seen - clicked} ms (the other node polls its events once a second)`;
  } catch (e) {
    return `click to the other browser's redraw: n/a (${(e as Error).message.split('\n')[0]})`;
  } finally {
    await a.context.close();
    await b.context.close();
  }
}

function legalFor(board: string[][], c: number, r: number): boolean {
  for (const [dc, dr] of [[1, 0], [-1, 0], [0, 1], [0, -1], [1, 1], [1, -1], [-1, 1], [-1, -1]]) {
    let x = c - 1 + dc;
    let y = r - 1 + dr;
    let n = 0;
    while (x >= 0 && x < 8 && y >= 0 && y < 8 && board[y][x] === 'W') {
      x += dc;
      y += dr;
      n++;
    }
    if (n > 0 && x >= 0 && x < 8 && y >= 0 && y < 8 && board[y][x] === 'B') return true;
  }
  return false;
}

async function main(): Promise<void> {
  const mb = Number(process.argv[2] ?? 8);
  const browser = await launch();
  try {
    if (process.argv[3] === 'reception') return console.log(await reception(browser, mb));
    const real = await startBbs({ nodes: 3 });
    try {
      const lobby = await lobbyTimes(browser, real.bbs.port);
      console.log(lobby);
      console.log(lobby.includes('n/a') ? "click to the other browser's redraw: n/a (no game screen yet)" : await clickToRedraw(browser, real.bbs.port));
    } finally {
      await real.stop();
    }
    console.log(await reception(browser, mb));
  } finally {
    await browser.close();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exit(1);
});
