// Pictures: PCX files of 8 bits per pixel in one plane, run-length encoded,
// with the 256-colour palette after the pixels; and the raw bitmap fonts.
// Anything else is refused with the reason, never half read.

export class FormatError extends Error {}

/** An image of palette indices, row after row. */
export interface Indexed {
  width: number;
  height: number;
  pixels: Uint8Array;
}

export interface Picture extends Indexed {
  /** 768 bytes of red, green, blue, or null when the file carries none */
  palette: Uint8Array | null;
}

/** Largest picture taken: a page. */
export const MAX_PICTURE = { width: 640, height: 480 } as const;

function u16(b: Uint8Array, at: number): number {
  return b[at] | (b[at + 1] << 8);
}

export function decodePcx(file: Uint8Array): Picture {
  if (file.length < 128 || file[0] !== 10) throw new FormatError('not a PCX file');
  const encoding = file[2];
  const bits = file[3];
  const planes = file[65];
  if (encoding !== 1 || bits !== 8 || planes !== 1)
    throw new FormatError(`PCX of ${bits} bits in ${planes} planes, encoding ${encoding}: only 8 bits in one plane, run-length encoded, are read`);
  const width = u16(file, 8) - u16(file, 4) + 1;
  const height = u16(file, 10) - u16(file, 6) + 1;
  const line = u16(file, 66);
  if (width < 1 || height < 1 || width > MAX_PICTURE.width || height > MAX_PICTURE.height)
    throw new FormatError(`PCX of ${width}x${height}: pictures are at most ${MAX_PICTURE.width}x${MAX_PICTURE.height}`);
  if (line < width) throw new FormatError(`PCX lines of ${line} bytes cannot hold ${width} pixels`);
  const pixels = new Uint8Array(width * height);
  let at = 128;
  const row = new Uint8Array(line);
  for (let y = 0; y < height; y++) {
    let x = 0;
    while (x < line) {
      if (at >= file.length) throw new FormatError(`PCX ends in line ${y + 1} of ${height}`);
      let b = file[at++];
      let count = 1;
      if (b >= 0xc0) {
        count = b & 0x3f;
        if (at >= file.length) throw new FormatError(`PCX ends in line ${y + 1} of ${height}`);
        b = file[at++];
      }
      // A run may not carry over into the next line.
      if (x + count > line) throw new FormatError(`PCX run crosses the end of line ${y + 1}`);
      row.fill(b, x, x + count);
      x += count;
    }
    pixels.set(row.subarray(0, width), y * width);
  }
  let palette: Uint8Array | null = null;
  if (file.length - 769 >= at && file[file.length - 769] === 12) palette = file.slice(file.length - 768);
  return { width, height, pixels, palette };
}

/** A raw font: 256 glyphs, 8 pixels wide, one byte a row, the leftmost pixel in the high bit. */
export interface BitmapFont {
  name: string;
  height: number;
  glyphs: Uint8Array;
}

export function parseFont(name: string, file: Uint8Array): BitmapFont {
  const height = file.length / 256;
  if (!Number.isInteger(height) || height < 6 || height > 32)
    throw new FormatError(`font ${name} is ${file.length} bytes: a font is 256 glyphs of 6 to 32 rows, 8 pixels wide`);
  return { name, height, glyphs: file };
}
