// ZMODEM reception. The door (or sz) uploads files into the terminal; this is
// the receiving side only.
//
// Shape: the receiver does no I/O. Bytes go in through feed(), the bytes to
// answer with come out through the send() callback, and a timer tick from the
// host goes in through timeout(). That keeps it runnable in a browser and
// drivable from a test.
//
// The byte level is one state machine (header hunt, hex header, binary header,
// data subpacket, CRC, the closing "OO"); the protocol level is what to do with
// a complete header or subpacket. Data subpackets are decoded straight into the
// file's buffer, and a subpacket whose CRC fails is cut off again and asked for
// anew with ZRPOS, so a damaged byte on the line never reaches the store.

import { crc16, crc16Byte, crc32Byte, crc32Update } from './crc.js';

export const ZPAD = 0x2a;
export const ZDLE = 0x18;
export const ZBIN = 0x41;
export const ZHEX = 0x42;
export const ZBIN32 = 0x43;
export const ZCRCE = 0x68;
export const ZCRCG = 0x69;
export const ZCRCQ = 0x6a;
export const ZCRCW = 0x6b;
export const ZRUB0 = 0x6c;
export const ZRUB1 = 0x6d;
const XON = 0x11;
const XOFF = 0x13;

export const enum Frame {
  ZRQINIT = 0, ZRINIT = 1, ZSINIT = 2, ZACK = 3, ZFILE = 4, ZSKIP = 5, ZNAK = 6, ZABORT = 7,
  ZFIN = 8, ZRPOS = 9, ZDATA = 10, ZEOF = 11, ZFERR = 12, ZCRC = 13, ZCHALLENGE = 14,
  ZCOMPL = 15, ZCAN = 16, ZFREECNT = 17, ZCOMMAND = 18,
}

/** Receiver capabilities sent in ZRINIT: full duplex, overlapped I/O, CRC-32. */
const CANFDX = 0x01;
const CANOVIO = 0x02;
const CANFC32 = 0x20;
/** ...and, when asked for, every control character escaped by the sender. */
const ESCCTL = 0x40;

const HEX_DIGITS = '0123456789abcdef';
const MAX_CONTROL_SUBPACKET = 8192;
const MAX_TIMEOUTS = 10;

export interface Header {
  type: number;
  /** ZP0..ZP3 (ZF3..ZF0) as sent */
  data: [number, number, number, number];
}

/** The ZFILE information: name, size, modification time (Unix seconds, 0 when absent). */
export interface FileOffer {
  name: string;
  size: number;
  mtime: number;
}

export interface ReceivedFile extends FileOffer {
  data: Uint8Array;
}

export interface ReceiverEvents {
  send(bytes: Uint8Array): void;
  /** Return a reason to refuse the file (it is skipped), or null to take it. */
  offer?(offer: FileOffer): string | null;
  file(file: ReceivedFile): void;
  /** The session is over: 'done' after ZFIN, 'cancelled' by the sender, 'failed' on our side. */
  end(outcome: 'done' | 'cancelled' | 'failed', message: string): void;
  /** Something worth telling the user that does not end the session. */
  note?(message: string): void;
}

export interface ReceiverOptions {
  /** Files larger than this end the session (nothing is kept in memory past it). */
  maxFileSize?: number;
  /**
   * Ask the sender to escape every control character (ESCCTL in ZRINIT), for a line that is not
   * binary-safe: a host that turns LF into CR LF, or eats XON/XOFF, on the way to us.
   */
  escapeControls?: boolean;
}

export function positionHeader(type: number, pos: number): Header {
  return { type, data: [pos & 0xff, (pos >>> 8) & 0xff, (pos >>> 16) & 0xff, (pos >>> 24) & 0xff] };
}

export function headerPosition(h: Header): number {
  return (h.data[0] | (h.data[1] << 8) | (h.data[2] << 16) | (h.data[3] << 24)) >>> 0;
}

