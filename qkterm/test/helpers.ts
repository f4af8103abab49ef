import { execFileSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { MemoryStore, ResourceStore, Terminal, TerminalEvent, TerminalOptions } from '../src/core/index.js';

export const GS = 0x1d;

/** A framed command as the door puts it on the line. */
export function frame(text: string): Uint8Array {
  return Uint8Array.from([GS, 0x7b, ...Buffer.from(text, 'latin1'), 0x7d]);
}

export function frames(...texts: string[]): Uint8Array {
  return Buffer.concat(texts.map((t) => frame(t)));
}

export interface Rig {
  terminal: Terminal;
  sent: number[];
  events: TerminalEvent[];
  store: ResourceStore;
  /** everything sent back so far, as text, and cleared */
  take(): number[];
}

export function rig(options: Partial<TerminalOptions> = {}): Rig {
  const sent: number[] = [];
  const events: TerminalEvent[] = [];
  const store = options.store ?? new MemoryStore();
  const terminal = new Terminal({ ...options, store, send: (b) => sent.push(...b) });
  terminal.on((e) => events.push(e));
  return {
    terminal,
    sent,
    events,
    store,
    take() {
      const out = sent.slice();
      sent.length = 0;
      return out;
    },
  };
}

export function tempDir(prefix: string): string {
  return fs.mkdtempSync(path.join(os.tmpdir(), `qkterm-${prefix}-`));
}

/** Sets a file's modification time to a local wall time, as a DOS machine would have stamped it. */
export function touch(file: string, localTime: string): void {
  execFileSync('touch', ['-d', localTime, file]);
}

/** A file of pseudo-random bytes that compresses partly (so deflate and store both occur). */
export function sampleBytes(size: number, seed = 1): Buffer {
  const b = Buffer.alloc(size);
  let x = seed;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    b[i] = i % 3 === 0 ? x >>> 24 : 0x41 + (i % 7);
  }
  return b;
}

/** A FIFO for the door's FLIPO_KEYS: the sysop's keyboard, typed on by the test. */
export function sysopKeyboard(dir: string): { path: string; write(bytes: string): void } {
  const file = path.join(dir, 'keys.fifo');
  fs.rmSync(file, { force: true });
  execFileSync('mkfifo', [file]);
  // Read and write, so that opening it never waits for the door.
  const fd = fs.openSync(file, fs.constants.O_RDWR);
  return { path: file, write: (bytes) => fs.writeSync(fd, Buffer.from(bytes, 'latin1')) };
}
