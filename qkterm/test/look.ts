// The game directory the asset build makes, as a terminal's resource store:
// made once per test run by the generator in assets/tools.

import { execFileSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { MemoryStore, stampFromDate, Terminal } from '../src/core/index.js';
import { tempDir } from './helpers.js';

export const ROOT = path.resolve(__dirname, '../../..');
const GENERATOR = path.join(ROOT, 'assets/tools/make_game.py');

/** The files a new install's game directory holds that the door sends to the terminal. */
export const RESOURCE_FILES = ['FLIPOv1.S3M', 'o8x8.fnt', 'FLIPO1v1.S3M', 'FLIPOv1.FLC', 'FLIPOv1.THE', 'FLIPOv1.bit', 'FLIPOv1.RES', 'FLIPOv1.REM'];

let built: string | null = null;

export function gameDir(): string {
  if (!built) {
    built = tempDir('game');
    execFileSync('python3', [GENERATOR, built], { stdio: 'inherit' });
  }
  return built;
}

/** A store holding what the door uploads: the eight resource files, with their stamps. */
export function gameStore(leaveOut: string[] = []): MemoryStore {
  const dir = gameDir();
  const store = new MemoryStore();
  for (const name of RESOURCE_FILES) {
    if (leaveOut.includes(name)) continue;
    const file = path.join(dir, name);
    store.write(name, fs.readFileSync(file), stampFromDate(fs.statSync(file).mtime));
  }
  return store;
}

/** The colour of a pixel of the visible screen. */
export function pixel(t: Terminal, x: number, y: number): [number, number, number] {
  const v = t.visible();
  const at = (y * v.width + x) * 4;
  return [v.rgba[at], v.rgba[at + 1], v.rgba[at + 2]];
}

/** The palette's colour of an index, as the visible screen shows it. */
export function paletteColour(t: Terminal, index: number): [number, number, number] {
  const p = t.renderer.palette;
  return [p[index * 3], p[index * 3 + 1], p[index * 3 + 2]];
}

/** How many pixels of a rectangle (ends included) have the colour. */
export function countColour(t: Terminal, x1: number, y1: number, x2: number, y2: number, rgb: [number, number, number]): number {
  const v = t.visible();
  let n = 0;
  for (let y = y1; y <= y2; y++)
    for (let x = x1; x <= x2; x++) {
      const at = (y * v.width + x) * 4;
      if (v.rgba[at] === rgb[0] && v.rgba[at + 1] === rgb[1] && v.rgba[at + 2] === rgb[2]) n++;
    }
  return n;
}