/** A hex header as a receiver sends it. */
export function encodeHexHeader(h: Header): Uint8Array {
  const body = [h.type, ...h.data];
  const crc = crc16(Uint8Array.from(body));
  let text = '';
  for (const b of [...body, crc >>> 8, crc & 0xff]) text += HEX_DIGITS[b >>> 4] + HEX_DIGITS[b & 15];
  const out = [ZPAD, ZPAD, ZDLE, ZHEX];
  for (let i = 0; i < text.length; i++) out.push(text.charCodeAt(i));
  out.push(0x0d, 0x8a);
  if (h.type !== Frame.ZFIN && h.type !== Frame.ZACK) out.push(XON);
  return Uint8Array.from(out);
}

function escapeInto(out: number[], b: number, prev: number): void {
  const needs =
    b === ZDLE || b === 0x10 || b === 0x90 || b === XON || b === XOFF || b === 0x91 || b === 0x93 ||
    ((b & 0x7f) === 0x0d && (prev & 0x7f) === 0x40);
  if (needs) out.push(ZDLE, b ^ 0x40);
  else out.push(b);
}

function escapeAll(bytes: ArrayLike<number>): number[] {
  const out: number[] = [];
  let prev = 0;
  for (let i = 0; i < bytes.length; i++) {
    escapeInto(out, bytes[i], prev);
    prev = bytes[i];
  }
  return out;
}

/** A binary header (CRC-16 or CRC-32), as a sender writes it. Used by tests and the benchmark. */
export function encodeBinaryHeader(h: Header, crc32: boolean): Uint8Array {
  const body = [h.type, ...h.data];
  const tail: number[] = [];
  if (crc32) {
    const c = ~crc32Update(0xffffffff, Uint8Array.from(body)) >>> 0;
    tail.push(c & 0xff, (c >>> 8) & 0xff, (c >>> 16) & 0xff, c >>> 24);
  } else {
    const c = crc16(Uint8Array.from(body));
    tail.push(c >>> 8, c & 0xff);
  }
  return Uint8Array.from([ZPAD, ZDLE, crc32 ? ZBIN32 : ZBIN, ...escapeAll([...body, ...tail])]);
}

/** A data subpacket with its frame end and CRC, escaped. */
export function encodeSubpacket(data: ArrayLike<number>, end: number, crc32: boolean): Uint8Array {
  const out = escapeAll(data);
  out.push(ZDLE, end);
  const withEnd = Uint8Array.from([...Array.from(data), end]);
  if (crc32) {
    const c = ~crc32Update(0xffffffff, withEnd) >>> 0;
    out.push(...escapeAll([c & 0xff, (c >>> 8) & 0xff, (c >>> 16) & 0xff, c >>> 24]));
  } else {
    const c = crc16(withEnd);
    out.push(...escapeAll([c >>> 8, c & 0xff]));
  }
  return Uint8Array.from(out);
}

/**
 * A framed command from the door between frames (GS, "{", a letter or digit):
 * the door has left the session, whatever its sender did last, and asks the
 * terminal again. Inside a subpacket these bytes are file data.
 */
function isCommandLead(b: number, at: number): boolean {
  if (at === 0) return b === 0x1d;
  if (at === 1) return b === 0x7b;
  return (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a);
}
const COMMAND_LEAD_LENGTH = 3;

/** Bytes that cannot be plain data inside a subpacket: ZDLE, and XON and XOFF with either parity. */
const NOT_DATA: Uint8Array = (() => {
  const t = new Uint8Array(256);
  for (const b of [ZDLE, XON, XOFF, XON | 0x80, XOFF | 0x80]) t[b] = 1;
  return t;
})();

/** The data byte a ZDLE pair stands for, by its second byte; -1 for a frame end or a second ZDLE. */
const UNESCAPED: Int16Array = (() => {
  const t = new Int16Array(256);
  for (let b = 0; b < 256; b++) t[b] = b ^ 0x40;
  for (let b = ZCRCE; b <= ZCRCW; b++) t[b] = -1;
  t[ZDLE] = -1;
  t[ZRUB0] = 0x7f;
  t[ZRUB1] = 0xff;
  return t;
})();

