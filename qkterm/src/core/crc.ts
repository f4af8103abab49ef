// CRC-16/XMODEM (ZMODEM headers and 16-bit subpackets) and the reflected CRC-32
// of ZIP and ZMODEM-32. Table-driven: reception checks every byte of a 16 MB
// upload, so the per-byte cost is what matters. They take byte arrays only: a
// loop that has seen plain arrays as well as byte arrays is compiled for both
// and runs at a fraction of its speed.

const CRC16_TABLE: Uint16Array = (() => {
  const table = new Uint16Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n << 8;
    for (let k = 0; k < 8; k++) c = c & 0x8000 ? ((c << 1) ^ 0x1021) & 0xffff : (c << 1) & 0xffff;
    table[n] = c;
  }
  return table;
})();

/**
 * Eight tables of 256 (slicing by eight): table k gives a byte's effect k bytes further on, so
 * the register takes eight bytes a step instead of one.
 */
const CRC32_TABLES: Int32Array = (() => {
  const t = new Int32Array(8 * 256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c;
  }
  for (let n = 0; n < 256; n++) for (let k = 1; k < 8; k++) t[k * 256 + n] = t[t[(k - 1) * 256 + n] & 0xff] ^ (t[(k - 1) * 256 + n] >>> 8);
  return t;
})();

/** Continues a CRC-16/XMODEM over bytes (start from 0). */
export function crc16(bytes: Uint8Array, crc = 0, start = 0, end = bytes.length): number {
  for (let i = start; i < end; i++) crc = ((crc << 8) & 0xffff) ^ CRC16_TABLE[((crc >>> 8) ^ bytes[i]) & 0xff];
  return crc;
}

/** Continues a CRC-32 register (start from 0xFFFFFFFF; the value sent is its complement). */
export function crc32Update(register: number, bytes: Uint8Array, start = 0, end = bytes.length): number {
  const t = CRC32_TABLES;
  let c = register | 0;
  let i = start;
  for (; i + 8 <= end; i += 8) {
    const lo = c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24));
    c =
      t[1792 + (lo & 0xff)] ^ t[1536 + ((lo >>> 8) & 0xff)] ^ t[1280 + ((lo >>> 16) & 0xff)] ^ t[1024 + (lo >>> 24)] ^
      t[768 + bytes[i + 4]] ^ t[512 + bytes[i + 5]] ^ t[256 + bytes[i + 6]] ^ t[bytes[i + 7]];
  }
  for (; i < end; i++) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return c;
}

/** Continues a CRC-32 register by one byte. */
export function crc32Byte(register: number, b: number): number {
  return CRC32_TABLES[(register ^ b) & 0xff] ^ (register >>> 8);
}

/** Continues a CRC-16/XMODEM by one byte. */
export function crc16Byte(crc: number, b: number): number {
  return ((crc << 8) & 0xffff) ^ CRC16_TABLE[((crc >>> 8) ^ b) & 0xff];
}

/** The finished CRC-32 of bytes, as ZIP stores it. */
export function crc32(bytes: Uint8Array): number {
  return ~crc32Update(0xffffffff, bytes) >>> 0;
}
