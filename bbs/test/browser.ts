// Debian's chromium, headless, driven by playwright-core, for the page's tests,
// with the page's own script policy in force.

import * as fs from 'node:fs';
import * as path from 'node:path';
import { Browser, BrowserContext, chromium, Page } from 'playwright-core';
import { OUTPUT } from './helpers.js';

export const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';

export function launch(): Promise<Browser> {
  // --no-sandbox: the tests may run as root, where chromium's sandbox refuses to start.
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'] });
}

export interface Caller {
  context: BrowserContext;
  page: Page;
  errors: string[];
}

export async function openPage(browser: Browser, port: number, query = '', context?: BrowserContext): Promise<Caller> {
  const ctx = context ?? (await browser.newContext({ viewport: { width: 1280, height: 800 } }));
  const page = await ctx.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.goto(`http://127.0.0.1:${port}/${query}`);
  await pageWait(page, 'typeof q === "object"');
  return { context: ctx, page, errors };
}

/**
 * Waits for a condition inside the page (fn gets the page's qkterm object). It polls from
 * outside, so the page's own script policy stays in force.
 */
export async function pageWait(page: Page, fn: string, ms = 20_000): Promise<void> {
  const until = Date.now() + ms;
  for (;;) {
    if (await pageValue<boolean>(page, `!!(${fn})`)) return;
    if (Date.now() > until) throw new Error(`timed out after ${ms} ms waiting in the page for ${fn}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function pageValue<T>(page: Page, fn: string): Promise<T> {
  return page.evaluate(`(() => { const q = window.qkterm; return ${fn}; })()`) as Promise<T>;
}

/** Waits for the page's terminal after a load or reload. */
export function pageReady(page: Page): Promise<void> {
  return pageWait(page, 'typeof q === "object"');
}

/** Keeps a screenshot of the page as test output. */
export async function shot(page: Page, name: string): Promise<string> {
  fs.mkdirSync(OUTPUT, { recursive: true });
  const file = path.join(OUTPUT, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

/** How many canvas pixels in the rectangle are not black. */
export function litPixels(page: Page, x: number, y: number, w: number, h: number): Promise<number> {
  return page.evaluate(
    ([x, y, w, h]) => {
      const c = document.getElementById('screen') as HTMLCanvasElement;
      const d = c.getContext('2d')!.getImageData(x, y, w, h).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 60) n++;
      return n;
    },
    [x, y, w, h],
  );
}

/** Clicks the canvas at a point of the terminal's own screen, wherever the page has scaled it. */
export async function clickScreen(page: Page, x: number, y: number): Promise<void> {
  const box = await page.locator('#screen').boundingBox();
  const size = await page.evaluate(() => {
    const c = document.getElementById('screen') as HTMLCanvasElement;
    return [c.width, c.height];
  });
  if (!box) throw new Error('no canvas');
  await page.mouse.click(box.x + ((x + 0.5) * box.width) / size[0], box.y + ((y + 0.5) * box.height) / size[1]);
}