const enum State {
  Hunt, // looking for ZPAD
  Pad, // ZPAD seen, waiting for ZDLE
  Kind, // ZPAD ZDLE seen, waiting for A, B or C
  Hex, // hex header digits
  Binary, // ZDLE-encoded header bytes
  Data, // subpacket body
  Crc, // subpacket CRC bytes
  Closing, // ZFIN answered, taking the "OO"
  Over,
}

/** Parses a ZFILE subpacket: name NUL "size mtime mode ..." NUL. */
export function parseFileInfo(bytes: Uint8Array): FileOffer | null {
  const nul = bytes.indexOf(0);
  if (nul <= 0) return null;
  let name = '';
  for (let i = 0; i < nul; i++) name += String.fromCharCode(bytes[i]);
  let rest = '';
  for (let i = nul + 1; i < bytes.length && bytes[i] !== 0; i++) rest += String.fromCharCode(bytes[i]);
  const fields = rest.trim().split(/\s+/);
  const size = /^\d+$/.test(fields[0] ?? '') ? Number(fields[0]) : -1;
  const mtime = /^[0-7]+$/.test(fields[1] ?? '') ? parseInt(fields[1], 8) : 0;
  return { name, size, mtime };
}

export class ZmodemReceiver {
  private state = State.Hunt;
  private zdlePending = false;
  private canRun = 0;
  private hex: number[] = [];
  private hexHigh = -1;
  private binary: number[] = [];
  private binaryLength = 0;
  private headerCrc32 = false;
  /** CRC width of the subpackets that follow the last header */
  private dataCrc32 = false;
  private dataFor: number = Frame.ZDATA;
  private crcBytes: number[] = [];
  /** a hex header's CR LF may stand between it and the subpacket that follows it */
  private hexTrailer = false;
  private frameEnd = 0;

  private control = new Uint8Array(MAX_CONTROL_SUBPACKET);
  private controlLength = 0;

  private offer: FileOffer | null = null;
  private file = new Uint8Array(0);
  private fileLength = 0;
  private subpacketStart = 0;
  /** we asked for a position and wait for the ZDATA that answers it */
  private repositioning = false;
  private lastSent: Header | null = null;
  private timeouts = 0;
  private closingCount = 0;
  /** bytes of a command lead seen in a row while hunting, and those of them from earlier chunks */
  private commandLead: number[] = [];
  private handBack = new Uint8Array(0);
  private readonly maxFileSize: number;
  /** ZF0 of our ZRINIT */
  private readonly capabilities: number;
  finished = false;

  constructor(private readonly events: ReceiverEvents, options: ReceiverOptions = {}) {
    this.maxFileSize = options.maxFileSize ?? 64 * 1024 * 1024;
    this.capabilities = CANFDX | CANOVIO | CANFC32 | (options.escapeControls ? ESCCTL : 0);
  }

  /** Bytes received in the current file so far. */
  get position(): number {
    return this.fileLength;
  }

  get receiving(): FileOffer | null {
    return this.offer;
  }

  /**
   * Takes bytes from the line. Returns the index in bytes where the session's
   * own bytes end (everything from there on belongs to the terminal again), or
   * -1 when all of them were the session's.
   */
  feed(bytes: Uint8Array, start = 0, end = bytes.length): number {
    this.timeouts = 0;
    let i = start;
    while (i < end) {
      if (this.state === State.Over) return i;
      if (this.state === State.Data && !this.zdlePending) {
        i = this.takeData(bytes, i, end);
        continue;
      }
      const b = bytes[i++];
      if (this.state === State.Hunt) {
        if (this.watchForCommand(b, i - start)) return i - Math.min(COMMAND_LEAD_LENGTH, i - start);
      } else if (this.commandLead.length > 0) {
        this.commandLead = [];
      }
      if (b === ZDLE) {
        if (++this.canRun >= 5) {
          this.finish('cancelled', 'the sender cancelled the transfer');
          return i;
        }
      } else this.canRun = 0;
      this.step(b);
    }
    return this.state === State.Over ? end : -1;
  }

