// The catalogue of framed commands: each command text the door sends, parsed
// into a typed form. A text that fits no form, or fits one with bad numbers,
// becomes an Unknown that carries the text and the reason; the caller decides
// what to do with it (the terminal reports it and goes on).

export type Page = 'BP' | 'WP' | 'VP';
export type Query = 'QKTERM' | 'VCARD' | 'GETMUSIC' | 'GETTHEME' | 'SOUNDON';

export type TerminalCommand =
  | { kind: 'graphicsMode' }
  | { kind: 'exitGraphics' }
  | { kind: 'reset' }
  | { kind: 'palette'; name: string }
  | { kind: 'resources'; name: string }
  | { kind: 'theme'; name: string }
  | { kind: 'music'; name: string }
  | { kind: 'font'; name: string }
  | { kind: 'effects'; name: string }
  | { kind: 'query'; query: Query }
  | { kind: 'fileQuery'; group: 'm' | 'f' | 'r'; name: string }
  | {
      kind: 'openWindow';
      numbers: number[];
      flags: boolean[];
      title: string;
      footer: string;
      font: string;
    }
  | { kind: 'closeWindow' }
  | { kind: 'scaleWindow'; width: number; height: number }
  | { kind: 'moveCursor'; column: number; row: number; relative: boolean }
  | { kind: 'loadPicture'; name: string }
  | { kind: 'copyPage'; from: Page; to: Page }
  | { kind: 'cutPage'; from: Page; to: Page; x1: number; x2: number; y1: number; y2: number; x: number; y: number }
  | { kind: 'saveBlock'; x1: number; x2: number; y1: number; y2: number; name: string }
  | { kind: 'releaseBlock'; name: string }
  | { kind: 'putBlock'; x: number; y: number; name: string }
  | { kind: 'sprite'; x: number; y: number; name: string }
  | { kind: 'text'; page: 'VP' | 'BP'; x: number; y: number; colour: number; size: number; text: string }
  | { kind: 'region'; id: number; x1: number; x2: number; y1: number; y2: number; mode: number; keys: string }
  | { kind: 'field'; id: number; x1: number; x2: number; y1: number; y2: number; mode: number; option: number }
  | { kind: 'keyMap'; id: number; key: number; character: string }
  | {
      kind: 'pushButton';
      id: number;
      up: string;
      down: string;
      x: number;
      y: number;
      key: number;
      character: number;
      options: [number, number];
      label: string;
    }
  | { kind: 'sound'; sound: string; rate: number }
  | { kind: 'pauseBackground'; paused: boolean }
  | { kind: 'unknown'; text: string; reason: string };

class BadCommand extends Error {}

function int(text: string | undefined): number {
  if (text === undefined || !/^-?\d{1,9}$/.test(text)) throw new BadCommand(`not a number: ${JSON.stringify(text ?? '')}`);
  return Number(text);
}

function ints(parts: string[], from: number, count: number): number[] {
  const out: number[] = [];
  for (let k = 0; k < count; k++) out.push(int(parts[from + k]));
  return out;
}

/** The fields after a prefix, split at commas, with the tail after `fixed` fields kept whole. */
function fields(rest: string, fixed: number): string[] {
  const parts: string[] = [];
  let from = 0;
  while (parts.length < fixed) {
    const comma = rest.indexOf(',', from);
    if (comma < 0) break;
    parts.push(rest.slice(from, comma));
    from = comma + 1;
  }
  parts.push(rest.slice(from));
  return parts;
}

const PAGES: Record<string, Page> = { BP: 'BP', WP: 'WP', VP: 'VP' };
const QUERIES = new Set<string>(['QKTERM', 'VCARD', 'GETMUSIC', 'GETTHEME', 'SOUNDON']);

export function parseCommand(text: string): TerminalCommand {
  try {
    return parse(text) ?? { kind: 'unknown', text, reason: 'no such command' };
  } catch (e) {
    if (e instanceof BadCommand) return { kind: 'unknown', text, reason: e.message };
    throw e;
  }
}

function parse(text: string): TerminalCommand | null {
  if (text === 'QKGMODE') return { kind: 'graphicsMode' };
  if (text === '~PAUSEBAK') return { kind: 'pauseBackground', paused: true };
  if (text === '~UNPAUSEBAK') return { kind: 'pauseBackground', paused: false };
  const selector = text[0];
  const rest = text.slice(1);
  switch (selector) {
    case 'd':
      if (QUERIES.has(rest)) return { kind: 'query', query: rest as Query };
      if (rest[0] === 'm' || rest[0] === 'f' || rest[0] === 'r') {
        if (rest.length < 2) throw new BadCommand('file query without a name');
        return { kind: 'fileQuery', group: rest[0], name: rest.slice(1) };
      }
      return null;
    case 't':
      return { kind: 'theme', name: rest };
    case 'm':
      return { kind: 'music', name: rest };
    case 'f':
      return { kind: 'font', name: rest };
    case '*':
      return { kind: 'effects', name: rest };
    case 'P': {
      const [sound, rate] = fields(rest, 2);
      if (!sound) throw new BadCommand('sound without a name');
      return { kind: 'sound', sound, rate: int(rate) };
    }
    case '1':
      return parseWindow(rest);
    case '2':
      return parseDrawing(rest);
    case '3':
      return parseMouse(rest);
    case '4':
      if (rest.startsWith('MKEY,')) {
        const p = fields(rest.slice(5), 4);
        const [id, key] = ints(p, 0, 2);
        ints(p, 2, 2);
        return { kind: 'keyMap', id, key, character: (p[4] ?? '').replace(/,$/, '') };
      }
      return null;
    case '5':
      if (rest.startsWith('CPUSHB,')) {
        const p = fields(rest.slice(7), 9);
        const [id] = ints(p, 0, 1);
        const [x, y, key, character, a, b] = ints(p, 3, 6);
        if (!p[1] || !p[2]) throw new BadCommand('push button without its pictures');
        return { kind: 'pushButton', id, up: p[1], down: p[2], x, y, key, character, options: [a, b], label: (p[9] ?? '').replace(/,$/, '') };
      }
      return null;
  }
  return null;
}

