// Animations: FLC files of 8-bit frames. The frames are decoded in full when
// the file is loaded (the title's are small); the chunks read are the
// 256-colour palette, whole-frame byte runs, line deltas, black and a copy.

import { FormatError, Indexed } from './pcx.js';

export interface Animation {
  width: number;
  height: number;
  /** milliseconds a frame */
  speed: number;
  frames: Indexed[];
  palette: Uint8Array | null;
}

const MAX_FRAMES = 400;
const MAX_SIDE = 640;

function u16(b: Uint8Array, at: number): number {
  return b[at] | (b[at + 1] << 8);
}
function u32(b: Uint8Array, at: number): number {
  return (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
}

export function decodeFlc(file: Uint8Array): Animation {
  if (file.length < 128 || u16(file, 4) !== 0xaf12) throw new FormatError('not an FLC animation');
  const count = u16(file, 6);
  const width = u16(file, 8);
  const height = u16(file, 10);
  if (u16(file, 12) !== 8) throw new FormatError('FLC frames must be 8 bits a pixel');
  if (count < 1 || count > MAX_FRAMES || width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE)
    throw new FormatError(`FLC of ${count} frames of ${width}x${height} is not taken`);
  const speed = Math.max(10, u32(file, 16) || 70);
  let at = u32(file, 80) || 128;
  const frames: Indexed[] = [];
  let palette: Uint8Array | null = null;
  const screen = new Uint8Array(width * height);
  while (frames.length < count) {
    if (at + 16 > file.length) throw new FormatError(`FLC ends before frame ${frames.length + 1} of ${count}`);
    const size = u32(file, at);
    const kind = u16(file, at + 4);
    if (size < 16 || at + size > file.length) throw new FormatError(`FLC frame ${frames.length + 1} runs past the end`);
    if (kind === 0xf1fa) {
      const chunks = u16(file, at + 6);
      let c = at + 16;
      for (let k = 0; k < chunks; k++) {
        if (c + 6 > at + size) throw new FormatError(`FLC frame ${frames.length + 1} has a chunk past its end`);
        const csize = u32(file, c);
        const ctype = u16(file, c + 4);
        if (csize < 6 || c + csize > at + size) throw new FormatError(`FLC frame ${frames.length + 1} has a chunk past its end`);
        const body = file.subarray(c + 6, c + csize);
        if (ctype === 4) palette = colours(body, palette);
        else if (ctype === 15) byteRun(body, screen, width, height);
        else if (ctype === 7) lineDelta(body, screen, width, height);
        else if (ctype === 13) screen.fill(0);
        else if (ctype === 16) {
          if (body.length < screen.length) throw new FormatError('FLC copy chunk is short');
          screen.set(body.subarray(0, screen.length));
        }
        c += csize;
      }
      frames.push({ width, height, pixels: screen.slice() });
    }
    at += size;
  }
  return { width, height, speed, frames, palette };
}

function colours(body: Uint8Array, old: Uint8Array | null): Uint8Array {
  const pal = old ? old.slice() : new Uint8Array(768);
  const packets = u16(body, 0);
  let at = 2;
  let index = 0;
  for (let p = 0; p < packets && at + 2 <= body.length; p++) {
    index += body[at++];
    let n = body[at++] || 256;
    while (n-- > 0 && index < 256 && at + 3 <= body.length) {
      pal.set(body.subarray(at, at + 3), index * 3);
      at += 3;
      index++;
    }
  }
  return pal;
}

function byteRun(body: Uint8Array, screen: Uint8Array, width: number, height: number): void {
  let at = 0;
  for (let y = 0; y < height; y++) {
    at++; // the packet count, unused: the line's width ends it
    let x = 0;
    while (x < width) {
      if (at >= body.length) throw new FormatError('FLC byte-run frame is short');
      const n = (body[at++] << 24) >> 24;
      if (n > 0) {
        if (x + n > width || at >= body.length) throw new FormatError('FLC byte run crosses its line');
        screen.fill(body[at++], y * width + x, y * width + x + n);
        x += n;
      } else if (n < 0) {
        if (x - n > width || at - n > body.length) throw new FormatError('FLC literal run crosses its line');
        screen.set(body.subarray(at, at - n), y * width + x);
        at -= n;
        x -= n;
      }
    }
  }
}

function lineDelta(body: Uint8Array, screen: Uint8Array, width: number, height: number): void {
  let at = 0;
  let lines = u16(body, at);
  at += 2;
  let y = 0;
  while (lines > 0) {
    if (at + 2 > body.length) throw new FormatError('FLC delta frame is short');
    const word = (u16(body, at) << 16) >> 16;
    at += 2;
    if (word < 0) {
      if ((word & 0x4000) !== 0) y -= word;
      else if (y < height) screen[y * width + width - 1] = word & 0xff;
      continue;
    }
    if (y >= height) throw new FormatError('FLC delta goes below the frame');
    let x = 0;
    for (let p = 0; p < word; p++) {
      if (at + 2 > body.length) throw new FormatError('FLC delta frame is short');
      x += body[at++];
      const n = (body[at++] << 24) >> 24;
      if (n > 0) {
        if (x + 2 * n > width || at + 2 * n > body.length) throw new FormatError('FLC delta crosses its line');
        screen.set(body.subarray(at, at + 2 * n), y * width + x);
        at += 2 * n;
        x += 2 * n;
      } else if (n < 0) {
        if (x - 2 * n > width || at + 2 > body.length) throw new FormatError('FLC delta crosses its line');
        for (let k = 0; k < -n; k++) {
          screen[y * width + x++] = body[at];
          screen[y * width + x++] = body[at + 1];
        }
        at += 2;
      }
    }
    y++;
    lines--;
  }
}