  /**
   * The door's bytes that belong to the terminal but came in an earlier chunk
   * than the index feed() returned (the start of a command it ended on).
   */
  takeHandBack(): Uint8Array {
    const back = this.handBack;
    this.handBack = new Uint8Array(0);
    return back;
  }

  // True when `b` completes a command lead: the session ends and the lead goes back.
  private watchForCommand(b: number, inChunk: number): boolean {
    if (!isCommandLead(b, this.commandLead.length)) {
      this.commandLead = isCommandLead(b, 0) ? [b] : [];
      return false;
    }
    this.commandLead.push(b);
    if (this.commandLead.length < COMMAND_LEAD_LENGTH) return false;
    const earlier = COMMAND_LEAD_LENGTH - Math.min(COMMAND_LEAD_LENGTH, inChunk);
    this.handBack = Uint8Array.from(this.commandLead.slice(0, earlier));
    this.commandLead = [];
    this.finish('failed', 'the door went back to its commands before the session ended');
    return true;
  }

  /** The host calls this when the line has been quiet for a while during the session. */
  timeout(): void {
    if (this.state === State.Over) return;
    if (this.state === State.Closing) {
      this.finish('done', 'transfer complete');
      return;
    }
    if (++this.timeouts > MAX_TIMEOUTS) {
      this.cancel('the sender stopped answering');
      return;
    }
    this.state = State.Hunt;
    this.zdlePending = false;
    if (this.offer) this.requestPosition();
    else this.sendHeader({ type: Frame.ZRINIT, data: [0, 0, 0, this.capabilities] });
  }

  /** Ends the session from our side: the standard cancel sequence goes out. */
  cancel(message: string): void {
    if (this.state === State.Over) return;
    const out = new Uint8Array(18);
    out.fill(ZDLE, 0, 8);
    out.fill(0x08, 8);
    this.events.send(out);
    this.finish('failed', message);
  }

  private finish(outcome: 'done' | 'cancelled' | 'failed', message: string): void {
    this.state = State.Over;
    this.finished = true;
    this.offer = null;
    this.file = new Uint8Array(0);
    this.events.end(outcome, message);
  }

  private sendHeader(h: Header): void {
    this.lastSent = h;
    this.events.send(encodeHexHeader(h));
  }

  private requestPosition(): void {
    this.repositioning = true;
    this.sendHeader(positionHeader(Frame.ZRPOS, this.fileLength));
  }

  // --- byte level -----------------------------------------------------------

  private step(b: number): void {
    switch (this.state) {
      case State.Hunt:
        if ((b & 0x7f) === ZPAD) this.state = State.Pad;
        return;
      case State.Pad:
        if ((b & 0x7f) === ZPAD) return;
        this.state = b === ZDLE ? State.Kind : State.Hunt;
        return;
      case State.Kind:
        if (b === ZHEX) {
          this.state = State.Hex;
          this.hex = [];
          this.hexHigh = -1;
        } else if (b === ZBIN || b === ZBIN32) {
          this.state = State.Binary;
          this.headerCrc32 = b === ZBIN32;
          this.binary = [];
          this.binaryLength = this.headerCrc32 ? 9 : 7;
          this.zdlePending = false;
        } else this.state = b === ZPAD ? State.Pad : State.Hunt;
        return;
      case State.Hex:
        return this.stepHex(b);
      case State.Binary:
        return this.stepBinary(b);
      case State.Data:
        return this.stepDataEscape(b);
      case State.Crc:
        return this.stepCrc(b);
      case State.Closing:
        return this.stepClosing(b);
      case State.Over:
        return;
    }
  }

