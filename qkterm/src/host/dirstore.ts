// The resource store on disk: one directory, files under their own names, the
// modification time set to the DOS stamp (as unzip does), and a small index
// that keeps the exact stamp beside it. The index is what answers a query
// when the file is still the one written; a file changed behind the store's
// back is described from its own size and time instead.

import * as fs from 'node:fs';
import * as path from 'node:path';
import { DosStamp, dateFromStamp, stampFromDate } from '../core/dostime.js';
import { foldCase, nameKey, storeName } from '../core/names.js';
import { ResourceStore, StoredFile } from '../core/store.js';

export const INDEX_NAME = '.qkterm-index.json';

/**
 * The store's own files: the index, its temporary copy, and the temporary copy of a file being
 * written. No name from outside may take one of these, in any letter case or folder: a folder
 * named like the index's temporary copy would stop every later write.
 */
function ownName(part: string): boolean {
  const folded = foldCase(part);
  return folded === foldCase(INDEX_NAME) || folded.startsWith(`${foldCase(INDEX_NAME)}.`) || /\.\d+\.PART$/.test(folded);
}

/** Names of a folder's entries that match part the DOS way: its own spelling first. */
function spelling(names: string[], part: string): string | undefined {
  return names.includes(part) ? part : names.find((n) => foldCase(n) === foldCase(part));
}

interface IndexEntry {
  size: number;
  mtimeMs: number;
  date: number;
  time: number;
}

export class DirectoryStore implements ResourceStore {
  readonly root: string;
  private index: Record<string, IndexEntry> = {};

  constructor(root: string) {
    fs.mkdirSync(root, { recursive: true });
    this.root = fs.realpathSync(root);
    try {
      const parsed = JSON.parse(fs.readFileSync(path.join(this.root, INDEX_NAME), 'utf8'));
      if (parsed && typeof parsed === 'object') this.index = parsed;
    } catch {
      // No index yet, or a damaged one: stamps come from the files themselves.
    }
  }

  /** The path of an existing entry, matched component by component without regard to case. */
  private find(safe: string): string | null {
    let dir = this.root;
    const parts = safe.split('/');
    for (let k = 0; k < parts.length; k++) {
      let names: string[];
      try {
        names = fs.readdirSync(dir);
      } catch {
        return null;
      }
      const part = parts[k];
      const hit = spelling(names, part);
      if (hit === undefined) return null;
      dir = path.join(dir, hit);
    }
    return this.contained(dir) ? dir : null;
  }

  /** Guards against a link inside the store that points out of it. */
  private contained(p: string): boolean {
    let real: string;
    try {
      real = fs.realpathSync(p);
    } catch {
      return false;
    }
    return real === this.root || real.startsWith(this.root + path.sep);
  }

  private relative(p: string): string {
    return path.relative(this.root, p).split(path.sep).join('/');
  }

  stat(name: string): StoredFile | null {
    const safe = storeName(name);
    if (safe === null || safe.split('/').some(ownName)) return null;
    const p = this.find(safe);
    if (!p) return null;
    const st = fs.statSync(p);
    if (!st.isFile()) return null;
    const rel = this.relative(p);
    const known = this.index[nameKey(rel)];
    const stamp: DosStamp =
      known && known.size === st.size && known.mtimeMs === st.mtimeMs ? { date: known.date, time: known.time } : stampFromDate(st.mtime);
    return { name: rel, size: st.size, stamp };
  }

  read(name: string): Uint8Array | null {
    const file = this.stat(name);
    return file ? new Uint8Array(fs.readFileSync(path.join(this.root, file.name))) : null;
  }

  write(name: string, data: Uint8Array, stamp: DosStamp): StoredFile {
    const safe = storeName(name);
    if (safe === null) throw new Error(`refused file name ${JSON.stringify(name)}`);
    if (safe.split('/').some(ownName)) throw new Error(`${name} is a name the store keeps for its own files`);
    let target = this.find(safe);
    if (!target) {
      const parts = safe.split('/');
      let dir = this.root;
      for (let k = 0; k < parts.length; k++) {
        const part = parts[k];
        const hit = spelling(fs.readdirSync(dir), part);
        const next = path.join(dir, hit ?? part);
        if (hit !== undefined && !this.contained(next)) throw new Error(`${name} would leave the store`);
        if (k === parts.length - 1) target = next;
        else if (hit === undefined) fs.mkdirSync(next);
        else if (!fs.statSync(next).isDirectory()) throw new Error(`${name}: ${this.relative(next)} is a file in the store, not a folder`);
        dir = next;
      }
      if (!target) throw new Error(`refused file name ${JSON.stringify(name)}`);
    }
    if (fs.statSync(target, { throwIfNoEntry: false })?.isDirectory()) throw new Error(`${name}: ${this.relative(target)} is a folder in the store`);
    // Written beside the old copy and renamed over it: an interrupted write
    // leaves the previous file intact, and a failed one leaves nothing.
    const temporary = `${target}.${process.pid}.part`;
    try {
      fs.writeFileSync(temporary, data);
      const when = dateFromStamp(stamp);
      fs.utimesSync(temporary, when, when);
      fs.renameSync(temporary, target);
    } catch (e) {
      fs.rmSync(temporary, { force: true });
      throw e;
    }
    const st = fs.statSync(target);
    const rel = this.relative(target);
    this.index[nameKey(rel)] = { size: st.size, mtimeMs: st.mtimeMs, date: stamp.date, time: stamp.time };
    this.saveIndex();
    return { name: rel, size: st.size, stamp: { ...stamp } };
  }

  private saveIndex(): void {
    const p = path.join(this.root, INDEX_NAME);
    const temporary = `${p}.${process.pid}.part`;
    try {
      fs.writeFileSync(temporary, JSON.stringify(this.index));
      fs.renameSync(temporary, p);
    } catch (e) {
      fs.rmSync(temporary, { force: true });
      throw e;
    }
  }

  list(): StoredFile[] {
    const out: StoredFile[] = [];
    const walk = (dir: string) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, entry.name);
        if (entry.isDirectory()) walk(p);
        else if (entry.isFile() && !ownName(entry.name)) {
          const f = this.stat(this.relative(p));
          if (f) out.push(f);
        }
      }
    };
    walk(this.root);
    return out;
  }
}
