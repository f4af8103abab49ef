// DOOR.SYS, the 52-line drop file the BBS writes for each call. Every line is
// the BBS's own except the caller's name, which comes from the caller: it is
// cleaned first, so that nothing a caller types can add, end or move a line.

/** The door keeps a player's name in 50 characters. */
export const NAME_LENGTH = 50;

/**
 * The caller's name as it can go in the drop file: control bytes (CR and LF
 * among them), DEL and 255 removed, blanks at either end trimmed, runs of blanks
 * made one, cut to what the door keeps. Bytes are CP437, as the caller typed them.
 */
export function cleanName(raw: Uint8Array): Buffer {
  const kept = [...raw].filter((b) => b >= 0x20 && b !== 0x7f && b !== 0xff);
  const text = Buffer.from(kept).toString('latin1').replace(/ +/g, ' ').trim();
  return Buffer.from(text.slice(0, NAME_LENGTH).trimEnd(), 'latin1');
}

export interface Call {
  node: number;
  /** already cleaned (cleanName) */
  name: Buffer;
  seconds: number;
  /** the caller's way in, for line 11 */
  via: string;
  now: Date;
}

function mmddyy(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${p(d.getMonth() + 1)}/${p(d.getDate())}/${p(d.getFullYear() % 100)}`;
}

function hhmm(d: Date): string {
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

/** The drop file's bytes: 52 lines, each ended by CR LF. */
export function doorSys(call: Call): Buffer {
  const seconds = Math.max(0, Math.floor(call.seconds));
  const today = mmddyy(call.now);
  const name = call.name.toString('latin1');
  const lines = [
    'COM1:', '38400', '8', String(call.node), '38400', 'Y', 'N', 'Y', 'Y',
    name, // 10
    call.via, '000-000-0000', '000-000-0000',
    '', // 14: the BBS keeps no password, and none goes in a file
    '100', '1', today,
    String(seconds), // 18
    String(Math.floor(seconds / 60)), 'GR', '23', 'Y', '', '0', '12/31/99',
    String(call.node), 'Z', '0', '0', '0', '9999', '01/01/70', 'C:\\BBS\\', 'C:\\BBS\\', 'Sysop',
    name, // 36: alias
    '00:00', 'Y', 'Y', 'Y', '7', '0', today, hhmm(call.now), hhmm(call.now), '9999', '0', '0', '0',
    'Caller of the FLIPO BBS', '0', '0',
  ];
  if (lines.length !== 52) throw new Error(`DOOR.SYS has ${lines.length} lines`);
  return Buffer.from(lines.map((l) => `${l}\r\n`).join(''), 'latin1');
}