  private stepHex(b: number): void {
    const digit = HEX_DIGITS.indexOf(String.fromCharCode(b | 0x20));
    if (digit < 0 || b < 0x30) {
      this.garbled('bad hex header');
      return;
    }
    if (this.hexHigh < 0) {
      this.hexHigh = digit;
      return;
    }
    this.hex.push((this.hexHigh << 4) | digit);
    this.hexHigh = -1;
    if (this.hex.length < 7) return;
    if (crc16(Uint8Array.from(this.hex)) !== 0) {
      this.garbled('hex header fails its CRC');
      return;
    }
    this.state = State.Hunt;
    this.header({ type: this.hex[0], data: [this.hex[1], this.hex[2], this.hex[3], this.hex[4]] }, false);
    this.hexTrailer = (this.state as State) === State.Data;
  }

  /** Undoes ZDLE escaping; returns -1 when the byte was swallowed, -2 for a frame end (in frameEnd). */
  private unescape(b: number): number {
    if (this.zdlePending) {
      this.zdlePending = false;
      if (b >= ZCRCE && b <= ZCRCW) {
        this.frameEnd = b;
        return -2;
      }
      if (b === ZRUB0) return 0x7f;
      if (b === ZRUB1) return 0xff;
      if (b === ZDLE) {
        // A ZDLE pair cannot be data; it is the start of a cancel run.
        this.zdlePending = true;
        return -1;
      }
      return b ^ 0x40;
    }
    if (b === ZDLE) {
      this.zdlePending = true;
      return -1;
    }
    if ((b & 0x7f) === XON || (b & 0x7f) === XOFF) return -1;
    return b;
  }

  private stepBinary(b: number): void {
    const v = this.unescape(b);
    if (v === -1) return;
    if (v === -2) {
      this.garbled('frame end inside a header');
      return;
    }
    this.binary.push(v);
    if (this.binary.length < this.binaryLength) return;
    const body = this.binary.slice(0, 5);
    const good = this.headerCrc32
      ? (~crc32Update(0xffffffff, Uint8Array.from(body)) >>> 0) ===
        (this.binary[5] | (this.binary[6] << 8) | (this.binary[7] << 16) | (this.binary[8] << 24)) >>> 0
      : crc16(Uint8Array.from(this.binary)) === 0;
    if (!good) {
      this.garbled('binary header fails its CRC');
      return;
    }
    this.state = State.Hunt;
    this.hexTrailer = false;
    this.header({ type: body[0], data: [body[1], body[2], body[3], body[4]] }, this.headerCrc32);
  }

  /** The hot loop: plain data bytes go straight into the file buffer. */
  private takeData(bytes: Uint8Array, i: number, end: number): number {
    while (this.hexTrailer && i < end) {
      const c = bytes[i] & 0x7f;
      if (c !== 0x0d && c !== 0x0a) break;
      i++;
    }
    if (i < end) this.hexTrailer = false;
    if (this.dataFor !== Frame.ZDATA) return this.takeControl(bytes, i, end);
    let file = this.file;
    let length = this.fileLength;
    while (i < end) {
      // Up to the next byte that is not data, or the end of the room in the buffer.
      const stop = Math.min(end, i + file.length - length);
      const from = i;
      while (i < stop && !NOT_DATA[bytes[i]]) file[length++] = bytes[i++];
      if (i > from) this.canRun = 0;
      if (i === end) break;
      const b = bytes[i];
      // An escaped data byte whose pair is in this chunk is taken here too; a frame end, a
      // ZDLE run and a pair split between chunks go the byte-at-a-time way.
      const escaped = b === ZDLE && i + 1 < end ? UNESCAPED[bytes[i + 1]] : -1;
      if (!NOT_DATA[b] || escaped >= 0) {
        if (length === file.length) {
          this.fileLength = length;
          if (!this.growFile()) return end;
          file = this.file;
        }
        if (escaped >= 0) {
          file[length++] = escaped;
          i += 2;
          this.canRun = 0;
        }
        continue;
      }
      i++;
      if (b === ZDLE) {
        this.fileLength = length;
        this.canRun = 1;
        this.zdlePending = true;
        return i;
      }
      // XON and XOFF are the line's, not the file's.
    }
    this.fileLength = length;
    return i;
  }

