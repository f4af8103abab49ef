// What the BBS needs from the door's SETUP.DAT: how many nodes there are, and
// where each node's DOOR.SYS goes. The location is a DOS path as the door reads
// it; the drive map (FLIPO_DRIVES, the door's own setting) turns it into a
// folder here, matched without regard to case the way the door matches it.

import * as fs from 'node:fs';
import * as path from 'node:path';

export const RECORD_SIZE = 203;
const DROP_OFFSET = 5;
const DROP_CAPACITY = 79;

export type DriveMap = Map<string, string>;

/** "C=/srv/bbs;D=/mnt/cd" as the door reads it; C is / when nothing else is said. */
export function parseDrives(text: string | undefined): DriveMap {
  const drives: DriveMap = new Map();
  for (const part of (text ?? '').split(';')) {
    const m = /^\s*([A-Za-z])\s*=\s*(.+?)\s*$/.exec(part);
    if (m) drives.set(m[1].toUpperCase(), m[2]);
  }
  if (drives.size === 0) drives.set('C', '/');
  return drives;
}

/** The drop-file locations of every node in SETUP.DAT, node 1 first. */
export function readDropLocations(setupFile: string): string[] {
  return dropLocations(fs.readFileSync(setupFile));
}

function dropLocations(data: Buffer): string[] {
  const count = Math.floor(data.length / RECORD_SIZE);
  const out: string[] = [];
  for (let i = 0; i < count; i++) {
    const at = i * RECORD_SIZE + DROP_OFFSET;
    const length = Math.min(data[at], DROP_CAPACITY);
    out.push(data.subarray(at + 1, at + 1 + length).toString('latin1'));
  }
  return out;
}

/**
 * SETUP.DAT as the BBS keeps it: read once, and again only when the file's size, times or inode
 * say it has changed (a stat takes no descriptor). When a new read fails (descriptors used up,
 * the file being replaced) the last good copy answers and the failure is told once.
 */
export class SetupFile {
  private locations: string[];
  private seen: string;
  private failing = false;

  constructor(
    readonly file: string,
    private readonly log: (line: string) => void = () => {},
  ) {
    this.seen = SetupFile.version(fs.statSync(file));
    this.locations = readDropLocations(file);
  }

  private static version(st: fs.Stats): string {
    return `${st.ino}:${st.size}:${st.mtimeMs}:${st.ctimeMs}`;
  }

  /** The drop-file locations of every node, node 1 first. */
  dropLocations(): string[] {
    try {
      const now = SetupFile.version(fs.statSync(this.file));
      if (now !== this.seen) {
        this.locations = readDropLocations(this.file);
        this.seen = now;
      }
      if (this.failing) this.log(`${this.file} is read again`);
      this.failing = false;
    } catch (e) {
      if (!this.failing) this.log(`${this.file} could not be read again (${(e as Error).message}); the copy read before stands`);
      this.failing = true;
    }
    return this.locations;
  }
}

/**
 * The folder that receives a node's DOOR.SYS. "n/a" is the game directory; a
 * location with a dot in it names the file, so its last part goes.
 */
export function dropFolder(location: string, gameDir: string, drives: DriveMap): string {
  let dos = location;
  if (dos.toLowerCase() === 'n/a') return gameDir;
  if (dos.includes('.')) {
    const cut = dos.lastIndexOf('\\');
    dos = cut < 0 ? '' : dos.slice(0, cut + 1);
  }
  if (dos.endsWith('\\')) dos = dos.slice(0, -1);
  if (dos === '') return gameDir;
  let base = gameDir;
  const drive = /^([A-Za-z]):/.exec(dos);
  if (drive) {
    const root = drives.get(drive[1].toUpperCase());
    if (root === undefined) throw new Error(`drop-file location ${location} is on drive ${drive[1]}:, which FLIPO_DRIVES does not map`);
    base = dos[2] === '\\' ? root : path.resolve(root);
    dos = dos.slice(2);
  } else if (dos.startsWith('\\')) {
    base = drives.get('C') ?? '/';
  }
  const parts = dos.split('\\').filter((p) => p !== '' && p !== '.');
  return caselessJoin(base, parts);
}

/** Joins the parts below base, taking the spelling of a folder that exists in another letter case. */
function caselessJoin(base: string, parts: string[]): string {
  let at = base;
  for (const part of parts) {
    if (part === '..') {
      at = path.dirname(at);
      continue;
    }
    let name = part;
    try {
      const hit = fs.readdirSync(at).find((n) => n.toUpperCase() === part.toUpperCase());
      if (hit) name = hit;
    } catch {
      // a folder that does not exist yet: made with the spelling the setup gives
    }
    at = path.join(at, name);
  }
  return at;
}
