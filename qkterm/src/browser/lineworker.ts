// The worker that holds the page's WebSocket (see line.ts). Each message goes to the page as it
// came, its buffer moved rather than copied; what the page gives back goes out on the socket.
// Once the page has LINE_BACKLOG bytes it has not yet taken, the worker waits for it: while it
// waits it reads nothing, so the socket fills and the BBS holds the door back.

import { LINE_BACKLOG, LineFromWorker, LineToWorker, SHARED_GIVEN, SHARED_TAKEN } from './linewire.js';

interface WorkerScope {
  onmessage: ((e: MessageEvent<LineToWorker>) => void) | null;
  postMessage(message: LineFromWorker, transfer?: Transferable[]): void;
}
const scope = self as unknown as WorkerScope;

let ws: WebSocket | null = null;
let given = 0;

scope.onmessage = (e) => {
  const m = e.data;
  if (m instanceof Uint8Array) {
    if (ws?.readyState === WebSocket.OPEN) ws.send(m);
    return;
  }
  if (ws) return;
  const counts = new Int32Array(m.shared);
  ws = new WebSocket(m.url);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => scope.postMessage({ kind: 'open' });
  ws.onmessage = (ev: MessageEvent<ArrayBuffer | string>) => {
    const data = typeof ev.data === 'string' ? new TextEncoder().encode(ev.data).buffer : ev.data;
    given = (given + data.byteLength) | 0;
    Atomics.store(counts, SHARED_GIVEN, given);
    scope.postMessage(data, [data]);
    for (;;) {
      const taken = Atomics.load(counts, SHARED_TAKEN);
      if (((given - taken) | 0) <= LINE_BACKLOG) break;
      Atomics.wait(counts, SHARED_TAKEN, taken, 1000);
    }
  };
  ws.onclose = (ev) => scope.postMessage({ kind: 'close', code: ev.code, reason: ev.reason });
};
