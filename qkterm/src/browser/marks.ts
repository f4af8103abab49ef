// The page's marks over the terminal's screen: the keyboard's cursor on the board or on a push
// button, the squares the caller may move to and the other side's last move. They are drawn on
// a canvas of their own laid over the screen, so the terminal's pixels stay the door's.

import { Box, Marks, Square, squareBox } from '../core/index.js';

export interface MarksShown {
  cursor: Box | null;
  marks: Marks;
}

/** Draws the marks; false when there are none, and the canvas is left clear. */
export function drawMarks(ctx: CanvasRenderingContext2D, width: number, height: number, shown: MarksShown): boolean {
  const c = ctx.canvas;
  if (c.width !== width || c.height !== height) {
    c.width = width;
    c.height = height;
  }
  ctx.clearRect(0, 0, width, height);
  const centre = (s: Square) => {
    const b = squareBox(s.column, s.row);
    return [b.x + b.width / 2, b.y + b.height / 2] as const;
  };
  for (const s of shown.marks.moves) {
    const [x, y] = centre(s);
    ctx.beginPath();
    ctx.arc(x, y, 6, 0, Math.PI * 2);
    ctx.fillStyle = 'rgba(255, 255, 120, 0.75)';
    ctx.fill();
    ctx.lineWidth = 1.5;
    ctx.strokeStyle = 'rgba(0, 0, 0, 0.8)';
    ctx.stroke();
  }
  if (shown.marks.lastMove) {
    const b = squareBox(shown.marks.lastMove.column, shown.marks.lastMove.row);
    ctx.lineWidth = 2;
    ctx.strokeStyle = 'rgb(255, 90, 90)';
    ctx.strokeRect(b.x + 4, b.y + 4, b.width - 8, b.height - 8);
  }
  if (shown.cursor) {
    const b = shown.cursor;
    ctx.lineWidth = 3;
    ctx.strokeStyle = 'rgb(0, 0, 0)';
    ctx.strokeRect(b.x + 1.5, b.y + 1.5, b.width - 3, b.height - 3);
    ctx.lineWidth = 2;
    ctx.strokeStyle = 'rgb(80, 220, 255)';
    ctx.strokeRect(b.x + 1.5, b.y + 1.5, b.width - 3, b.height - 3);
  }
  return shown.marks.moves.length > 0 || shown.marks.lastMove !== null || shown.cursor !== null;
}

/** A key for "has anything to draw changed". */
export function marksKey(shown: MarksShown): string {
  return JSON.stringify(shown);
}
