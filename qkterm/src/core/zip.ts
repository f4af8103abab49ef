// Reading the door's ZIP archives. The central directory is the authority
// (sizes, method, DOS stamp, where each local header is); fflate only inflates
// the data. Every entry is checked -- sizes, CRC-32, name -- before anything is
// handed back, so a damaged archive changes nothing in the store. An entry
// stops inflating the moment it would pass the size the directory states for
// it, so the work an archive costs is bounded by what it may produce.

import { Inflate } from 'fflate';
import { crc32 } from './crc.js';
import { DosStamp } from './dostime.js';
import { doorName, nameProblem } from './names.js';

export interface ZipEntry {
  name: string;
  stamp: DosStamp;
  data: Uint8Array;
}

export class ZipError extends Error {
  override name = 'ZipError';
}

const LOCAL_SIGNATURE = 0x04034b50;
const CENTRAL_SIGNATURE = 0x02014b50;
const END_SIGNATURE = 0x06054b50;
const END_SIZE = 22;
const MAX_COMMENT = 0xffff;
/** An archive whose entries claim to inflate to more than this in all is refused rather than allocated. */
export const MAX_ENTRY_SIZE = 256 * 1024 * 1024;

function u16(b: Uint8Array, at: number): number {
  return b[at] | (b[at + 1] << 8);
}
function u32(b: Uint8Array, at: number): number {
  return (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
}
/** A name without the UTF-8 flag is in the PC's character set, as DOS wrote it. */
function cp437(b: Uint8Array): string {
  let s = '';
  for (let i = 0; i < b.length; i++) s += String.fromCharCode(b[i]);
  return doorName(s);
}
function utf8(b: Uint8Array): string {
  return new TextDecoder('utf-8', { fatal: false }).decode(b);
}

function findEndRecord(zip: Uint8Array): number {
  const lowest = Math.max(0, zip.length - END_SIZE - MAX_COMMENT);
  for (let at = zip.length - END_SIZE; at >= lowest; at--) {
    if (u32(zip, at) === END_SIGNATURE && at + END_SIZE + u16(zip, at + 20) === zip.length) return at;
  }
  throw new ZipError('no end of central directory record');
}

/** Input fed to the inflater at a time: deflate expands it at most about 1,032 times (2 MB). */
const INFLATE_STEP = 2 * 1024;

class TooLarge extends Error {}

/** An entry's data, inflated piece by piece and refused as soon as it would pass `size` bytes. */
function inflateEntry(packed: Uint8Array, size: number, name: string): Uint8Array {
  const out = new Uint8Array(size);
  let at = 0;
  const inflater = new Inflate((chunk) => {
    if (at + chunk.length > size) throw new TooLarge();
    out.set(chunk, at);
    at += chunk.length;
  });
  try {
    let from = 0;
    do {
      const to = Math.min(packed.length, from + INFLATE_STEP);
      inflater.push(packed.subarray(from, to), to === packed.length);
      from = to;
    } while (from < packed.length);
  } catch (e) {
    if (e instanceof TooLarge) throw new ZipError(`entry ${name} inflates to more than the ${size} bytes its directory states`);
    throw new ZipError(`entry ${name} does not inflate: ${(e as Error).message}`);
  }
  if (at !== size) throw new ZipError(`entry ${name} inflates to ${at} bytes, not ${size}`);
  return out;
}

/** All file entries of an archive, checked; directory entries are left out. */
export function readZip(zip: Uint8Array): ZipEntry[] {
  if (zip.length < END_SIZE) throw new ZipError('too short for a ZIP archive');
  const end = findEndRecord(zip);
  if (u16(zip, end + 4) !== 0 || u16(zip, end + 6) !== 0) throw new ZipError('spanned archives are not supported');
  const count = u16(zip, end + 10);
  const dirSize = u32(zip, end + 12);
  const dirOffset = u32(zip, end + 16);
  if (dirOffset + dirSize > end) throw new ZipError('central directory lies outside the archive');

  const entries: ZipEntry[] = [];
  let unpacked = 0;
  let at = dirOffset;
  for (let n = 0; n < count; n++) {
    if (at + 46 > end || u32(zip, at) !== CENTRAL_SIGNATURE) throw new ZipError(`central record ${n + 1} is damaged`);
    const flags = u16(zip, at + 8);
    const method = u16(zip, at + 10);
    const stamp = { time: u16(zip, at + 12), date: u16(zip, at + 14) };
    const crc = u32(zip, at + 16);
    const packedSize = u32(zip, at + 20);
    const size = u32(zip, at + 24);
    const nameLength = u16(zip, at + 28);
    const extraLength = u16(zip, at + 30);
    const commentLength = u16(zip, at + 32);
    const localOffset = u32(zip, at + 42);
    const nameBytes = zip.subarray(at + 46, at + 46 + nameLength);
    at += 46 + nameLength + extraLength + commentLength;
    if (at > end) throw new ZipError(`central record ${n + 1} runs past the directory`);

    const name = flags & 0x0800 ? utf8(nameBytes) : cp437(nameBytes);
    if (name.endsWith('/') || name.endsWith('\\')) continue;
    const problem = nameProblem(name);
    if (problem) throw new ZipError(`entry ${JSON.stringify(name)} refused: ${problem}`);
    if (flags & 0x0001) throw new ZipError(`entry ${name} is encrypted`);
    if (size === 0xffffffff || packedSize === 0xffffffff || localOffset === 0xffffffff)
      throw new ZipError(`entry ${name} needs ZIP64, which is not supported`);
    // Sizes are the archive's own claim; a small archive may not make us hold gigabytes.
    unpacked += size;
    if (unpacked > MAX_ENTRY_SIZE) throw new ZipError(`entry ${name} is too large (${unpacked} bytes unpacked so far)`);

    if (localOffset + 30 > zip.length || u32(zip, localOffset) !== LOCAL_SIGNATURE)
      throw new ZipError(`local header of ${name} is damaged`);
    const localNameLength = u16(zip, localOffset + 26);
    const localName = zip.subarray(localOffset + 30, localOffset + 30 + localNameLength);
    if (localNameLength !== nameLength || localName.some((b, k) => b !== nameBytes[k]))
      throw new ZipError(`local header of ${name} names another file`);
    const dataStart = localOffset + 30 + localNameLength + u16(zip, localOffset + 28);
    if (dataStart + packedSize > dirOffset) throw new ZipError(`data of ${name} runs past its end`);
    const packed = zip.subarray(dataStart, dataStart + packedSize);

    let data: Uint8Array;
    if (method === 0) {
      if (packedSize !== size) throw new ZipError(`stored entry ${name} has mismatched sizes`);
      data = packed.slice();
    } else if (method === 8) {
      data = inflateEntry(packed, size, name);
    } else {
      throw new ZipError(`entry ${name} uses compression method ${method}, which is not supported`);
    }
    if (crc32(data) !== crc) throw new ZipError(`entry ${name} fails its CRC check`);
    entries.push({ name, stamp, data });
  }
  return entries;
}