  /** The same for a ZFILE, ZSINIT or ZCOMMAND subpacket, into the control buffer. */
  private takeControl(bytes: Uint8Array, i: number, end: number): number {
    while (i < end) {
      const b = bytes[i];
      if (NOT_DATA[b]) {
        i++;
        if (b === ZDLE) {
          this.canRun = 1;
          this.zdlePending = true;
          return i;
        }
        continue;
      }
      this.canRun = 0;
      if (!this.pushControl(b)) return end;
      i++;
    }
    return i;
  }

  private stepDataEscape(b: number): void {
    const v = this.unescape(b);
    if (v === -1) return;
    if (v === -2) {
      this.state = State.Crc;
      this.crcBytes = [];
      return;
    }
    if (this.dataFor === Frame.ZDATA) {
      if (this.fileLength === this.file.length && !this.growFile()) return;
      this.file[this.fileLength++] = v;
    } else this.pushControl(v);
  }

  private growFile(): boolean {
    if (this.fileLength >= this.maxFileSize) {
      this.cancel(`file larger than ${this.maxFileSize} bytes refused`);
      return false;
    }
    const wanted = Math.min(this.maxFileSize, Math.max(this.file.length * 2, 64 * 1024));
    const bigger = new Uint8Array(wanted);
    bigger.set(this.file.subarray(0, this.fileLength));
    this.file = bigger;
    return true;
  }

  private pushControl(b: number): boolean {
    if (this.controlLength >= MAX_CONTROL_SUBPACKET) {
      this.garbled('subpacket too long');
      return false;
    }
    this.control[this.controlLength++] = b;
    return true;
  }

  private stepCrc(b: number): void {
    const v = this.unescape(b);
    if (v === -1) return;
    if (v === -2) {
      this.badSubpacket('frame end inside a CRC');
      return;
    }
    this.crcBytes.push(v);
    if (this.crcBytes.length < (this.dataCrc32 ? 4 : 2)) return;
    const intoFile = this.dataFor === Frame.ZDATA;
    const buf = intoFile ? this.file : this.control;
    const from = intoFile ? this.subpacketStart : 0;
    const to = intoFile ? this.fileLength : this.controlLength;
    let good: boolean;
    if (this.dataCrc32) {
      const c = ~crc32Byte(crc32Update(0xffffffff, buf, from, to), this.frameEnd) >>> 0;
      const sent = (this.crcBytes[0] | (this.crcBytes[1] << 8) | (this.crcBytes[2] << 16) | (this.crcBytes[3] << 24)) >>> 0;
      good = c === sent;
    } else {
      let c = crc16Byte(crc16(buf, 0, from, to), this.frameEnd);
      for (const b of this.crcBytes) c = crc16Byte(c, b);
      good = c === 0;
    }
    if (!good) {
      this.badSubpacket('data subpacket fails its CRC');
      return;
    }
    this.subpacket(this.frameEnd);
  }

  private stepClosing(b: number): void {
    // The end of the sender's ZFIN header (CR, LF with or without parity) may still come first.
    if (this.closingCount === 0 && ((b & 0x7f) === 0x0d || (b & 0x7f) === 0x0a || (b & 0x7f) === XON)) return;
    if (b === 0x4f) {
      if (++this.closingCount === 2) this.finish('done', 'transfer complete');
      return;
    }
    // No "OO" (or only one O): the session is over all the same, and this
    // byte is the terminal's. feed() sees State.Over and hands it back.
    this.finish('done', 'transfer complete');
  }

