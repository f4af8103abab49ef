// The caller's line to the BBS: a WebSocket with the door's bytes both ways.
//
// The browser does work of its own for each message before the page sees it (taking it from its
// network service, building its buffer). On the page's thread that work and the terminal's run
// one after the other; with the socket in a worker they run side by side, and an upload arrives
// faster. The worker needs memory shared with the page to know how far behind the page is, and
// only a cross-origin isolated page has that (the BBS sends the headers); anywhere else, or where
// the worker cannot start, the page holds the socket itself.

import { LINE_BACKLOG, LineFromWorker, LineToWorker, SHARED_GIVEN, SHARED_TAKEN } from './linewire.js';

export interface LineEvents {
  open(): void;
  data(bytes: Uint8Array): void;
  close(code: number, reason: string): void;
}

export interface Line {
  /** who holds the socket */
  readonly holder: 'worker' | 'page';
  /** Sends bytes while the line is open; before it opens and after it closes they are dropped. */
  send(bytes: Uint8Array): void;
  /** bytes the worker has received that the page has not yet taken */
  readonly backlog: number;
  /** Each message, as a WebSocket's `message` event (its data an ArrayBuffer), after the page has taken it. */
  addEventListener(type: 'message', listener: (e: MessageEvent<ArrayBuffer>) => void, options?: AddEventListenerOptions): void;
  removeEventListener(type: 'message', listener: (e: MessageEvent<ArrayBuffer>) => void): void;
}

export { LINE_BACKLOG };

/** The worker's script, beside the page's own. */
const WORKER_SCRIPT = 'line.js';

export function connectLine(url: string, events: LineEvents): Line {
  const isolated = typeof SharedArrayBuffer === 'function' && typeof Worker === 'function' && globalThis.crossOriginIsolated;
  return isolated ? workerLine(url, events) : pageLine(url, events);
}

/** The socket on the page's own thread. */
function pageLine(url: string, events: LineEvents): Line {
  const ws = new WebSocket(url);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => events.open();
  ws.onmessage = (e: MessageEvent<ArrayBuffer | string>) => events.data(typeof e.data === 'string' ? new TextEncoder().encode(e.data) : new Uint8Array(e.data));
  ws.onclose = (e) => events.close(e.code, e.reason);
  return {
    holder: 'page',
    send: (bytes) => ws.readyState === WebSocket.OPEN && ws.send(bytes),
    backlog: 0,
    addEventListener: (type, listener, options) => ws.addEventListener(type, listener as (e: MessageEvent) => void, options),
    removeEventListener: (type, listener) => ws.removeEventListener(type, listener as (e: MessageEvent) => void),
  };
}

/** The socket in a worker; the page takes each message and says so in the shared counters. */
function workerLine(url: string, events: LineEvents): Line {
  const shared = new SharedArrayBuffer(8);
  const counts = new Int32Array(shared);
  let worker: Worker;
  try {
    worker = new Worker(WORKER_SCRIPT);
  } catch {
    return pageLine(url, events);
  }
  let state: 'connecting' | 'open' | 'closed' = 'connecting';
  let taken = 0;
  const listeners = new EventTarget();
  // A worker that cannot start (its script missing or refused) leaves the page to hold the socket.
  let fallback: Line | null = null;
  worker.onerror = (e) => {
    e.preventDefault();
    worker.terminate();
    if (state === 'connecting') fallback = pageLine(url, events);
    else if (state === 'open') closed(1006, 'the line failed');
  };
  const closed = (code: number, reason: string) => {
    state = 'closed';
    worker.terminate();
    events.close(code, reason);
  };
  worker.onmessage = (e: MessageEvent<LineFromWorker>) => {
    const m = e.data;
    if (m instanceof ArrayBuffer) {
      try {
        events.data(new Uint8Array(m));
      } finally {
        taken = (taken + m.byteLength) | 0;
        Atomics.store(counts, SHARED_TAKEN, taken);
        Atomics.notify(counts, SHARED_TAKEN);
      }
      listeners.dispatchEvent(new MessageEvent('message', { data: m }));
    } else if (m.kind === 'open') {
      state = 'open';
      events.open();
    } else closed(m.code, m.reason);
  };
  worker.postMessage({ url, shared } satisfies LineToWorker);
  return {
    get holder() {
      return fallback ? fallback.holder : 'worker';
    },
    send: (bytes) => {
      if (fallback) fallback.send(bytes);
      else if (state === 'open') worker.postMessage(bytes satisfies LineToWorker);
    },
    get backlog() {
      return fallback ? 0 : (Atomics.load(counts, SHARED_GIVEN) - taken) | 0;
    },
    addEventListener: (type, listener, options) => {
      if (fallback) fallback.addEventListener(type, listener, options);
      else listeners.addEventListener(type, listener as (e: Event) => void, options);
    },
    removeEventListener: (type, listener) => {
      if (fallback) fallback.removeEventListener(type, listener);
      else listeners.removeEventListener(type, listener as (e: Event) => void);
    },
  };
}
