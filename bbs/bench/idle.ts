// The page idle in the lobby (a benchmark, not a test): its renderer process's CPU over a window
// in Debian's chromium, from chromium's own process figures, beside the goal and beside the same
// page with an empty requestAnimationFrame loop added (what a page that draws every frame costs
// at the least) and beside a bare page that only puts a clock on a canvas each second (what a
// frame a second costs at the least). With the sound off (the lobby's music is the player's work,
// not the page's) and on.
// Usage: node dist/bench/idle.js [seconds]   (the door and the page as scripts/test builds them)

import { Browser, CDPSession, Page } from 'playwright-core';
import { launch, openPage, pageWait } from '../test/browser.js';
import { startBbs } from '../test/helpers.js';

const GOAL = 0.5;

/** Each renderer process's CPU seconds so far, by its process id. */
async function rendererSeconds(cdp: CDPSession): Promise<Map<number, number>> {
  const { processInfo } = (await cdp.send('SystemInfo.getProcessInfo')) as { processInfo: { type: string; id: number; cpuTime: number }[] };
  return new Map(processInfo.filter((p) => p.type === 'renderer').map((p) => [p.id, p.cpuTime]));
}

/**
 * The page's own renderer process: the one that spends the half second the page is kept busy.
 * The others are the browser's own (its top-level interface, the first blank page).
 */
async function pageRenderer(cdp: CDPSession, page: Page): Promise<number> {
  const before = await rendererSeconds(cdp);
  await page.evaluate(() => {
    const until = performance.now() + 500;
    while (performance.now() < until);
  });
  const after = await rendererSeconds(cdp);
  let best = -1;
  let most = -1;
  for (const [id, s] of after) {
    const spent = s - (before.get(id) ?? 0);
    if (spent > most) [best, most] = [id, spent];
  }
  return best;
}

interface Figures {
  /** the page's renderer, % of one core */
  cpu: number;
  /** every renderer process of the browser, % of one core */
  all: number;
  frames: number;
}

async function window(cdp: CDPSession, page: Page, seconds: number): Promise<Figures> {
  const renderer = await pageRenderer(cdp, page);
  await new Promise((r) => setTimeout(r, 1000));
  const frames0 = await page.evaluate(() => (window as unknown as { qkterm: { frames: { asked: number } } }).qkterm.frames.asked);
  const before = await rendererSeconds(cdp);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const after = await rendererSeconds(cdp);
  const frames = (await page.evaluate(() => (window as unknown as { qkterm: { frames: { asked: number } } }).qkterm.frames.asked)) - frames0;
  const spent = (id: number) => (after.get(id) ?? 0) - (before.get(id) ?? 0);
  const all = [...after.keys()].reduce((sum, id) => sum + spent(id), 0);
  return { cpu: (100 * spent(renderer)) / seconds, all: (100 * all) / seconds, frames };
}

/**
 * The least a page that shows a clock can cost: nothing but a 640x480 canvas, scaled as the
 * lobby's is, whose clock-sized rectangle is put on it once a second from a timer.
 */
const BARE_CLOCK = `<!doctype html><body style="margin:0;background:#111">
<canvas id="c" width="640" height="480" style="width:1024px;height:768px;display:block"></canvas>
<script>
const ctx = document.getElementById('c').getContext('2d', { alpha: false });
const rgba = new Uint8ClampedArray(640 * 480 * 4).fill(255);
const image = new ImageData(rgba, 640, 480);
const frames = { asked: 0 };
window.qkterm = { frames };
ctx.putImageData(image, 0, 0);
setInterval(() => {
  for (let y = 300; y < 326; y++) for (let x = 145; x < 185; x++) rgba[(y * 640 + x) * 4] ^= 255;
  requestAnimationFrame(() => {
    frames.asked++;
    ctx.putImageData(image, 0, 0, 145, 300, 40, 26);
  });
}, 1000);
</script>`;

/** Past the title (the key is pressed at once) to the lobby. */
async function toLobby(page: Page): Promise<void> {
  await pageWait(page, `q.terminal.log.some((e) => e.text === '*MAIN.FX1')`, 120_000);
  await page.keyboard.press('Enter');
  await pageWait(page, `q.terminal.scene.visibleTexts().some((t) => t.x === 256 && t.y === 27 && t.text === 'FLIPTON GAMES CURRENTLY BEING PLAYED')`, 60_000);
}

async function main(): Promise<void> {
  const seconds = Number(process.argv[2] ?? 30);
  const browser: Browser = await launch();
  const r = await startBbs({ nodes: 1 });
  try {
    const { page } = await openPage(browser, r.bbs.port, '?name=Idler');
    await toLobby(page);
    const cdp = await browser.newBrowserCDPSession();
    const line = (what: string, w: Figures, goal = '') =>
      console.log(`${what.padEnd(58)} ${w.cpu.toFixed(2).padStart(6)}% of one core (${w.all.toFixed(2).padStart(5)}% all renderers), ${String(w.frames).padStart(5)} frames drawn${goal}`);
    console.log(`the page idle in the lobby, its renderer process's CPU over ${seconds} s (beside it every renderer process of the browser's):`);
    await page.click('#sound');
    await page.waitForTimeout(2000);
    line('sound off', await window(cdp, page, seconds), ` (goal <= ${GOAL}%)`);
    await page.evaluate(() => {
      const loop = () => requestAnimationFrame(loop);
      loop();
    });
    const peer = await window(cdp, page, seconds);
    line('sound off, with an empty requestAnimationFrame loop added', { ...peer, frames: Math.round(60 * seconds) }, ' (frames: about 60 a second)');
    await page.reload(); // the loop goes
    await pageWait(page, 'typeof q === "object"');
    await toLobby(page);
    const bare = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    await bare.setContent(BARE_CLOCK);
    await bare.waitForTimeout(2000);
    line('a bare page: a canvas whose clock is put on it each second', await window(cdp, bare, seconds));
    await bare.context().close();
    await page.click('#sound'); // on again: the switch is kept from one visit to the next
    await page.reload();
    await pageWait(page, 'typeof q === "object"');
    await toLobby(page);
    await page.waitForTimeout(2000);
    line('sound on (the lobby music playing), the page called again', await window(cdp, page, seconds));
  } finally {
    await r.stop();
    await browser.close();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exit(1);
});
