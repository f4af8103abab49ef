// What one caller, or one far end opening lines and leaving them idle, may hold
// of the BBS: lines waiting at the name prompt are counted in all and per
// remote address, and past either bound a new line is refused at once. A flood
// of refusals or of failed accepts is logged as a few lines, not one a call.

import { isIPv6 } from 'node:net';

/** Lines at the name prompt in all, and from one address, unless the sysop says otherwise. */
export const DEFAULT_MAX_WAITING = 64;
export const DEFAULT_MAX_WAITING_PER_ADDRESS = 8;
/** A browser fetches the page over a few connections at once: plain HTTP connections an address may hold, per prompt line. */
export const HTTP_CONNECTIONS_PER_LINE = 4;

export const TOO_MANY_WAITING = 'Too many callers are at the name prompt. Please call again later.';
export const TOO_MANY_FROM_ADDRESS = 'Too many lines from your address are at the name prompt. Please call again later.';

/**
 * The key an address is counted under: an IPv4 address (also written as an IPv6-mapped one) as
 * it is, an IPv6 address by its /64 network, which one machine usually holds whole.
 */
export function addressKey(remote: string | undefined): string {
  if (!remote) return '?';
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/i.exec(remote);
  if (mapped) return mapped[1];
  if (!isIPv6(remote)) return remote;
  const [head, tail = ''] = remote.split('%')[0].toLowerCase().split('::');
  const left = head ? head.split(':') : [];
  const right = tail ? tail.split(':') : [];
  const groups = remote.includes('::') ? [...left, ...new Array<string>(8 - left.length - right.length).fill('0'), ...right] : left;
  return `${groups.slice(0, 4).map((g) => g.replace(/^0+(?=.)/, '')).join(':')}::/64`;
}

/** Counts held by key, with a bound on each key and on all of them together. */
export class Counter {
  private total = 0;
  private readonly held = new Map<string, number>();

  constructor(
    readonly maxTotal: number,
    readonly maxPerKey: number,
  ) {}

  get size(): number {
    return this.total;
  }

  /** Takes one for key: a function that gives it back (once), or why not: 'total' or 'key'. */
  take(key: string): (() => void) | 'total' | 'key' {
    if (this.total >= this.maxTotal) return 'total';
    const mine = this.held.get(key) ?? 0;
    if (mine >= this.maxPerKey) return 'key';
    this.total++;
    this.held.set(key, mine + 1);
    let given = false;
    return () => {
      if (given) return;
      given = true;
      this.total--;
      const left = (this.held.get(key) ?? 1) - 1;
      if (left > 0) this.held.set(key, left);
      else this.held.delete(key);
    };
  }
}

/**
 * A log line that may come thousands of times a second under a flood: the first of each kind in
 * a window is logged as it is, the rest are counted and told in one line when the window ends.
 */
export class BurstLog {
  private readonly windows = new Map<string, { extra: number; timer: NodeJS.Timeout }>();

  constructor(
    private readonly log: (line: string) => void,
    private readonly windowMs = 10_000,
  ) {}

  note(kind: string, line: string): void {
    const open = this.windows.get(kind);
    if (open) {
      open.extra++;
      return;
    }
    this.log(line);
    const timer = setTimeout(() => {
      const w = this.windows.get(kind);
      this.windows.delete(kind);
      if (w && w.extra > 0) this.log(`${kind}: ${w.extra} more in the last ${Math.round(this.windowMs / 1000)} s`);
    }, this.windowMs);
    timer.unref();
    this.windows.set(kind, { extra: 0, timer });
  }

  /** Tells what is still counted, at once. */
  flush(): void {
    for (const [kind, w] of this.windows) {
      clearTimeout(w.timer);
      if (w.extra > 0) this.log(`${kind}: ${w.extra} more`);
    }
    this.windows.clear();
  }
}
