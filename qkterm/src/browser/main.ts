// The page: one terminal core on a WebSocket line to the BBS, drawn on a
// canvas, with the caller's keys, clicks and typed lines, the resource store in
// IndexedDB, the upload's progress bar and the sound.

import { fileSignature } from '../core/store.js';
import { Terminal, TerminalEvent } from '../core/terminal.js';
import { Sound } from './audio.js';
import { BrowserStore } from './idbstore.js';
import { keyAction, LINE_KEY } from './keys.js';
import { paintVisible } from './screen.js';

const IDLE_MS = 100;
const TRANSFER_QUIET_MS = 10_000;

/** 1234567 as "1,234,567", without the cost of a locale's number formatting on the first call. */
function grouped(n: number): string {
  return String(Math.trunc(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

function element<T extends HTMLElement>(id: string): T {
  const e = document.getElementById(id);
  if (!e) throw new Error(`the page has no #${id}`);
  return e as T;
}

async function main(): Promise<void> {
  const canvas = element<HTMLCanvasElement>('screen');
  const ctx = canvas.getContext('2d', { alpha: false })!;
  const status = element('status');
  const soundButton = element<HTMLButtonElement>('sound');
  const lineButton = element<HTMLButtonElement>('line-button');
  const lineBox = element('line-entry');
  const lineInput = element<HTMLInputElement>('line-input');
  const progress = element('progress');
  const message = element('message');

  const store = await BrowserStore.open();
  const sound = new Sound();
  const params = new URLSearchParams(location.search);
  const url = `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/line`;
  const ws = new WebSocket(url);
  ws.binaryType = 'arraybuffer';

  // ?escctl=1: the BBS's line is not binary-safe, so the door's ZMODEM sender is asked to escape
  // every control character.
  const escapeControls = ['1', 'on', 'yes', 'true'].includes((params.get('escctl') ?? '').toLowerCase());
  const terminal = new Terminal({
    store,
    soundOn: sound.enabled,
    escapeControls,
    send: (bytes) => ws.readyState === WebSocket.OPEN && ws.send(bytes),
  });
  const paint = paintVisible();
  let lastInput = Date.now();
  let state: 'connecting' | 'connected' | 'closed' = 'connecting';
  const upload = { name: '', started: 0, fileStarted: 0, bytes: 0, files: 0, shown: 0 };

  const showStatus = () => {
    const line = !lineBox.hidden ? 'typing a line' : `${LINE_KEY}: type a line`;
    const where = state === 'connected' ? 'connected' : state === 'connecting' ? 'calling the BBS…' : 'line closed';
    status.textContent = `${where} · ${line}${store.problem ? ` · ${store.problem}` : ''}${sound.status ? ` · ${sound.status}` : ''}`;
    soundButton.textContent = sound.enabled ? 'Sound: on' : 'Sound: off';
    soundButton.setAttribute('aria-pressed', String(sound.enabled));
  };
  sound.onChange = () => {
    terminal.soundOn = sound.enabled;
    showStatus();
  };

  ws.onopen = () => {
    state = 'connected';
    const name = params.get('name');
    if (name) ws.send(new TextEncoder().encode(`${name}\r`));
    showStatus();
  };
  ws.onmessage = (e) => {
    lastInput = Date.now();
    terminal.receive(new Uint8Array(e.data as ArrayBuffer));
    redraw();
    watchQuiet();
  };
  ws.onclose = (e) => {
    const wasOpen = state === 'connected';
    state = 'closed';
    closeLine();
    terminal.lineClosed();
    redraw();
    progress.hidden = true;
    const why = e.reason || (wasOpen ? 'the connection was lost' : 'the BBS could not be reached');
    message.textContent =
      e.code === 1000 ? `The call is over: ${why}. Reload the page to call again.` : `The line has dropped: ${why}. Reload the page to call again.`;
    message.hidden = false;
    showStatus();
  };

  // The line's quiet time: text held back as the possible start of an upload is shown once the
  // line has been quiet a moment, and an upload's receiver is nudged after a longer silence. The
  // timer runs only after input, so an idle page has no timer waking it.
  let quietTimer: ReturnType<typeof setTimeout> | null = null;
  function watchQuiet(): void {
    if (quietTimer === null) quietTimer = setTimeout(quietCheck, IDLE_MS);
  }
  function quietCheck(): void {
    quietTimer = null;
    const wanted = terminal.transferring ? TRANSFER_QUIET_MS : IDLE_MS;
    const quiet = Date.now() - lastInput;
    if (quiet < wanted) {
      quietTimer = setTimeout(quietCheck, wanted - quiet);
      return;
    }
    if (terminal.transferring) lastInput = Date.now();
    if (terminal.idle()) redraw();
    if (terminal.transferring) watchQuiet();
  }

  let releaseStore: (() => void) | null = null;
  terminal.on((e: TerminalEvent) => {
    switch (e.kind) {
      case 'transferStarted':
        Object.assign(upload, { name: '', started: performance.now(), bytes: 0, files: 0 });
        releaseStore?.();
        releaseStore = store.hold();
        break;
      case 'transferProgress':
        if (e.name !== upload.name) {
          // Each file's bar is drawn at once, so that even a file that arrives within one frame
          // is seen; what follows is drawn once a frame.
          Object.assign(upload, { name: e.name, fileStarted: performance.now() });
          drawProgress(e.name, e.size, e.received);
        } else {
          showProgress(e.name, e.size, e.received);
        }
        break;
      case 'fileReceived':
        upload.files++;
        break;
      case 'transferEnded':
        progress.hidden = true;
        upload.name = '';
        releaseStore?.();
        releaseStore = null;
        break;
      case 'command':
        if (e.command.kind === 'music') sound.music(e.command.name, e.command.name ? store.read(e.command.name) : null);
        if (e.command.kind === 'sound') sound.effect(e.command.sound);
        break;
    }
  });

  // The bar is drawn once a frame whatever the rate the upload's chunks come at.
  let pending: [string, number, number] | null = null;
  function showProgress(name: string, size: number, received: number): void {
    if (!pending) requestAnimationFrame(() => {
      const [n, s, r] = pending!;
      pending = null;
      if (upload.name) drawProgress(n, s, r);
    });
    pending = [name, size, received];
  }

  function drawProgress(name: string, size: number, received: number): void {
    const seconds = (performance.now() - upload.fileStarted) / 1000;
    const rate = seconds > 0.05 ? received / seconds : 0;
    const left = rate > 0 && size > received ? (size - received) / rate : 0;
    const share = size > 0 ? Math.min(1, received / size) : 0;
    progress.hidden = false;
    upload.shown++;
    upload.bytes = received;
    element('progress-file').textContent = name;
    element('progress-bytes').textContent = `${grouped(received)} of ${grouped(size)} bytes`;
    element('progress-rate').textContent = rate ? `${(rate / 1024).toFixed(1)} KB/s` : '';
    element('progress-left').textContent = rate ? `${Math.ceil(left)} s left` : '';
    element('progress-fill').style.width = `${(share * 100).toFixed(1)}%`;
  }

  // --- the caller's input -----------------------------------------------------

  function openLine(): void {
    lineBox.hidden = false;
    lineInput.value = '';
    lineInput.focus();
    showStatus();
  }

  function closeLine(): void {
    lineBox.hidden = true;
    lineInput.blur();
    canvas.focus();
    showStatus();
  }

  lineButton.onclick = () => (lineBox.hidden ? openLine() : closeLine());
  soundButton.onclick = () => sound.toggle();
  lineInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      terminal.typeLine(lineInput.value);
      closeLine();
    } else if (e.key === 'Escape' || e.key === LINE_KEY) {
      closeLine();
    } else return;
    e.preventDefault();
    e.stopPropagation();
  });

  document.addEventListener('keydown', (e) => {
    sound.unlock();
    if (document.activeElement === lineInput) return;
    if (e.key === LINE_KEY) {
      e.preventDefault();
      if (state === 'connected') openLine();
      return;
    }
    if (state !== 'connected') return;
    const action = keyAction(e);
    if (!action) return;
    e.preventDefault();
    if ('bytes' in action) terminal.key(action.bytes[0]);
    else if ('text' in action) terminal.key(action.text);
    else terminal.scanKey(action.scan);
  });

  canvas.addEventListener('click', (e) => {
    sound.unlock();
    if (state !== 'connected' || !terminal.scene.graphics) return;
    const r = canvas.getBoundingClientRect();
    const x = Math.floor(((e.clientX - r.left) * canvas.width) / r.width);
    const y = Math.floor(((e.clientY - r.top) * canvas.height) / r.height);
    terminal.clickAt(x, y); // a click on nothing clickable sends nothing
  });

  // --- drawing ------------------------------------------------------------------

  const fit = () => {
    // Whole multiples of the screen's pixels where the window allows, so every pixel stays square.
    const room = Math.min((innerWidth - 16) / canvas.width, (innerHeight - 96) / canvas.height);
    const scale = room >= 1 ? Math.floor(room) : Math.max(room, 0.25);
    canvas.style.width = `${canvas.width * scale}px`;
    canvas.style.height = `${canvas.height * scale}px`;
  };
  addEventListener('resize', fit);
  // A frame is drawn only when something may have changed the screen (the door's bytes, the line's
  // quiet time, the line closing) or while an animation plays; an idle page draws nothing.
  const frames = { asked: 0, painted: 0, lastPainted: 0 };
  let frameAsked = false;
  let lastFrame: number | null = null;
  function redraw(): void {
    if (frameAsked) return;
    frameAsked = true;
    requestAnimationFrame(frame);
  }
  const frame = (now: number) => {
    frameAsked = false;
    frames.asked++;
    // The effects' animations run on the page's clock, from the frame after the one they started in.
    if (lastFrame !== null) terminal.advance(Math.min(now - lastFrame, 1000));
    const before = canvas.width * 10000 + canvas.height;
    if (paint(ctx, terminal)) {
      frames.painted++;
      frames.lastPainted = Date.now();
    }
    if (canvas.width * 10000 + canvas.height !== before) fit();
    if (terminal.animating) {
      lastFrame = now;
      redraw();
    } else lastFrame = null;
  };
  fit();
  showStatus();
  redraw();
  canvas.focus();

  // For the page's tests and benchmarks.
  (window as unknown as { qkterm: unknown }).qkterm = {
    terminal,
    store,
    sound,
    ws,
    upload,
    frames,
    signature: (name: string) => fileSignature(store, name),
    get state() {
      return state;
    },
  };
}

void main().catch((e) => {
  const m = document.getElementById('message');
  if (m) {
    m.textContent = `The terminal could not start: ${(e as Error).message}`;
    m.hidden = false;
  }
});
