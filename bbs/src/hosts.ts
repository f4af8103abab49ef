// The host names the BBS answers to. A page on any other name could be a
// stranger's site whose name was pointed at this machine after the visitor's
// browser loaded it (DNS rebinding): such a page is same-origin with itself,
// so only the Host header tells it apart, and it gets nothing, page or line.

import * as os from 'node:os';

const WILDCARDS = new Set(['', '0.0.0.0', '::', '[::]']);

/** A host name as compared: lower case, without brackets, port or the root's trailing dot. */
export function hostName(header: string): string {
  let h = header.trim().toLowerCase();
  if (h.startsWith('[')) {
    const close = h.indexOf(']');
    return close < 0 ? h : h.slice(1, close);
  }
  const colon = h.indexOf(':');
  // One colon is a port; more are an IPv6 address without brackets (not valid in Host, kept whole).
  if (colon >= 0 && h.indexOf(':', colon + 1) < 0) h = h.slice(0, colon);
  return h.endsWith('.') ? h.slice(0, -1) : h;
}

/**
 * The listen address, `localhost` and the names the sysop gave. Listening on every address, the
 * machine's own addresses and host name are its names too (a caller on the LAN types one of them).
 */
export function allowedHosts(listen: string, extra: readonly string[] = []): Set<string> {
  const names = new Set<string>(['localhost']);
  if (WILDCARDS.has(listen)) {
    for (const list of Object.values(os.networkInterfaces())) for (const a of list ?? []) names.add(hostName(a.address));
    names.add('127.0.0.1');
    names.add('::1');
    names.add(hostName(os.hostname()));
  } else names.add(hostName(listen));
  for (const name of extra) if (name.trim()) names.add(hostName(name));
  return names;
}

export function hostAllowed(header: string | undefined, allowed: ReadonlySet<string>): boolean {
  return header !== undefined && allowed.has(hostName(header));
}
