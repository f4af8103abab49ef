// The PC's character set: what each byte the door sends looks like.

const HIGH =
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' +
  'αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';
const LOW = ' ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼';

/** The glyph of a byte on the text screen. */
export function cp437Char(b: number): string {
  if (b < 32) return LOW[b];
  if (b < 127) return String.fromCharCode(b);
  if (b === 127) return '⌂';
  return HIGH[b - 128];
}

const REVERSE = new Map<string, number>();
for (let b = 128; b < 256; b++) REVERSE.set(HIGH[b - 128], b);

/** Text typed by the caller as the bytes the door reads; characters CP437 lacks become "?". */
export function encodeCp437(text: string): number[] {
  const out: number[] = [];
  for (const ch of text) {
    const c = ch.codePointAt(0)!;
    if (c < 128) out.push(c);
    else out.push(REVERSE.get(ch) ?? 0x3f);
  }
  return out;
}

export function bytesToLatin1(bytes: ArrayLike<number>, start = 0, end = bytes.length): string {
  let s = '';
  for (let i = start; i < end; i++) s += String.fromCharCode(bytes[i]);
  return s;
}

export function latin1ToBytes(text: string): Uint8Array {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i) & 0xff;
  return out;
}
