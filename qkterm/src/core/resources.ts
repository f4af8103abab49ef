// Finding what the door names (pictures, sprites, fonts, palettes, effects,
// animations) in the resource store. The door selects a resource set ("2f"
// and a name prefix) and a theme ("t"); names are looked for, in this order,
// in the ZIP containers of the set, in the theme's container, in the banks the
// theme lists (BANK= lines of its THEME.TXT), and last as files of the store.
// Decoded things are kept until the store or the selection changes.

import { Animation, decodeFlc } from './flc.js';
import { BitmapFont, decodePcx, FormatError, parseFont, Picture } from './pcx.js';
import { doorName, foldCase, nameKey } from './names.js';
import { ResourceStore } from './store.js';
import { readZip } from './zip.js';

export class MissingResource extends Error {}

const PAL_SIZE = 768;
const MAX_CONTAINERS = 32;

export class ResourceLibrary {
  private setPrefix = '';
  private themeName = '';
  private containers: Map<string, Uint8Array>[] | null = null;
  /** read containers, by name, with the size and stamp they were read at */
  private readonly opened = new Map<string, { version: string; entries: Map<string, Uint8Array> | null }>();
  private readonly decoded = new Map<string, unknown>();
  /** what was decoded from which bytes: a new selection finds the same files decoded already */
  private readonly fromBytes = new WeakMap<Uint8Array, Map<string, unknown>>();
  /** containers that could not be read, each reported once */
  private readonly broken = new Set<string>();

  constructor(
    private readonly store: ResourceStore,
    private readonly report: (message: string) => void,
  ) {}

  // Names from the door (its commands and its theme's text) are bytes; the store's are in the
  // characters the PC shows for them, as are an archive's (see doorName).
  select(prefix: string): void {
    prefix = doorName(prefix);
    if (prefix === this.setPrefix) return;
    this.setPrefix = prefix;
    this.reselect();
  }

  theme(name: string): void {
    name = doorName(name);
    if (name === this.themeName) return;
    this.themeName = name;
    this.reselect();
  }

  /** Names may now be found elsewhere; the files themselves have not changed. */
  private reselect(): void {
    this.containers = null;
    this.decoded.clear();
  }

  /** The store has changed: read everything again when next asked. */
  invalidate(): void {
    this.reselect();
    this.opened.clear();
    this.broken.clear();
  }

  /** The bytes of a named resource, or null when no container and no file holds it. */
  find(name: string): Uint8Array | null {
    const wanted = doorName(name);
    const key = nameKey(wanted);
    for (const entries of this.searchOrder()) {
      const hit = entries.get(key);
      if (hit) return hit;
    }
    return this.store.read(wanted);
  }

  picture(name: string): Picture {
    return this.cached('pcx:' + name, () => this.decode(this.need(name, 'picture'), 'pcx', decodePcx));
  }

  /** A sprite by its name, with or without ".PCX". */
  sprite(name: string): Picture {
    return this.cached('sprite:' + name, () => {
      const data = this.find(name) ?? (/\.pcx$/i.test(name) ? null : this.find(name + '.PCX'));
      if (!data) throw new MissingResource(`sprite ${name} is not in the resources`);
      return this.decode(data, 'pcx', decodePcx);
    });
  }

  font(name: string): BitmapFont {
    return this.cached('fnt:' + name, () => parseFont(name, this.need(name, 'font')));
  }

  palette(name: string): Uint8Array {
    return this.cached('pal:' + name, () => {
      const data = this.find(/\.pal$/i.test(name) ? name : name + '.PAL');
      if (!data) throw new MissingResource(`palette ${name} is not in the resources`);
      if (data.length !== PAL_SIZE) throw new FormatError(`palette ${name} is ${data.length} bytes, not ${PAL_SIZE}`);
      return data;
    });
  }

  animation(name: string): Animation {
    return this.cached('flc:' + name, () => this.decode(this.need(name, 'animation'), 'flc', decodeFlc));
  }

  /** An effects file's command lines, comments and blank lines left out. */
  script(name: string): string[] {
    return this.cached('fx:' + name, () => textLines(this.need(name, 'effects file')).filter((l) => l && !l.startsWith(';')));
  }

  private need(name: string, what: string): Uint8Array {
    const data = this.find(name);
    if (!data) throw new MissingResource(`${what} ${name} is not in the resources`);
    return data;
  }

  private decode<T>(data: Uint8Array, kind: string, make: (data: Uint8Array) => T): T {
    let done = this.fromBytes.get(data);
    if (!done) this.fromBytes.set(data, (done = new Map()));
    if (done.has(kind)) return done.get(kind) as T;
    const value = make(data);
    done.set(kind, value);
    return value;
  }

  private cached<T>(key: string, make: () => T): T {
    const k = foldCase(key);
    if (this.decoded.has(k)) return this.decoded.get(k) as T;
    const value = make();
    this.decoded.set(k, value);
    return value;
  }

  private searchOrder(): Map<string, Uint8Array>[] {
    if (this.containers) return this.containers;
    const names: string[] = [];
    if (this.setPrefix) {
      const prefix = foldCase(this.setPrefix);
      for (const f of this.store.list().sort((a, b) => (a.name < b.name ? -1 : 1)))
        if (foldCase(f.name).startsWith(prefix)) names.push(f.name);
    }
    const out: Map<string, Uint8Array>[] = [];
    const seen = new Set<string>();
    const add = (name: string) => {
      const key = nameKey(name);
      if (seen.has(key) || seen.size >= MAX_CONTAINERS) return;
      seen.add(key);
      const entries = this.open(name);
      if (entries) out.push(entries);
    };
    for (const name of names) add(name);
    if (this.themeName) {
      add(this.themeName);
      const manifest = this.open(this.themeName)?.get('THEME.TXT');
      if (manifest)
        for (const line of textLines(manifest)) {
          const m = /^BANK=(.+)$/i.exec(line);
          if (m) add(doorName(m[1].trim()));
        }
    }
    this.containers = out;
    return out;
  }

  private open(name: string): Map<string, Uint8Array> | null {
    const file = this.store.stat(name);
    if (!file) return null;
    const version = `${file.size},${file.stamp.date},${file.stamp.time}`;
    const known = this.opened.get(nameKey(name));
    if (known && known.version === version) return known.entries;
    const data = this.store.read(name);
    let entries: Map<string, Uint8Array> | null = null;
    if (data)
      try {
        entries = new Map<string, Uint8Array>();
        for (const e of readZip(data)) entries.set(nameKey(e.name), e.data);
      } catch (e) {
        entries = null;
        if (!this.broken.has(name)) {
          this.broken.add(name);
          this.report(`resource container ${name} cannot be read: ${(e as Error).message}`);
        }
      }
    this.opened.set(nameKey(name), { version, entries });
    return entries;
  }
}

function textLines(data: Uint8Array): string[] {
  let s = '';
  for (let i = 0; i < data.length && i < 65536; i++) s += String.fromCharCode(data[i]);
  return s.split(/\r?\n/).map((l) => l.trim());
}
