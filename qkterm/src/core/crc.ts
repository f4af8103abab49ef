// CRC-16/XMODEM (ZMODEM headers and 16-bit subpackets) and the reflected CRC-32
// of ZIP and ZMODEM-32. Table-driven: reception checks every byte of a 16 MB
// upload, so the per-byte cost is what matters.

const CRC16_TABLE: Uint16Array = (() => {
  const table = new Uint16Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n << 8;
    for (let k = 0; k < 8; k++) c = c & 0x8000 ? ((c << 1) ^ 0x1021) & 0xffff : (c << 1) & 0xffff;
    table[n] = c;
  }
  return table;
})();

const CRC32_TABLE: Int32Array = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();

/** Continues a CRC-16/XMODEM over bytes (start from 0). */
export function crc16(bytes: ArrayLike<number>, crc = 0, start = 0, end = bytes.length): number {
  for (let i = start; i < end; i++) crc = ((crc << 8) & 0xffff) ^ CRC16_TABLE[((crc >>> 8) ^ bytes[i]) & 0xff];
  return crc;
}

/** Continues a CRC-32 register (start from 0xFFFFFFFF; the value sent is its complement). */
export function crc32Update(register: number, bytes: ArrayLike<number>, start = 0, end = bytes.length): number {
  let c = register | 0;
  for (let i = start; i < end; i++) c = CRC32_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return c;
}

/** The finished CRC-32 of bytes, as ZIP stores it. */
export function crc32(bytes: ArrayLike<number>): number {
  return ~crc32Update(0xffffffff, bytes) >>> 0;
}
