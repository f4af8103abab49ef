// The BBS's own side of a telnet call while it talks to the caller itself (the name prompt): it
// echoes and suppresses go-ahead, asks the caller's terminal type (RFC 1091), his environment's
// language (RFC 1572) and his character set (RFC 2066), and answers every other offer or request
// with a refusal, so that a caller who asked for something (qkterm asks for binary mode) knows
// it is off when the door starts and negotiates afresh. The caller's bytes come out with the
// commands taken away.

export const IAC = 255;
const SE = 240;
const SB = 250;
const WILL = 251;
const WONT = 252;
const DO = 253;
const DONT = 254;

const ECHO = 1;
const SUPPRESS_GO_AHEAD = 3;
const TERMINAL_TYPE = 24;
const NEW_ENVIRON = 39;
const CHARSET = 42;

const IS = 0;
const SEND = 1;
const INFO = 2;
const VAR = 0;
const VALUE = 1;
const ESC = 2;
const USERVAR = 3;
const CHARSET_REQUEST = 1;
const CHARSET_ACCEPTED = 2;
const CHARSET_REJECTED = 3;

/** The longest subnegotiation kept; the rest of a longer one is passed over. */
const MAX_SUB = 512;
/** How many terminal types are asked for, one after the other (RFC 1091's list; MTTS's third). */
const MAX_TYPES = 3;
/** MTTS: the client says it is a UTF-8 terminal. */
const MTTS_UTF8 = 4;

const UTF8 = /\bUTF-?8\b/i;

export interface CallerTerminal {
  /** the terminal types it named, in order */
  types: string[];
  /** it said it shows UTF-8 */
  utf8: boolean;
  /** it named itself QKTERM: the graphical terminal */
  qkterm: boolean;
}

export class TelnetPrompt {
  readonly caller: CallerTerminal = { types: [], utf8: false, qkterm: false };
  private state: 'data' | 'iac' | 'option' | 'sub' | 'subIac' = 'data';
  private command = 0;
  private sub: number[] = [];
  /** options we asked the caller to use (DO) and offered to use (WILL), not yet answered */
  private readonly askedRemote = new Set<number>([TERMINAL_TYPE, NEW_ENVIRON]);
  private readonly offeredLocal = new Set<number>([ECHO, SUPPRESS_GO_AHEAD, CHARSET]);
  private readonly remoteOn = new Set<number>();
  private readonly localOn = new Set<number>();
  private answered = 0;
  private readonly waiters: (() => void)[] = [];

  constructor(private readonly send: (bytes: Uint8Array) => void) {}

  /** What the BBS says first. */
  greeting(): Uint8Array {
    return Uint8Array.of(IAC, WILL, ECHO, IAC, WILL, SUPPRESS_GO_AHEAD, IAC, DO, TERMINAL_TYPE, IAC, DO, NEW_ENVIRON, IAC, WILL, CHARSET);
  }

