// The resource store in the browser: IndexedDB keeps the files the door sent,
// with the DOS stamps they came with, from one visit to the next. The core asks
// synchronously, so every file is read into memory when the page opens and
// each write goes to memory at once and to IndexedDB behind it.

import { DosStamp, MemoryStore, nameKey, ResourceStore, StoredFile } from '../core/index.js';

const DB_VERSION = 1;
const FILES = 'files';

interface Row {
  key: string;
  name: string;
  stamp: DosStamp;
  data: Uint8Array;
}

export class BrowserStore implements ResourceStore {
  private memory = new MemoryStore();
  private pending: Promise<void> = Promise.resolve();
  /** the last write IndexedDB refused, for the page to show */
  problem: string | null = null;

  private constructor(private readonly db: IDBDatabase | null) {}

  /** Opens (or creates) the store. Without IndexedDB (a private window) it keeps files for this visit only. */
  static async open(name = 'qkterm'): Promise<BrowserStore> {
    let db: IDBDatabase | null = null;
    try {
      db = await openDb(name);
    } catch (e) {
      const store = new BrowserStore(null);
      store.problem = `files are kept for this visit only: ${(e as Error).message}`;
      return store;
    }
    const store = new BrowserStore(db);
    const rows = await request<Row[]>(db.transaction(FILES, 'readonly').objectStore(FILES).getAll());
    for (const row of rows) store.memory.write(row.name, row.data, row.stamp);
    return store;
  }

  stat(name: string): StoredFile | null {
    return this.memory.stat(name);
  }

  read(name: string): Uint8Array | null {
    return this.memory.read(name);
  }

  list(): StoredFile[] {
    return this.memory.list();
  }

  write(name: string, data: Uint8Array, stamp: DosStamp): StoredFile {
    const file = this.memory.write(name, data, stamp);
    const row: Row = { key: nameKey(file.name), name: file.name, stamp: file.stamp, data: this.memory.read(file.name)! };
    this.queue((store) => store.put(row));
    return file;
  }

  /** Forgets every file (the page's "empty the store"). */
  clear(): Promise<void> {
    this.memory = new MemoryStore();
    this.queue((store) => store.clear());
    return this.flushed();
  }

  /** Resolves when everything written so far is in IndexedDB. */
  flushed(): Promise<void> {
    return this.pending;
  }

  /**
   * Holds the IndexedDB writes back until the returned function is called (while an upload runs:
   * copying a large file into IndexedDB stalls the page, and with it the upload's next answer).
   * The files are in memory at once as ever.
   */
  hold(): () => void {
    let release = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    this.pending = this.pending.then(() => gate);
    return release;
  }

  private queue(op: (store: IDBObjectStore) => IDBRequest): void {
    const db = this.db;
    if (!db) return;
    this.pending = this.pending.then(async () => {
      try {
        const tx = db.transaction(FILES, 'readwrite');
        op(tx.objectStore(FILES));
        await done(tx);
      } catch (e) {
        this.problem = `a file could not be kept: ${(e as Error).message}`;
      }
    });
  }
}

function openDb(name: string): Promise<IDBDatabase> {
  if (typeof indexedDB === 'undefined') return Promise.reject(new Error('no IndexedDB'));
  const req = indexedDB.open(name, DB_VERSION);
  req.onupgradeneeded = () => {
    if (!req.result.objectStoreNames.contains(FILES)) req.result.createObjectStore(FILES, { keyPath: 'key' });
  };
  return request(req);
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
  });
}

function done(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onabort = tx.onerror = () => reject(tx.error ?? new Error('IndexedDB transaction failed'));
  });
}
