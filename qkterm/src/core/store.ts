// The resource store: every file the door has sent, with its size and the DOS
// stamp it arrived with. The core sees it through this seam only; the Node
// host keeps it in a directory, tests and the browser in memory.

import { DosStamp, signatureText } from './dostime.js';
import { nameKey, storeName } from './names.js';

export interface StoredFile {
  /** the name as the store holds it (forward slashes, letter case as received) */
  name: string;
  size: number;
  stamp: DosStamp;
}

export interface ResourceStore {
  /** The file, matched without regard to case, or null. Refused names give null. */
  stat(name: string): StoredFile | null;
  read(name: string): Uint8Array | null;
  /** Replaces any file of the same name (in any letter case). Throws on a refused name. */
  write(name: string, data: Uint8Array, stamp: DosStamp): StoredFile;
  list(): StoredFile[];
}

/** The answer to "dm", "df" and "dr": the signature of the store's copy, or "NO". */
export function fileSignature(store: ResourceStore, name: string): string {
  const file = store.stat(name);
  return file ? signatureText(file.size, file.stamp) : 'NO';
}

export class MemoryStore implements ResourceStore {
  private readonly files = new Map<string, { file: StoredFile; data: Uint8Array }>();

  stat(name: string): StoredFile | null {
    const safe = storeName(name);
    if (safe === null) return null;
    const hit = this.files.get(nameKey(safe));
    return hit ? { ...hit.file } : null;
  }

  read(name: string): Uint8Array | null {
    const safe = storeName(name);
    if (safe === null) return null;
    return this.files.get(nameKey(safe))?.data ?? null;
  }

  write(name: string, data: Uint8Array, stamp: DosStamp): StoredFile {
    const safe = storeName(name);
    if (safe === null) throw new Error(`refused file name ${JSON.stringify(name)}`);
    const file = { name: safe, size: data.length, stamp: { ...stamp } };
    this.files.set(nameKey(safe), { file, data: data.slice() });
    return { ...file };
  }

  list(): StoredFile[] {
    return [...this.files.values()].map((f) => ({ ...f.file }));
  }
}