  private garbled(why: string): void {
    this.state = State.Hunt;
    this.zdlePending = false;
    this.events.note?.(why);
    if (this.offer && !this.repositioning) this.requestPosition();
  }

  private badSubpacket(why: string): void {
    this.events.note?.(why);
    this.state = State.Hunt;
    this.zdlePending = false;
    if (this.dataFor === Frame.ZDATA) {
      this.fileLength = this.subpacketStart;
      this.requestPosition();
    } else if (this.dataFor === Frame.ZFILE) {
      this.sendHeader({ type: Frame.ZNAK, data: [0, 0, 0, 0] });
    }
  }

  private startSubpacket(forType: number): void {
    this.state = State.Data;
    this.dataFor = forType;
    this.controlLength = 0;
    this.subpacketStart = this.fileLength;
    this.zdlePending = false;
  }

  // --- protocol level -------------------------------------------------------

  private header(h: Header, crc32: boolean): void {
    this.dataCrc32 = crc32;
    switch (h.type) {
      case Frame.ZRQINIT:
        this.sendHeader({ type: Frame.ZRINIT, data: [0, 0, 0, this.capabilities] });
        return;
      case Frame.ZSINIT:
      case Frame.ZFILE:
      case Frame.ZCOMMAND:
        this.startSubpacket(h.type);
        return;
      case Frame.ZDATA: {
        const pos = headerPosition(h);
        if (!this.offer) {
          this.sendHeader({ type: Frame.ZRINIT, data: [0, 0, 0, this.capabilities] });
          return;
        }
        if (pos !== this.fileLength) {
          if (!this.repositioning) this.requestPosition();
          return;
        }
        this.repositioning = false;
        this.startSubpacket(Frame.ZDATA);
        return;
      }
      case Frame.ZEOF: {
        if (!this.offer || headerPosition(h) !== this.fileLength) return; // a stale ZEOF: the sender retries
        const offer = this.offer;
        // The buffer is handed over when the file filled it exactly (its size was announced);
        // the receiver keeps no reference to it.
        const data = this.fileLength === this.file.length ? this.file : this.file.slice(0, this.fileLength);
        this.offer = null;
        this.file = new Uint8Array(0);
        this.fileLength = 0;
        if (offer.size >= 0 && offer.size !== data.length)
          this.events.note?.(`${offer.name}: ${data.length} bytes arrived, ${offer.size} were announced`);
        this.events.file({ ...offer, data });
        this.sendHeader({ type: Frame.ZRINIT, data: [0, 0, 0, this.capabilities] });
        return;
      }
      case Frame.ZFIN:
        this.sendHeader({ type: Frame.ZFIN, data: [0, 0, 0, 0] });
        this.state = State.Closing;
        this.closingCount = 0;
        return;
      case Frame.ZCHALLENGE:
        this.sendHeader({ type: Frame.ZACK, data: h.data });
        return;
      case Frame.ZFREECNT:
        this.sendHeader({ type: Frame.ZACK, data: [0, 0, 0, 0] });
        return;
      case Frame.ZNAK:
        if (this.lastSent) this.sendHeader(this.lastSent);
        return;
      case Frame.ZCAN:
      case Frame.ZABORT:
        this.sendHeader({ type: Frame.ZFIN, data: [0, 0, 0, 0] });
        this.finish('cancelled', 'the sender aborted the transfer');
        return;
      default:
        return;
    }
  }

  private subpacket(end: number): void {
    switch (this.dataFor) {
      case Frame.ZDATA:
        this.subpacketStart = this.fileLength;
        if (end === ZCRCQ || end === ZCRCW) this.sendHeader(positionHeader(Frame.ZACK, this.fileLength));
        if (end === ZCRCG || end === ZCRCQ) {
          this.state = State.Data;
          return;
        }
        this.state = State.Hunt;
        return;
      case Frame.ZFILE:
        this.state = State.Hunt;
        this.fileOffered(this.control.slice(0, this.controlLength));
        return;
      case Frame.ZSINIT:
        this.state = State.Hunt;
        this.sendHeader({ type: Frame.ZACK, data: [1, 0, 0, 0] });
        return;
      case Frame.ZCOMMAND:
        // A sender may not run programs on the caller's machine: refuse with a
        // failed completion status.
        this.state = State.Hunt;
        this.events.note?.('the sender asked to run a command; refused');
        this.sendHeader({ type: Frame.ZCOMPL, data: [1, 0, 0, 0] });
        return;
    }
  }

