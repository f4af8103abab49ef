// Drawing the terminal on the page's canvas: the core's renderer hands over
// the visible screen as pixels, and they go on the canvas when they change.

import { Rect, Terminal } from '../core/index.js';

/** Puts the screen on the canvas if it changed since the last time; true when it did. */
export type Painter = ((ctx: CanvasRenderingContext2D, terminal: Terminal) => boolean) & {
  /** the version of the screen on the canvas, and the rectangle its paint put there */
  readonly last: { version: number; rect: Rect } | null;
};

/**
 * The core's own pixels, put on the canvas when their version moves on: only the part that
 * changed when the canvas holds the version before, all of them otherwise.
 */
export function paintVisible(): Painter {
  let shown = -1;
  let image: ImageData | null = null;
  let pixels: Uint8ClampedArray | null = null;
  let last: { version: number; rect: Rect } | null = null;
  const paint = (ctx: CanvasRenderingContext2D, terminal: Terminal): boolean => {
    const frame = terminal.visible();
    const canvas = ctx.canvas;
    if (frame.version === shown && canvas.width === frame.width && canvas.height === frame.height) return false;
    let whole = frame.version !== shown + 1;
    if (canvas.width !== frame.width || canvas.height !== frame.height) {
      canvas.width = frame.width;
      canvas.height = frame.height;
      whole = true;
    }
    // The ImageData is a view of the renderer's pixels, made again only when they move.
    if (!image || pixels !== frame.rgba || image.width !== frame.width || image.height !== frame.height) {
      image = new ImageData(frame.rgba as Uint8ClampedArray<ArrayBuffer>, frame.width, frame.height);
      pixels = frame.rgba;
      whole = true;
    }
    shown = frame.version;
    const r = whole ? { x1: 0, y1: 0, x2: frame.width - 1, y2: frame.height - 1 } : frame.changed;
    ctx.putImageData(image, 0, 0, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
    last = { version: frame.version, rect: r };
    return true;
  };
  Object.defineProperty(paint, 'last', { get: () => last });
  return paint as Painter;
}
