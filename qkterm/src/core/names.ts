// File names that reach the store come from outside: a query from the door,
// a ZMODEM file offer, an entry of a received archive. The store is one
// directory; a name may name a file in it or in a folder below it, never
// anything above it or elsewhere on the caller's machine.

import { cp437Char } from './cp437.js';

/** Why a name was refused, or null when it is fit for the store. */
export function nameProblem(raw: string): string | null {
  if (raw.length === 0) return 'empty name';
  if (raw.length > 255) return 'name longer than 255 characters';
  for (let i = 0; i < raw.length; i++) {
    const c = raw.charCodeAt(i);
    if (c < 0x20 || c === 0x7f || c === 0xff) return 'control character in name';
  }
  const name = raw.replace(/\\/g, '/');
  if (name.startsWith('/')) return 'absolute path';
  if (/^[A-Za-z]:/.test(name) || name.includes(':')) return 'drive or device in name';
  const parts = name.split('/');
  for (const part of parts) {
    if (part === '' || part === '.' || part === '..') return 'path leaves the store';
    if (part.trim() === '') return 'blank path component';
  }
  return null;
}

/** The name in the store's own form (forward slashes), or null when it is refused. */
export function storeName(raw: string): string | null {
  return nameProblem(raw) === null ? raw.replace(/\\/g, '/') : null;
}

/**
 * Letter case folded as the door folds it: a-z only. Other letters stay as they are, so that
 * "\u00df.TXT" (or CP437's 0xDF, a block) never becomes "SS.TXT" and takes that file's place.
 */
export function foldCase(text: string): string {
  return text.replace(/[a-z]+/g, (m) => m.toUpperCase());
}

/** Names are matched the DOS way: without regard to letter case. */
export function nameKey(name: string): string {
  return foldCase(name.replace(/\\/g, '/'));
}

/**
 * A file name as the door sends it on the line (one character a byte) in the characters its
 * bytes show in the PC's character set, the form the store holds names in: an archive's names
 * are read the same way. Bytes below 128 stay as they are (a control byte is refused later).
 */
export function doorName(bytes: string): string {
  let out = '';
  for (let i = 0; i < bytes.length; i++) {
    const c = bytes.charCodeAt(i);
    out += c >= 128 && c < 256 ? cp437Char(c) : bytes[i];
  }
  return out;
}
