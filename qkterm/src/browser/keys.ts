// What a key press on the page sends: the byte a PC terminal sends for it, a
// printable character, or the key's scan code (sent only where the door maps it).
// No DOM types here, so the table is checked in Node.

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export type KeyAction = { bytes: number[] } | { text: string } | { scan: number } | null;

const BYTES: Record<string, number> = { Enter: 13, Escape: 27, Backspace: 8, Tab: 9 };

/** PC scan codes of the extended keys, plain and with Ctrl. */
const SCAN: Record<string, [number, number]> = {
  ArrowUp: [72, 141],
  ArrowDown: [80, 145],
  ArrowLeft: [75, 115],
  ArrowRight: [77, 116],
  PageUp: [73, 132],
  PageDown: [81, 118],
  Home: [71, 119],
  End: [79, 117],
  Insert: [82, 146],
  Delete: [83, 147],
  F1: [59, 94],
  F3: [61, 96],
  F4: [62, 97],
  F5: [63, 98],
  F6: [64, 99],
  F7: [65, 100],
  F8: [66, 101],
  F9: [67, 102],
  F10: [68, 103],
};

/** The key that opens and closes line entry; the page says so on screen. */
export const LINE_KEY = 'F2';

export function keyAction(e: KeyPress): KeyAction {
  if (e.metaKey || e.altKey) return null; // the browser's and the desktop's own shortcuts
  const byte = BYTES[e.key];
  if (byte !== undefined) return { bytes: [byte] };
  const scan = SCAN[e.key];
  if (scan) return { scan: e.ctrlKey ? scan[1] : scan[0] };
  if ([...e.key].length !== 1) return null; // Shift, CapsLock, dead keys, media keys
  if (e.ctrlKey) {
    const c = e.key.toUpperCase().charCodeAt(0);
    return c >= 0x40 && c <= 0x5f ? { bytes: [c - 0x40] } : null;
  }
  return { text: e.key };
}
