// Where the game's texts stand and how far each may go: the room list's rows end at its frame,
// the side to move at its box, the seats' names at their panel. A text longer than its field is
// laid out to fit (a room's row shortens its two names and keeps the rest; a name is cut) and
// never drawn past the field. Only the drawing changes: the scene keeps the whole text.

/** Letters are 8 pixels wide in every font the game draws its texts with. */
const LETTER = 8;
const CUT = '..';

interface Field {
  x: number;
  ys: readonly number[];
  /** the first column of pixels past the field */
  right: number;
  kind: 'row' | 'name';
}

const LIST_ROWS = Array.from({ length: 19 }, (_, k) => 27 + 10 * k);

export const FIELDS: readonly Field[] = [
  { x: 256, ys: LIST_ROWS, right: 613, kind: 'row' },
  { x: 44, ys: [239], right: 195, kind: 'name' },
  { x: 44, ys: [273, 308], right: 249, kind: 'name' },
];

const ROOM_ROW = /^(ROOM \d+ (?:HOSTING|WAITING): )(.*) vs\. (.*?)((?: \[P[12]\])?)$/;

function cut(text: string, room: number): string {
  if (text.length <= room) return text;
  if (room <= CUT.length) return text.slice(0, Math.max(0, room));
  return text.slice(0, room - CUT.length).trimEnd() + CUT;
}

/** A room's row with its names shortened, the longer first, until it fits `room` letters. */
function fitRow(text: string, room: number): string {
  const m = ROOM_ROW.exec(text);
  if (!m) return cut(text, room);
  const [, head, black, white, tail] = m;
  const names = room - head.length - ' vs. '.length - tail.length;
  if (names < 2 * (CUT.length + 1)) return cut(text, room);
  let b = black.length;
  let w = white.length;
  while (b + w > names) {
    if (b >= w) b--;
    else w--;
  }
  return `${head}${cut(black, b)} vs. ${cut(white, w)}${tail}`;
}

/** The text as drawn at x, y, and the first column it may not reach. */
export function fitText(x: number, y: number, text: string, pageWidth: number): { text: string; right: number } {
  const field = FIELDS.find((f) => f.x === x && f.ys.includes(y));
  if (!field) return { text, right: pageWidth };
  const room = Math.floor((field.right - x) / LETTER);
  // Trailing blanks (a field padded to clear what was there) fit as far as they go.
  const shown = text.trimEnd();
  if (shown.length <= room) return { text: text.slice(0, Math.max(room, shown.length)), right: field.right };
  return { text: field.kind === 'row' ? fitRow(shown, room) : cut(shown, room), right: field.right };
}
