// What the page and its line's worker say to each other (line.ts, lineworker.ts).

/** The most the worker hands the page before the page has taken it (a few of the BBS's messages). */
export const LINE_BACKLOG = 1 << 20;

/** Slots of the shared counters: bytes the worker has handed over, bytes the page has taken (both wrap). */
export const SHARED_GIVEN = 0;
export const SHARED_TAKEN = 1;

/** The first message opens the socket; every later one is bytes to send. */
export type LineToWorker = { url: string; shared: SharedArrayBuffer } | Uint8Array;

/** A message's bytes, or what happened to the socket. */
export type LineFromWorker = ArrayBuffer | { kind: 'open' } | { kind: 'close'; code: number; reason: string };