  private fileOffered(info: Uint8Array): void {
    const offer = parseFileInfo(info);
    if (!offer) {
      this.events.note?.('unreadable file offer skipped');
      this.sendHeader({ type: Frame.ZSKIP, data: [0, 0, 0, 0] });
      return;
    }
    let refusal = offer.size > this.maxFileSize ? `larger than ${this.maxFileSize} bytes` : null;
    refusal ??= this.events.offer?.(offer) ?? null;
    if (refusal) {
      this.events.note?.(`${offer.name} skipped: ${refusal}`);
      this.sendHeader({ type: Frame.ZSKIP, data: [0, 0, 0, 0] });
      return;
    }
    this.offer = offer;
    this.file = new Uint8Array(offer.size > 0 ? offer.size : 64 * 1024);
    this.fileLength = 0;
    this.subpacketStart = 0;
    this.requestPosition();
  }
}

/**
 * Watches terminal output for the start of an upload (the sender's hex
 * ZRQINIT, "*" ZDLE "B00" after one or more "*"), across any split of the
 * stream. Bytes that could begin it are held back until they turn out to be
 * text, then released in order.
 */
export class ZmodemDetector {
  private static readonly PATTERN = [ZPAD, ZDLE, ZHEX, 0x30, 0x30];
  /** "rz" and CR: what a sender types first for a shell at the far end. It is no text for the caller. */
  static readonly ATTENTION = [0x72, 0x7a, 0x0d];
  private pending: number[] = [];
  private matched = 0;
  private lead = 0;

  /** True while bytes are held back as the possible start of an upload. */
  get holding(): boolean {
    return this.matched > 0 || this.lead > 0;
  }

  /**
   * Takes one byte of terminal output. Returns the bytes that are text for
   * sure (possibly none, possibly several held ones), or null when the byte
   * completed the pattern: the held bytes were the upload's, not text.
   */
  push(b: number): number[] | null {
    const pattern = ZmodemDetector.PATTERN;
    const attention = ZmodemDetector.ATTENTION;
    if (this.matched === 0) {
      if (this.lead < attention.length && b === attention[this.lead]) {
        this.pending.push(b);
        this.lead++;
        return [];
      }
      if (b !== ZPAD || (this.lead > 0 && this.lead < attention.length)) return this.release(b);
      this.pending.push(b);
      this.lead = 0;
      this.matched = 1;
      return [];
    }
    if (b === pattern[this.matched]) {
      this.pending.push(b);
      if (++this.matched === pattern.length) {
        this.pending = [];
        this.matched = 0;
        return null;
      }
      return [];
    }
    if (this.matched === 1 && b === ZPAD) {
      // A header may begin with any number of stars; a long run of them in
      // text is given back whole once something else follows.
      this.pending.push(b);
      return this.pending.length > 64 ? [this.pending.shift()!] : [];
    }
    return this.release(b);
  }

  /** What was held is text after all; b is looked at afresh. */
  private release(b: number): number[] | null {
    const released = this.pending;
    this.pending = [];
    this.matched = 0;
    this.lead = 0;
    if (released.length === 0) return [b];
    const rest = this.push(b);
    return rest === null ? null : released.concat(rest);
  }

  /** Gives back what is held (when the stream pauses, so text is not kept from the screen). */
  flush(): number[] {
    const out = this.pending;
    this.pending = [];
    this.matched = 0;
    this.lead = 0;
    return out;
  }
}
