// Drawing the terminal on the page's canvas: the core's renderer hands over
// the visible screen as pixels, and they go on the canvas when they change.

import { Terminal } from '../core/index.js';

/** Puts the screen on the canvas if it changed since the last time; true when it did. */
export type Painter = (ctx: CanvasRenderingContext2D, terminal: Terminal) => boolean;

/** The core's own pixels, put on the canvas when their version moves on. */
export function paintVisible(): Painter {
  let shown = -1;
  return (ctx, terminal) => {
    const frame = terminal.visible();
    if (frame.version === shown && ctx.canvas.width === frame.width) return false;
    shown = frame.version;
    if (ctx.canvas.width !== frame.width || ctx.canvas.height !== frame.height) {
      ctx.canvas.width = frame.width;
      ctx.canvas.height = frame.height;
    }
    ctx.putImageData(new ImageData(frame.rgba as Uint8ClampedArray<ArrayBuffer>, frame.width, frame.height), 0, 0);
    return true;
  };
}
