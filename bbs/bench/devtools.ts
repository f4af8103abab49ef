// Debian's chromium on a bare DevTools connection: pages opened, scripts run in them, and
// nothing else. Playwright's page tracking turns on DevTools' network domain, and with it every
// WebSocket frame a page receives is copied, base64-encoded, to the DevTools client: that alone
// holds a page to about 160 MB/s, where chromium by itself takes 400-600 MB/s. A caller's browser
// has no DevTools attached, so the reception figure is taken on this connection instead.

import { ChildProcess, spawn } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { WebSocket } from 'ws';
import { CHROMIUM } from '../test/browser.js';

interface Reply {
  id?: number;
  result?: unknown;
  error?: { message: string };
}

export class BareChromium {
  private next = 0;
  private readonly waiting = new Map<number, (r: Reply) => void>();

  private constructor(
    private readonly child: ChildProcess,
    private readonly ws: WebSocket,
    private readonly profile: string,
  ) {
    ws.on('message', (m: Buffer) => {
      const r = JSON.parse(m.toString('utf8')) as Reply;
      if (r.id !== undefined) this.waiting.get(r.id)?.(r);
    });
  }

  static async launch(): Promise<BareChromium> {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'flipo-chromium-'));
    // Port 0: chromium takes a free loopback port and writes it into the profile's folder.
    const child = spawn(CHROMIUM, ['--headless', '--no-sandbox', '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0', `--user-data-dir=${profile}`, 'about:blank'], { stdio: 'ignore' });
    const portFile = path.join(profile, 'DevToolsActivePort');
    const until = Date.now() + 30_000;
    while (!fs.existsSync(portFile) || fs.readFileSync(portFile, 'utf8').split('\n').length < 2) {
      if (Date.now() > until || child.exitCode !== null) throw new Error('chromium did not open its DevTools port');
      await new Promise((r) => setTimeout(r, 50));
    }
    const [port, where] = fs.readFileSync(portFile, 'utf8').split('\n');
    const ws = new WebSocket(`ws://127.0.0.1:${port}${where}`, { maxPayload: 256 << 20 });
    await new Promise<void>((resolve, reject) => {
      ws.once('open', () => resolve());
      ws.once('error', reject);
    });
    return new BareChromium(child, ws, profile);
  }

  send<T>(method: string, params: Record<string, unknown> = {}, sessionId?: string): Promise<T> {
    const id = ++this.next;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, (r) => {
        this.waiting.delete(id);
        if (r.error) reject(new Error(`${method}: ${r.error.message}`));
        else resolve(r.result as T);
      });
      this.ws.send(JSON.stringify({ id, method, params, sessionId }));
    });
  }

  /** A blank page in a browser context of its own (its own storage). */
  async open(): Promise<BarePage> {
    const { browserContextId } = await this.send<{ browserContextId: string }>('Target.createBrowserContext');
    const { targetId } = await this.send<{ targetId: string }>('Target.createTarget', { url: 'about:blank', browserContextId });
    const { sessionId } = await this.send<{ sessionId: string }>('Target.attachToTarget', { targetId, flatten: true });
    await this.send('Page.enable', {}, sessionId);
    return new BarePage(this, sessionId, browserContextId);
  }

  async close(): Promise<void> {
    await this.send('Browser.close').catch(() => {});
    this.ws.close();
    if (this.child.exitCode === null) await new Promise((r) => this.child.once('exit', r));
    fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

export class BarePage {
  constructor(
    private readonly browser: BareChromium,
    private readonly session: string,
    private readonly context: string,
  ) {}

  /** A script run in every document the page loads, before the document's own. */
  async addScript(source: string): Promise<void> {
    await this.browser.send('Page.addScriptToEvaluateOnNewDocument', { source }, this.session);
  }

  async navigate(url: string): Promise<void> {
    await this.browser.send('Page.navigate', { url }, this.session);
  }

  async evaluate<T>(expression: string): Promise<T> {
    const r = await this.browser.send<{ result: { value: T }; exceptionDetails?: { text: string } }>('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, this.session);
    if (r.exceptionDetails) throw new Error(`in the page: ${r.exceptionDetails.text}`);
    return r.result.value;
  }

  /** Waits for a condition in the page (q is the page's qkterm object). */
  async waitFor(condition: string, ms: number): Promise<void> {
    const until = Date.now() + ms;
    while (!(await this.evaluate<boolean>(`(() => { const q = window.qkterm; try { return !!(${condition}); } catch { return false; } })()`))) {
      if (Date.now() > until) throw new Error(`timed out after ${ms} ms waiting in the page for ${condition}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  async close(): Promise<void> {
    await this.browser.send('Target.disposeBrowserContext', { browserContextId: this.context });
  }
}
