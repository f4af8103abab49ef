// Drawing the terminal on the page's canvas. The core's renderer hands over
// the visible page as pixels; paintPlain is the host's own simple picture of
// the text screen and the scene for a core without it.

import { cp437Char } from '../core/cp437.js';
import { BOARD } from '../core/scene.js';
import { Terminal } from '../core/terminal.js';
import { TextScreen } from '../core/textscreen.js';

/** The 16 PC colours. */
export const PALETTE = [
  '#000000', '#0000aa', '#00aa00', '#00aaaa', '#aa0000', '#aa00aa', '#aa5500', '#aaaaaa',
  '#555555', '#5555ff', '#55ff55', '#55ffff', '#ff5555', '#ff55ff', '#ffff55', '#ffffff',
];

export interface Frame {
  width: number;
  height: number;
  rgba: Uint8ClampedArray;
  version: number;
}

interface Visible {
  visible(): Frame;
}

export type Painter = (ctx: CanvasRenderingContext2D, terminal: Terminal, changed: boolean) => void;

/** The core's own pixels, put on the canvas when their version moves on. */
export function paintVisible(): Painter {
  let shown = -1;
  return (ctx, terminal) => {
    const frame = (terminal as unknown as Visible).visible();
    if (frame.version === shown && ctx.canvas.width === frame.width) return;
    shown = frame.version;
    if (ctx.canvas.width !== frame.width || ctx.canvas.height !== frame.height) {
      ctx.canvas.width = frame.width;
      ctx.canvas.height = frame.height;
    }
    ctx.putImageData(new ImageData(frame.rgba as Uint8ClampedArray<ArrayBuffer>, frame.width, frame.height), 0, 0);
  };
}

/** The text screen as 80x25 cells of 8x16, or in graphics mode the board and the texts of the visible page. */
export function paintPlain(): Painter {
  return (ctx, terminal, changed) => {
    if (!changed) return;
    const graphics = terminal.scene.graphics;
    const [w, h] = graphics ? [640, 480] : [640, 400];
    if (ctx.canvas.width !== w || ctx.canvas.height !== h) {
      ctx.canvas.width = w;
      ctx.canvas.height = h;
    }
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, w, h);
    if (graphics) paintScene(ctx, terminal);
    else paintText(ctx, terminal.screen, 0, 0, 8, 16);
  };
}

function paintText(ctx: CanvasRenderingContext2D, screen: TextScreen, left: number, top: number, cw: number, ch: number): void {
  ctx.textBaseline = 'top';
  ctx.font = `${ch - 2}px monospace`;
  for (let row = 0; row < screen.rows; row++) {
    for (let col = 0; col < screen.columns; col++) {
      const at = row * screen.columns + col;
      const attr = screen.attrs[at];
      const bg = (attr >> 4) & 7;
      const x = left + col * cw;
      const y = top + row * ch;
      if (bg) {
        ctx.fillStyle = PALETTE[bg];
        ctx.fillRect(x, y, cw, ch);
      }
      const c = screen.chars[at];
      if (c === 0x20 || c === 0) continue;
      ctx.fillStyle = PALETTE[attr & 15];
      const glyph = cp437Char(c);
      if (glyph === '█') ctx.fillRect(x, y, cw, ch);
      else ctx.fillText(glyph, x, y + 1, cw);
    }
  }
}

function paintScene(ctx: CanvasRenderingContext2D, terminal: Terminal): void {
  const scene = terminal.scene;
  const { left, top, step, size } = BOARD;
  ctx.fillStyle = '#0a5a2a';
  ctx.fillRect(left, top, step * size, step * size);
  ctx.strokeStyle = '#000';
  for (let i = 0; i <= size; i++) {
    ctx.beginPath();
    ctx.moveTo(left + i * step + 0.5, top);
    ctx.lineTo(left + i * step + 0.5, top + step * size);
    ctx.moveTo(left, top + i * step + 0.5);
    ctx.lineTo(left + step * size, top + i * step + 0.5);
    ctx.stroke();
  }
  scene.board().forEach((cells, r) =>
    cells.forEach((cell, c) => {
      if (cell === '.') return;
      ctx.fillStyle = cell === 'B' ? '#111' : '#eee';
      ctx.beginPath();
      ctx.arc(left + c * step + step / 2, top + r * step + step / 2, step / 2 - 5, 0, 2 * Math.PI);
      ctx.fill();
    }),
  );
  ctx.textBaseline = 'bottom';
  ctx.font = '10px monospace';
  for (const t of scene.visibleTexts()) {
    ctx.fillStyle = PALETTE[t.colour & 15] ?? '#fff';
    ctx.fillText(t.text, t.x, t.y + 1);
  }
  const window = scene.windows[scene.windows.length - 1];
  if (window) paintText(ctx, window.screen, 0, 480 - window.screen.rows * 8, 8, 8);
}
