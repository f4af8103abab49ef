// Text a caller must read stands out from what it is drawn on: a contrast ratio of at least 4.5
// to 1 (WCAG's AA level for text). The PC's colours give some pairs far less (blue on black is
// 2.2 to 1), so a text cell whose colours fall short is drawn in its colour made lighter (on a
// dark ground) or darker (on a light one), just as far as the ratio needs.

import type { BitmapFont } from './pcx.js';
import type { TextScreen } from './textscreen.js';

export const MIN_CONTRAST = 4.5;

type Rgb = readonly [number, number, number];

function linear(c: number): number {
  const s = c / 255;
  return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
}

/** The relative luminance of a colour (sRGB). */
export function luminance([r, g, b]: Rgb): number {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/** The contrast ratio of two colours, 1 to 21. */
export function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** The text colour to draw on `ground`: `text` itself, or the nearest to it that reads. */
export function legibleOn(text: Rgb, ground: Rgb): Rgb {
  if (contrast(text, ground) >= MIN_CONTRAST) return text;
  const toward = luminance(ground) < 0.18 ? 255 : 0;
  for (let k = 1; k <= 20; k++) {
    const t = k / 20;
    const c = text.map((v) => Math.round(v + (toward - v) * t)) as unknown as Rgb;
    if (contrast(c, ground) >= MIN_CONTRAST) return c;
  }
  return toward === 255 ? [255, 255, 255] : [0, 0, 0];
}

/**
 * Redraws, on the finished pixels, the letters of the text cells whose colours do not read, in
 * their legible colour. The cells are laid out as drawCells lays them (the same clipping).
 */
export function liftCells(
  rgba: Uint8ClampedArray,
  width: number,
  height: number,
  screen: TextScreen,
  font: BitmapFont,
  x0: number,
  y0: number,
  cw: number,
  ch: number,
  colours: readonly Rgb[],
  clip: boolean,
  first = 0,
  count = screen.rows,
): void {
  const lifted = new Map<number, Rgb | null>();
  const h = Math.min(font.height, ch);
  for (let r = first; r < Math.min(screen.rows, first + count); r++) {
    const top = y0 + (r - first) * ch;
    if (clip && top + ch > height) break;
    for (let c = 0; c < screen.columns; c++) {
      const left = x0 + c * cw;
      if (left + Math.min(cw, 8) > width) break;
      const cell = r * screen.columns + c;
      const attr = screen.attrs[cell];
      const pair = attr & 0x7f;
      let colour = lifted.get(pair);
      if (colour === undefined) {
        const fg = colours[attr & 15];
        const shown = legibleOn(fg, colours[(attr >> 4) & 7]);
        colour = shown === fg ? null : shown;
        lifted.set(pair, colour);
      }
      if (!colour) continue;
      const glyph = screen.chars[cell] * font.height;
      for (let row = 0; row < h; row++) {
        const y = top + row;
        if (y >= height) break;
        const bits = font.glyphs[glyph + row];
        if (!bits) continue;
        for (let col = 0; col < 8 && col < cw && left + col < width; col++) {
          if (!(bits & (0x80 >> col))) continue;
          const at = (y * width + left + col) * 4;
          rgba[at] = colour[0];
          rgba[at + 1] = colour[1];
          rgba[at + 2] = colour[2];
        }
      }
    }
  }
}