function parseWindow(rest: string): TerminalCommand | null {
  if (rest === 'CLOSE') return { kind: 'closeWindow' };
  if (rest.startsWith('SCALE,')) {
    const [width, height] = ints(rest.slice(6).split(','), 0, 2);
    return { kind: 'scaleWindow', width, height };
  }
  if (rest.startsWith('POSR,') || rest.startsWith('POS,')) {
    const relative = rest.startsWith('POSR,');
    const [column, row] = ints(rest.slice(relative ? 5 : 4).split(','), 0, 2);
    return { kind: 'moveCursor', column, row, relative };
  }
  if (rest.startsWith('OPEN,')) {
    const p = rest.slice(5).split(',');
    if (p.length < 15) throw new BadCommand('window needs 15 fields');
    const numbers = ints(p, 0, 7);
    const flags = p.slice(7, 12).map((f) => {
      if (f !== 'Y' && f !== 'N') throw new BadCommand(`window flag ${JSON.stringify(f)} is not Y or N`);
      return f === 'Y';
    });
    return { kind: 'openWindow', numbers, flags, title: p[12], footer: p.slice(13, -1).join(','), font: p[p.length - 1] };
  }
  return null;
}

function parseDrawing(rest: string): TerminalCommand | null {
  if (rest === 'RESET') return { kind: 'reset' };
  if (rest === 'GEXIT') return { kind: 'exitGraphics' };
  if (rest[0] === 'a') return { kind: 'palette', name: rest.slice(1) };
  if (rest[0] === 'f') return { kind: 'resources', name: rest.slice(1) };
  if (rest[0] === 'b') {
    if (rest.length < 2) throw new BadCommand('picture without a name');
    return { kind: 'loadPicture', name: rest.slice(1) };
  }
  let m = /^CPY(BP|WP|VP)2(BP|WP|VP)$/.exec(rest);
  if (m) return { kind: 'copyPage', from: PAGES[m[1]], to: PAGES[m[2]] };
  m = /^CUT(BP|WP|VP)2(BP|WP|VP),(.*)$/.exec(rest);
  if (m) {
    const [x1, x2, y1, y2, x, y] = ints(m[3].split(','), 0, 6);
    return { kind: 'cutPage', from: PAGES[m[1]], to: PAGES[m[2]], x1, x2, y1, y2, x, y };
  }
  if (rest.startsWith('SB,') || rest.startsWith('S,')) {
    const p = fields(rest.slice(rest.startsWith('SB,') ? 3 : 2), 4);
    const [x1, x2, y1, y2] = ints(p, 0, 4);
    const name = p[4] ?? '';
    if (!name) throw new BadCommand('block without a name');
    // A block of no size is the door giving the block back.
    if (x1 === 0 && x2 === 0 && y1 === 0 && y2 === 0) return { kind: 'releaseBlock', name };
    if (!rest.startsWith('SB,')) return null;
    return { kind: 'saveBlock', x1, x2, y1, y2, name };
  }
  if (rest.startsWith('sPV,') || rest.startsWith('sD,')) {
    const block = rest.startsWith('sPV,');
    const p = fields(rest.slice(block ? 4 : 3), 2);
    const [x, y] = ints(p, 0, 2);
    if (!p[2]) throw new BadCommand('no picture name');
    return block ? { kind: 'putBlock', x, y, name: p[2] } : { kind: 'sprite', x, y, name: p[2] };
  }
  if (rest.startsWith('XTBP,') || rest.startsWith('XT,')) {
    const back = rest.startsWith('XTBP,');
    const p = fields(rest.slice(back ? 5 : 3), 4);
    const [x, y, colour, size] = ints(p, 0, 4);
    return { kind: 'text', page: back ? 'BP' : 'VP', x, y, colour, size, text: p[4] ?? '' };
  }
  return null;
}

function parseMouse(rest: string): TerminalCommand | null {
  if (rest.startsWith('MREGN,')) {
    const p = fields(rest.slice(6), 6);
    const [id, x1, x2, y1, y2, mode] = ints(p, 0, 6);
    // The keys field ends with the command's closing comma.
    const keys = (p[6] ?? '').replace(/,$/, '');
    return { kind: 'region', id, x1, x2, y1, y2, mode, keys };
  }
  if (rest.startsWith('MFLD,')) {
    const p = rest.slice(5).split(',');
    const [id, x1, x2, y1, y2, mode, option] = ints(p, 0, 7);
    return { kind: 'field', id, x1, x2, y1, y2, mode, option };
  }
  return null;
}
