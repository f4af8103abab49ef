// How large the screen is drawn in the window: the largest whole multiple of its pixels when that
// fills most of the room, else the room itself (a fractional scale), and never less than one
// screen pixel a pixel, where the letters of the 8-pixel fonts stay whole. No DOM types here, so
// the rule is checked in Node.

/** A whole multiple must fill this share of the room, else the screen takes all of it. */
export const WHOLE_SHARE = 0.9;

export function fitScreen(width: number, height: number, roomWidth: number, roomHeight: number): { width: number; height: number; whole: boolean } {
  const room = Math.min(roomWidth / width, roomHeight / height);
  const whole = Math.floor(room);
  if (room <= 1) return { width, height, whole: true };
  const scale = whole >= 1 && whole / room >= WHOLE_SHARE ? whole : room;
  return { width: Math.floor(width * scale), height: Math.floor(height * scale), whole: scale === whole };
}
