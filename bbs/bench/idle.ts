// The page idle in the lobby (a benchmark, not a test): the renderer process's CPU over a window
// in Debian's chromium, from chromium's own process figures, beside the goal and beside the same
// page with an empty requestAnimationFrame loop added (what a page that draws every frame costs
// at the least). With the sound off (the lobby's music is the player's work, not the page's) and
// on.
// Usage: node dist/bench/idle.js [seconds]   (the door and the page as scripts/test builds them)

import { Browser, CDPSession, Page } from 'playwright-core';
import { launch, openPage, pageWait } from '../test/browser.js';
import { startBbs } from '../test/helpers.js';

const GOAL = 0.5;

async function rendererSeconds(cdp: CDPSession): Promise<number> {
  const { processInfo } = (await cdp.send('SystemInfo.getProcessInfo')) as { processInfo: { type: string; cpuTime: number }[] };
  return processInfo.filter((p) => p.type === 'renderer').reduce((sum, p) => sum + p.cpuTime, 0);
}

async function window(cdp: CDPSession, page: Page, seconds: number): Promise<{ cpu: number; frames: number }> {
  const frames0 = await page.evaluate(() => (window as unknown as { qkterm: { frames: { asked: number } } }).qkterm.frames.asked);
  const before = await rendererSeconds(cdp);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const after = await rendererSeconds(cdp);
  const frames = (await page.evaluate(() => (window as unknown as { qkterm: { frames: { asked: number } } }).qkterm.frames.asked)) - frames0;
  return { cpu: (100 * (after - before)) / seconds, frames };
}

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
    const line = (what: string, w: { cpu: number; frames: number }, goal = '') =>
      console.log(`${what.padEnd(58)} ${w.cpu.toFixed(2).padStart(6)}% of one core, ${String(w.frames).padStart(5)} frames drawn${goal}`);
    console.log(`the page idle in the lobby, renderer process CPU over ${seconds} s:`);
    await page.click('#sound');
    await page.waitForTimeout(2000);
    line('sound off', await window(cdp, page, seconds), ` (goal <= ${GOAL}%)`);
    await page.evaluate(() => {
      const loop = () => requestAnimationFrame(loop);
      loop();
    });
    const peer = await window(cdp, page, seconds);
    line('sound off, with an empty requestAnimationFrame loop added', { cpu: peer.cpu, frames: Math.round((60 * seconds)) }, ' (frames: about 60 a second)');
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
