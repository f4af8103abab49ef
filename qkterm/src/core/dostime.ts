// DOS packed date and time: the stamp the door reads from its own files and
// writes into its archives. A file signature is built from it, so the store
// keeps these two 16-bit words exactly as received and never re-derives them
// from a clock value when it has them.

export interface DosStamp {
  /** bits 15..9 year - 1980, 8..5 month, 4..0 day */
  date: number;
  /** bits 15..11 hour, 10..5 minute, 4..0 seconds / 2 */
  time: number;
}

export interface StampParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

export function unpackStamp(stamp: DosStamp): StampParts {
  return {
    year: 1980 + ((stamp.date >>> 9) & 0x7f),
    month: (stamp.date >>> 5) & 0x0f,
    day: stamp.date & 0x1f,
    hour: (stamp.time >>> 11) & 0x1f,
    minute: (stamp.time >>> 5) & 0x3f,
    second: (stamp.time & 0x1f) * 2,
  };
}

export function packStamp(p: StampParts): DosStamp {
  const year = Math.min(Math.max(p.year, 1980), 2107);
  return {
    date: ((year - 1980) << 9) | (p.month << 5) | p.day,
    time: (p.hour << 11) | (p.minute << 5) | (p.second >>> 1),
  };
}

/** The local wall time of a moment as a DOS stamp (odd seconds drop to even, as DOS stores them). */
export function stampFromDate(d: Date): DosStamp {
  return packStamp({
    year: d.getFullYear(),
    month: d.getMonth() + 1,
    day: d.getDate(),
    hour: d.getHours(),
    minute: d.getMinutes(),
    second: d.getSeconds(),
  });
}

/**
 * The stamp whose wall time is `seconds` read as if it were UTC. The door sends a file's DOS
 * stamp in its offer this way (DOS keeps no time zone, so the stamp's wall time goes out with
 * offset 0): reading it back in UTC gives the door's own stamp on any machine.
 */
export function stampFromWallClockSeconds(seconds: number): DosStamp {
  const d = new Date(seconds * 1000);
  return packStamp({
    year: d.getUTCFullYear(),
    month: d.getUTCMonth() + 1,
    day: d.getUTCDate(),
    hour: d.getUTCHours(),
    minute: d.getUTCMinutes(),
    second: d.getUTCSeconds(),
  });
}

/** The moment whose local wall time is the stamp (for setting a file's modification time). */
export function dateFromStamp(stamp: DosStamp): Date {
  const p = unpackStamp(stamp);
  return new Date(p.year, p.month - 1, p.day, p.hour, p.minute, p.second);
}

/** size,year,month,day,hour,minute,second -- the answer to a file query. */
export function signatureText(size: number, stamp: DosStamp): string {
  const p = unpackStamp(stamp);
  return [size, p.year, p.month, p.day, p.hour, p.minute, p.second].join(',');
}
