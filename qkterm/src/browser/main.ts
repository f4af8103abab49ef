// The page: one terminal core on a WebSocket line to the BBS, drawn on a
// canvas, with the caller's keys, clicks and typed lines, the resource store in
// IndexedDB, the upload's progress bar and the sound.

import { BoardKey, BoardKeys, callerSeat, fileSignature, MoveHints, Terminal, TerminalEvent } from '../core/index.js';
import { Sound } from './audio.js';
import { BrowserStore } from './idbstore.js';
import { keyAction, LINE_KEY } from './keys.js';
import { drawMarks, marksKey } from './marks.js';
import { fitScreen } from './layout.js';
import { connectLine } from './line.js';
import { paintVisible } from './screen.js';

const IDLE_MS = 100;
/** a frame's time at 60 frames a second */
const FRAME_MS = 1000 / 60;
const TRANSFER_QUIET_MS = 10_000;
const NAME_KEY = 'flipo.name';
const HINTS_KEY = 'flipo.hints';
const NAME_PROMPT = 'Your name:';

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
  // Opaque, and desynchronized: its frames go to the compositor on their own instead of with the
  // page's, which spares an idle page's renderer part of the work of each clock tick.
  const ctx = canvas.getContext('2d', { alpha: false, desynchronized: true })!;
  const status = element('status');
  const soundButton = element<HTMLButtonElement>('sound');
  const lineButton = element<HTMLButtonElement>('line-button');
  const lineBox = element('line-entry');
  const lineInput = element<HTMLInputElement>('line-input');
  const progress = element('progress');
  const message = element('message');
  const end = element('end');
  const marksCanvas = element<HTMLCanvasElement>('marks');
  const marksCtx = marksCanvas.getContext('2d')!;
  const stage = element('stage');
  const caps = element('caps');
  const watching = element('watching');
  const howto = element('howto');
  const howtoButton = element<HTMLButtonElement>('howto-button');
  const fullscreenButton = element<HTMLButtonElement>('fullscreen');
  const hintsButton = document.createElement('button');
  hintsButton.id = 'hints';
  hintsButton.type = 'button';
  fullscreenButton.before(hintsButton);

  const store = await BrowserStore.open();
  const sound = new Sound();
  const params = new URLSearchParams(location.search);
  const url = `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/line`;

  // ?escctl=1: the BBS's line is not binary-safe, so the door's ZMODEM sender is asked to escape
  // every control character.
  const escapeControls = ['1', 'on', 'yes', 'true'].includes((params.get('escctl') ?? '').toLowerCase());
  const terminal = new Terminal({
    store,
    soundOn: sound.enabled,
    escapeControls,
    send: (bytes) => line.send(bytes),
  });
  const paint = paintVisible();
  let lastInput = Date.now();
  let state: 'connecting' | 'connected' | 'closed' = 'connecting';
  const upload = { name: '', started: 0, fileStarted: 0, bytes: 0, files: 0, shown: 0 };
  const board = new BoardKeys(terminal);
  const hints = new MoveHints();
  hints.enabled = localStorage.getItem(HINTS_KEY) !== 'off';
  // The caller's name: the one the address gives, or the one typed at the BBS's prompt (kept for
  // the next visit). The hints need it to tell which seat is his.
  const caller = { name: params.get('name') ?? '', typing: params.get('name') === null, typed: '', prompted: false };
  const title = document.title;

  const showStatus = () => {
    const line = !lineBox.hidden ? 'typing a line' : `${LINE_KEY}: type a line`;
    const where = state === 'connected' ? 'connected' : state === 'connecting' ? 'calling the BBS…' : 'line closed';
    const tune = sound.enabled && sound.musicOn && sound.status ? ` · ${sound.status}` : '';
    for (const part of document.querySelectorAll<HTMLElement>('.sound-part')) part.hidden = !sound.enabled;
    status.textContent = `${where} · ${line}${store.problem ? ` · ${store.problem}` : ''}${tune}`;
    soundButton.textContent = sound.enabled ? 'Sound: on' : 'Sound: off';
    soundButton.setAttribute('aria-pressed', String(sound.enabled));
    hintsButton.textContent = hints.enabled ? 'Hints: on' : 'Hints: off';
    hintsButton.setAttribute('aria-pressed', String(hints.enabled));
  };
  sound.onChange = () => {
    terminal.soundOn = sound.enabled;
    showStatus();
  };

  const lineOpened = () => {
    state = 'connected';
    const name = params.get('name');
    if (name) line.send(new TextEncoder().encode(`${name}\r`));
    showStatus();
  };
  const lineData = (bytes: Uint8Array) => {
    lastInput = Date.now();
    terminal.receive(bytes);
    // The name of the last visit is typed in for the caller at the prompt; Enter takes it.
    if (caller.typing && !caller.prompted && terminal.screen.text().includes(NAME_PROMPT)) {
      caller.prompted = true;
      const remembered = localStorage.getItem(NAME_KEY) ?? '';
      if (remembered) {
        caller.typed = remembered;
        line.send(new TextEncoder().encode(remembered));
      }
    }
    drawSoon();
    watchQuiet();
  };
  const lineClosed = (code: number, reason: string) => {
    const wasOpen = state === 'connected';
    state = 'closed';
    closeLine();
    terminal.lineClosed();
    redraw();
    progress.hidden = true;
    const why = reason || (wasOpen ? 'the connection was lost' : 'the BBS could not be reached');
    message.textContent = code === 1000 ? `The call is over: ${why}.` : `The line has dropped: ${why}.`;
    end.hidden = false;
    caps.hidden = true;
    watching.hidden = true;
    document.title = title;
    element('call-again').focus();
    showStatus();
  };
  const line = connectLine(url, { open: lineOpened, data: lineData, close: lineClosed });

  // The line's quiet time: text held back as the possible start of an upload is shown once the
  // line has been quiet a moment, and an upload's receiver is nudged after a longer silence. The
  // timer runs only while there is such text or an upload, so an idle page has no timer waking it.
  let quietTimer: ReturnType<typeof setTimeout> | null = null;
  function watchQuiet(): void {
    if (quietTimer === null && (terminal.holding || terminal.transferring)) quietTimer = setTimeout(quietCheck, IDLE_MS);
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
  const musicOn = element<HTMLInputElement>('music-on');
  const effectsOn = element<HTMLInputElement>('effects-on');
  const volume = element<HTMLInputElement>('volume');
  musicOn.checked = sound.musicOn;
  effectsOn.checked = sound.effectsOn;
  volume.value = String(sound.volume);
  musicOn.onchange = () => sound.setMusic(musicOn.checked);
  effectsOn.onchange = () => sound.setEffects(effectsOn.checked);
  volume.oninput = () => sound.setVolume(Number(volume.value));
  hintsButton.onclick = () => {
    hints.enabled = !hints.enabled;
    localStorage.setItem(HINTS_KEY, hints.enabled ? 'on' : 'off');
    showStatus();
  };
  element('call-again').onclick = () => location.reload();
  howtoButton.onclick = () => {
    howto.hidden = !howto.hidden;
    howtoButton.setAttribute('aria-expanded', String(!howto.hidden));
  };
  fullscreenButton.onclick = () => {
    if (document.fullscreenElement) void document.exitFullscreen();
    else void document.documentElement.requestFullscreen().catch(() => {});
  };
  document.addEventListener('fullscreenchange', () => {
    fullscreenButton.textContent = document.fullscreenElement ? 'Leave full screen' : 'Full screen';
    fit();
  });
  // The buttons of the page take their own keys; the screen takes the rest once clicked.
  for (const b of [soundButton, hintsButton, fullscreenButton, howtoButton]) b.addEventListener('click', () => canvas.focus());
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

  const capsLock = (e: KeyboardEvent | MouseEvent) => {
    if (typeof e.getModifierState === 'function') caps.hidden = !e.getModifierState('CapsLock') || state === 'closed';
  };
  document.addEventListener('keyup', capsLock);
  document.addEventListener('keydown', (e) => {
    sound.unlock();
    capsLock(e);
    if (document.activeElement === lineInput) return;
    // The page's own controls keep their keys (the volume's arrows, a box's Space).
    if (document.activeElement instanceof HTMLInputElement && e.key !== LINE_KEY) return;
    if (document.activeElement instanceof HTMLButtonElement && (e.key === 'Enter' || e.key === ' ')) return;
    if (e.key === LINE_KEY) {
      e.preventDefault();
      if (state === 'connected') openLine();
      return;
    }
    if (state !== 'connected') return;
    const boardKey = boardKeyOf(e);
    if (boardKey && board.press(boardKey)) {
      e.preventDefault();
      return;
    }
    const action = keyAction(e);
    if (!action) return;
    e.preventDefault();
    if (caller.typing) typedAtPrompt(e.key);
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

  /** What the caller types before the door starts is his name at the BBS's prompt. */
  function typedAtPrompt(key: string): void {
    if (key === 'Enter') {
      const name = caller.typed.trim();
      if (name) {
        caller.name = name;
        localStorage.setItem(NAME_KEY, name);
      }
      caller.typed = '';
    } else if (key === 'Backspace') caller.typed = caller.typed.slice(0, -1);
    else if ([...key].length === 1) caller.typed += key;
  }
  terminal.on((e) => {
    // The door's first command: the prompt is over.
    if (caller.typing && (e.kind === 'command' || e.kind === 'query')) caller.typing = false;
  });

  // --- drawing ------------------------------------------------------------------

  const fit = () => {
    const size = fitScreen(canvas.width, canvas.height, stage.clientWidth, stage.clientHeight);
    for (const c of [canvas, marksCanvas]) {
      c.style.width = `${size.width}px`;
      c.style.height = `${size.height}px`;
    }
    canvas.style.imageRendering = size.whole ? 'pixelated' : '';
  };
  let shownMarks = '';
  let lastMarks: unknown = null;
  let wasMyTurn = false;
  const drawOverlay = () => {
    hints.caller = caller.name;
    const marks = hints.update(terminal.scene, terminal.renderer.boardShown);
    const shown = { cursor: board.cursor(), marks };
    lastMarks = shown;
    const key = marksKey(shown) + canvas.width + canvas.height;
    if (key !== shownMarks) {
      shownMarks = key;
      // A clear overlay is taken off the page: the compositor then has one canvas less to
      // draw over the screen each frame.
      const drawn = drawMarks(marksCtx, canvas.width, canvas.height, shown);
      if (marksCanvas.hidden === drawn) marksCanvas.hidden = !drawn;
    }
    // An onlooker is told he is watching: a board with two seats, neither of them his.
    const seats = terminal.scene.graphics && terminal.renderer.boardShown && caller.name !== '' && state === 'connected';
    const onlooker = seats && callerSeat(terminal.scene, caller.name) === null && seatsShown();
    if (watching.hidden === onlooker) watching.hidden = !onlooker;
    if (marks.myTurn && !wasMyTurn && document.hidden) {
      document.title = `Your move – ${title}`;
      sound.effect('turn');
    }
    wasMyTurn = marks.myTurn;
  };
  const seatsShown = () => {
    const texts = terminal.scene.visibleTexts();
    const at = (y: number) => texts.some((t) => t.x === 44 && t.y === y && t.text.trim() !== '');
    return at(273) && at(308);
  };
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) document.title = title;
  });
  addEventListener('resize', fit);
  new ResizeObserver(() => {
    fit();
    redraw();
  }).observe(stage);
  // The caller's keys, clicks and switches move the board's cursor and marks; the window's
  // visibility decides the turn's call.
  for (const type of ['keydown', 'keyup', 'click', 'change', 'visibilitychange', 'fullscreenchange']) document.addEventListener(type, redraw, true);
  // A frame is drawn only when something may have changed the screen or its marks (the door's
  // bytes, the line's quiet time, the line closing, the caller's keys and clicks, the window's size
  // or visibility) or while an animation plays; an idle page draws nothing.
  // painted: frames that put pixels on the canvas; last: the screen's version then on the canvas
  // and the rectangle of it the last one put there.
  const frames = { asked: 0, painted: 0, lastPainted: 0, last: paint.last };
  let frameAsked = false;
  let lastFrame: number | null = null;
  function redraw(): void {
    if (frameAsked) return;
    frameAsked = true;
    requestAnimationFrame(frame);
  }
  // What the door sent is drawn at once when no frame is asked for, no animation plays and none
  // was drawn within a frame's time: the desynchronized canvas shows it without a frame of the
  // page's, so an idle page's clock tick wakes no frame. A stream of messages is drawn once a
  // frame, and a hidden page draws nothing, as with every other frame.
  let lastDrawn = -Infinity;
  function drawSoon(): void {
    if (frameAsked || terminal.animating || document.hidden || performance.now() - lastDrawn < FRAME_MS) return redraw();
    draw();
    animateFrom();
  }
  /** A message that started an animation: it plays from the next frame on. */
  function animateFrom(): void {
    if (terminal.animating) redraw();
  }
  const frame = (now: number) => {
    frameAsked = false;
    // The effects' animations run on the page's clock, from the frame after the one they started in.
    if (lastFrame !== null) terminal.advance(Math.min(now - lastFrame, 1000));
    draw();
    if (terminal.animating) {
      lastFrame = now;
      redraw();
    } else lastFrame = null;
  };
  function draw(): void {
    frames.asked++;
    lastDrawn = performance.now();
    const before = canvas.width * 10000 + canvas.height;
    if (paint(ctx, terminal)) {
      frames.painted++;
      frames.lastPainted = Date.now();
      frames.last = paint.last;
    }
    if (canvas.width * 10000 + canvas.height !== before) fit();
    drawOverlay();
  }
  fit();
  showStatus();
  redraw();
  canvas.focus();

  // For the page's tests and benchmarks.
  (window as unknown as { qkterm: unknown }).qkterm = {
    terminal,
    store,
    sound,
    line,
    upload,
    frames,
    board,
    hints,
    caller,
    signature: (name: string) => fileSignature(store, name),
    get state() {
      return state;
    },
    /** what the page marks over the screen now: the cursor, the hints */
    get marks() {
      return lastMarks;
    },
  };
}

/** The keys the board and the buttons may take (plain ones: with Ctrl or Alt they are the door's). */
function boardKeyOf(e: KeyboardEvent): BoardKey | null {
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === 'Tab') return e.shiftKey ? 'BackTab' : 'Tab';
  if (e.key === ' ') return 'Space';
  return e.key === 'ArrowUp' || e.key === 'ArrowDown' || e.key === 'ArrowLeft' || e.key === 'ArrowRight' || e.key === 'Enter' ? e.key : null;
}

void main().catch((e) => {
  const m = document.getElementById('message');
  const end = document.getElementById('end');
  if (m && end) {
    m.textContent = `The terminal could not start: ${(e as Error).message}`;
    end.hidden = false;
  }
});