  /** Resolves once the caller has answered what we asked, or after ms. */
  settled(ms: number): Promise<void> {
    if (this.done()) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, ms);
      timer.unref?.();
      this.waiters.push(() => {
        clearTimeout(timer);
        resolve();
      });
    });
  }

  private done(): boolean {
    return this.askedRemote.size === 0 && !this.offeredLocal.has(CHARSET) && this.answered === 0;
  }

  private check(): void {
    if (this.done()) this.waiters.splice(0).forEach((w) => w());
  }

  /** The caller's bytes without the telnet commands. */
  decode(chunk: Uint8Array): Uint8Array {
    const out: number[] = [];
    for (const b of chunk) {
      switch (this.state) {
        case 'data':
          if (b === IAC) this.state = 'iac';
          else out.push(b);
          break;
        case 'iac':
          if (b === IAC) {
            out.push(b);
            this.state = 'data';
          } else if (b >= WILL) {
            this.command = b;
            this.state = 'option';
          } else if (b === SB) {
            this.sub = [];
            this.state = 'sub';
          } else this.state = 'data';
          break;
        case 'option':
          this.negotiate(this.command, b);
          this.state = 'data';
          break;
        case 'sub':
          if (b === IAC) this.state = 'subIac';
          else if (this.sub.length < MAX_SUB) this.sub.push(b);
          break;
        case 'subIac':
          if (b === SE) {
            this.state = 'data';
            this.subnegotiation(this.sub);
          } else {
            if (b === IAC && this.sub.length < MAX_SUB) this.sub.push(IAC);
            this.state = 'sub';
          }
          break;
      }
    }
    this.check();
    return Uint8Array.from(out);
  }

  private reply(...bytes: number[]): void {
    this.send(Uint8Array.from(bytes));
  }

  private negotiate(command: number, option: number): void {
    switch (command) {
      case WILL:
        if (this.askedRemote.delete(option)) {
          this.remoteOn.add(option);
          if (option === TERMINAL_TYPE) this.askType();
          if (option === NEW_ENVIRON) this.askEnvironment();
        } else if (!this.remoteOn.has(option)) this.reply(IAC, DONT, option);
        break;
      case WONT:
        this.askedRemote.delete(option);
        if (this.remoteOn.delete(option)) this.reply(IAC, DONT, option);
        break;
      case DO:
        if (this.offeredLocal.delete(option)) {
          this.localOn.add(option);
          if (option === CHARSET) this.askCharset();
        } else if (!this.localOn.has(option)) this.reply(IAC, WONT, option);
        break;
      case DONT:
        this.offeredLocal.delete(option);
        if (this.localOn.delete(option)) this.reply(IAC, WONT, option);
        break;
    }
  }

  private askType(): void {
    this.answered++;
    this.reply(IAC, SB, TERMINAL_TYPE, SEND, IAC, SE);
  }

  private askEnvironment(): void {
    this.answered++;
    const names = ['LANG', 'LC_ALL', 'LC_CTYPE'].flatMap((n) => [VAR, ...Buffer.from(n)]);
    this.reply(IAC, SB, NEW_ENVIRON, SEND, ...names, USERVAR, ...Buffer.from('CHARSET'), IAC, SE);
  }

  private askCharset(): void {
    this.answered++;
    this.reply(IAC, SB, CHARSET, CHARSET_REQUEST, ...Buffer.from(';UTF-8;IBM437'), IAC, SE);
  }

  private subnegotiation(sub: number[]): void {
    const [option, kind] = sub;
    if (option === TERMINAL_TYPE && kind === IS && this.remoteOn.has(TERMINAL_TYPE)) {
      const type = Buffer.from(sub.slice(2)).toString('latin1');
      const again = this.caller.types.length > 0 && this.caller.types[this.caller.types.length - 1] === type;
      if (!again) this.caller.types.push(type);
      if (/QKTERM/i.test(type)) this.caller.qkterm = true;
      const mtts = /^MTTS (\d+)$/i.exec(type);
      if (UTF8.test(type) || (mtts && Number(mtts[1]) & MTTS_UTF8)) this.caller.utf8 = true;
      // The same name twice is the end of the client's list.
      if (!again && this.caller.types.length < MAX_TYPES) return void this.reply(IAC, SB, TERMINAL_TYPE, SEND, IAC, SE);
      this.answered = Math.max(0, this.answered - 1);
    } else if (option === NEW_ENVIRON && (kind === IS || kind === INFO) && this.remoteOn.has(NEW_ENVIRON)) {
      for (const value of environmentValues(sub.slice(2))) if (UTF8.test(value)) this.caller.utf8 = true;
      if (kind === IS) this.answered = Math.max(0, this.answered - 1);
    } else if (option === CHARSET) {
      if (kind === CHARSET_ACCEPTED) {
        if (UTF8.test(Buffer.from(sub.slice(2)).toString('latin1'))) this.caller.utf8 = true;
        this.answered = Math.max(0, this.answered - 1);
      } else if (kind === CHARSET_REJECTED) this.answered = Math.max(0, this.answered - 1);
      else if (kind === CHARSET_REQUEST) {
        // The caller offers character sets: we take UTF-8 if it is among them.
        const offered = Buffer.from(sub.slice(2)).toString('latin1');
        const list = offered.slice(1).split(offered[0] ?? ';');
        const utf8 = list.find((c) => UTF8.test(c));
        if (utf8) {
          this.caller.utf8 = true;
          this.reply(IAC, SB, CHARSET, CHARSET_ACCEPTED, ...Buffer.from(utf8, 'latin1'), IAC, SE);
        } else this.reply(IAC, SB, CHARSET, CHARSET_REJECTED, IAC, SE);
      }
    }
  }
}

/** The values of an environment list (VAR or USERVAR, name, VALUE, value, ...). */
function environmentValues(bytes: number[]): string[] {
  const values: string[] = [];
  let current: number[] | null = null;
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i];
    if (b === ESC && i + 1 < bytes.length) {
      current?.push(bytes[++i]);
    } else if (b === VAR || b === USERVAR) {
      if (current) values.push(Buffer.from(current).toString('latin1'));
      current = null;
    } else if (b === VALUE) {
      if (current) values.push(Buffer.from(current).toString('latin1'));
      current = [];
    } else current?.push(b);
  }
  if (current) values.push(Buffer.from(current).toString('latin1'));
  return values;
}

/** CP437's characters 128 to 255, for a caller whose terminal shows UTF-8. */
const CP437_HIGH =
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';

/**
 * The door's output for such a caller: its text from CP437 to UTF-8, its telnet commands as they
 * are. The state is kept across chunks, so a command split between two writes stays whole.
 */
export function cp437ToUtf8(): (chunk: Uint8Array) => Buffer {
  let state: 'data' | 'iac' | 'option' | 'sub' | 'subIac' = 'data';
  return (chunk) => {
    const out: number[] = [];
    const text = (b: number) => {
      if (b < 0x80) out.push(b);
      else out.push(...Buffer.from(CP437_HIGH[b - 0x80], 'utf8'));
    };
    for (const b of chunk) {
      switch (state) {
        case 'data':
          if (b === IAC) state = 'iac';
          else text(b);
          break;
        case 'iac':
          if (b === IAC) {
            text(b);
            state = 'data';
            break;
          }
          out.push(IAC, b);
          state = b >= WILL ? 'option' : b === SB ? 'sub' : 'data';
          break;
        case 'option':
          out.push(b);
          state = 'data';
          break;
        case 'sub':
          out.push(b);
          if (b === IAC) state = 'subIac';
          break;
        case 'subIac':
          out.push(b);
          state = b === SE ? 'data' : 'sub';
          break;
      }
    }
    return Buffer.from(out);
  };
}
