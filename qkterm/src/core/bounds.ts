// What the terminal keeps of a door's stream is bounded, whatever the stream:
// the terminal calls any BBS, and a few bytes of command could otherwise ask
// for a new 300 KB block or a new text each. Every collection the commands
// grow has a count and a byte bound; past either, the oldest entry (for
// saved blocks, the one used longest ago) is dropped and a problem is told.
//
// The budget, most a stream can make the core hold:
//   saved blocks' pixels            96 MB  (about 320 whole screens)
//   saved blocks' copies of items   16 MB
//   the three pages' items          3 x 4 MB
//   regions, fields, buttons, keys  4 x 1,024 entries of at most a frame (1 KB) each
//   windows                         32, each at most 640 x 480 cells (600 KB)
//   missing-picture names           256
//   pages, screen and RGBA          about 3 MB
//   event log and problems          2,000 events and 200 problems of at most a frame each
// In all well under 256 MB; the resources in the store are the store's concern.

export const MAX_BLOCKS = 1024;
export const MAX_BLOCK_PIXEL_BYTES = 96 * 1024 * 1024;
export const MAX_BLOCK_ITEM_BYTES = 16 * 1024 * 1024;
export const MAX_PAGE_ITEMS = 4096;
export const MAX_PAGE_ITEM_BYTES = 4 * 1024 * 1024;
/** regions, fields, push buttons and key mappings, each */
export const MAX_INPUTS = 1024;
export const MAX_WINDOWS = 32;
export const MAX_MISSING_PICTURES = 256;

/** What an item or entry is counted as: its fields, and its text as UTF-16. */
export function textBytes(text: string): number {
  return 64 + 2 * text.length;
}

/**
 * A Map with a bound on its entries and on their bytes (as `cost` counts them). Setting a new
 * key past either bound drops the oldest entries first; with `touch`, a read or an overwrite
 * makes an entry the newest, so it is the one used longest ago that goes. Each drop is handed
 * to `dropped`. An entry larger than the whole byte bound is not kept at all.
 */
export class BoundedMap<K, V> extends Map<K, V> {
  private bytes = 0;
  private readonly costs = new Map<K, number>();

  constructor(
    readonly maxEntries: number,
    readonly maxBytes: number,
    private readonly cost: (value: V, key: K) => number = () => 0,
    private readonly options: { touch?: boolean; dropped?: (key: K, value: V, why: 'count' | 'bytes') => void } = {},
  ) {
    super();
  }

  /** The bytes the entries are counted as. */
  get usedBytes(): number {
    return this.bytes;
  }

  override get(key: K): V | undefined {
    const value = super.get(key);
    if (value !== undefined && this.options.touch) {
      super.delete(key);
      super.set(key, value);
    }
    return value;
  }

  override set(key: K, value: V): this {
    // The constructor of Map calls set before the fields exist.
    if (!this.costs) return super.set(key, value);
    const size = this.cost(value, key);
    if (super.has(key)) {
      this.bytes -= this.costs.get(key) ?? 0;
      if (this.options.touch) super.delete(key);
    }
    if (size > this.maxBytes) {
      this.delete(key);
      this.options.dropped?.(key, value, 'bytes');
      return this;
    }
    super.set(key, value);
    this.costs.set(key, size);
    this.bytes += size;
    while (this.size > this.maxEntries || this.bytes > this.maxBytes) {
      const oldest = this.keys().next().value as K;
      if (oldest === key) break;
      const why = this.size > this.maxEntries ? 'count' : 'bytes';
      const gone = super.get(oldest) as V;
      this.delete(oldest);
      this.options.dropped?.(oldest, gone, why);
    }
    return this;
  }

  override delete(key: K): boolean {
    if (!super.has(key)) return false;
    this.bytes -= this.costs.get(key) ?? 0;
    this.costs.delete(key);
    return super.delete(key);
  }

  override clear(): void {
    super.clear();
    this.costs.clear();
    this.bytes = 0;
  }
}

/**
 * Tells a drop the first time and then once for every thousand: a stream that overruns a bound
 * on every command is one problem in the log, not a flood of them.
 */
export class DropReporter {
  private counts = new Map<string, number>();

  constructor(private readonly report: (message: string) => void) {}

  drop(what: string, message: () => string): void {
    const n = (this.counts.get(what) ?? 0) + 1;
    this.counts.set(what, n);
    if (n === 1) this.report(message());
    else if (n % 1000 === 0) this.report(`${what}: ${n} dropped so far`);
  }
}
