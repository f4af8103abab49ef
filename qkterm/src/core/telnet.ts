// The caller's side of a telnet connection, for a BBS reached over telnet: binary mode both
// ways once both sides have agreed to it (each option negotiated in the manner of RFC 1143, so
// two sides never echo each other for ever), commands taken out of what arrives, byte 255
// doubled in what is sent. The terminal tells its type as QKTERM when asked (RFC 1091). The terminal's
// own stream must pass untouched: the door's frames and ZMODEM data hold any byte, and every
// answer ends in 255. The parser's state is kept across chunks, so a command split between two
// reads is still a command.

export const IAC = 255;
const DONT = 254;
const DO = 253;
const WONT = 252;
const WILL = 251;
const SB = 250;
const SE = 240;

const BINARY = 0;
const ECHO = 1;
const SUPPRESS_GO_AHEAD = 3;
const TERMINAL_TYPE = 24;
const TTYPE_IS = 0;
const TTYPE_SEND = 1;

/** Options the far side may turn on (it sends WILL) and options we turn on when asked (DO). */
const REMOTE_OK = new Set([BINARY, ECHO, SUPPRESS_GO_AHEAD]);
const LOCAL_OK = new Set([BINARY, SUPPRESS_GO_AHEAD, TERMINAL_TYPE]);
/** The longest subnegotiation kept; the rest of a longer one is passed over. */
const MAX_SUB = 64;

type State = 'data' | 'iac' | 'option' | 'sub' | 'subIac';
/** An option's state on one side: off, on, or asked for and not yet answered. */
type OptionState = 'no' | 'yes' | 'wantYes' | 'wantNo';

export class TelnetCodec {
  private state: State = 'data';
  private command = 0;
  private afterCr = false;
  private readonly local = new Map<number, OptionState>();
  private readonly remote = new Map<number, OptionState>();
  private sub: number[] = [];

  constructor(private readonly terminalType = 'QKTERM') {}

  /** What to send first: we offer and ask for binary mode, as the door's side does. Binary mode
   * begins only when the far side agrees. */
  greeting(): Uint8Array {
    this.local.set(BINARY, 'wantYes');
    this.remote.set(BINARY, 'wantYes');
    return Uint8Array.of(IAC, WILL, BINARY, IAC, DO, BINARY);
  }

  /** Both directions are in binary mode. */
  get binary(): boolean {
    return this.local.get(BINARY) === 'yes' && this.remote.get(BINARY) === 'yes';
  }

  /** Splits what arrived into the terminal's bytes and the replies the negotiation needs. */
  decode(bytes: Uint8Array): { data: Uint8Array; replies: Uint8Array } {
    const data: number[] = [];
    const replies: number[] = [];
    for (const b of bytes) {
      switch (this.state) {
        case 'data':
          if (b === IAC) {
            this.state = 'iac';
          } else if (this.afterCr && b === 0) {
            // Outside binary mode CR NUL stands for a bare CR.
            this.afterCr = false;
          } else {
            this.afterCr = b === 13 && this.remote.get(BINARY) !== 'yes';
            data.push(b);
          }
          break;
        case 'iac':
          if (b === IAC) {
            data.push(IAC);
            this.state = 'data';
          } else if (b >= WILL) {
            this.command = b;
            this.state = 'option';
          } else if (b === SB) {
            this.state = 'sub';
            this.sub = [];
          } else {
            this.state = 'data'; // NOP, GA and the other one-byte commands carry nothing for us
          }
          break;
        case 'option':
          this.negotiate(this.command, b, replies);
          this.state = 'data';
          break;
        case 'sub':
          if (b === IAC) this.state = 'subIac';
          else if (this.sub.length < MAX_SUB) this.sub.push(b);
          break;
        case 'subIac':
          if (b === SE) {
            this.state = 'data';
            this.subnegotiation(replies);
          } else {
            if (b === IAC && this.sub.length < MAX_SUB) this.sub.push(IAC);
            this.state = 'sub';
          }
          break;
      }
    }
    return { data: Uint8Array.from(data), replies: Uint8Array.from(replies) };
  }

  /** The terminal's bytes as they go on the wire. */
  encode(bytes: Uint8Array): Uint8Array {
    const binary = this.local.get(BINARY) === 'yes';
    const out: number[] = [];
    for (const b of bytes) {
      out.push(b);
      if (b === IAC) out.push(IAC);
      else if (b === 13 && !binary) out.push(0);
    }
    return Uint8Array.from(out);
  }

  /** The far side asks for our terminal type: we tell it. */
  private subnegotiation(replies: number[]): void {
    if (this.sub[0] !== TERMINAL_TYPE || this.sub[1] !== TTYPE_SEND || this.local.get(TERMINAL_TYPE) !== 'yes') return;
    replies.push(IAC, SB, TERMINAL_TYPE, TTYPE_IS, ...[...this.terminalType].map((c) => c.charCodeAt(0) & 0x7f), IAC, SE);
  }

  // Every offer and request is answered, except one that asks for the state an option is in
  // already: so two sides can never echo each other for ever. An agreement to what we asked
  // for is answered too, once: a BBS in between may have kept our request from the far end, which
  // then waits for an answer to its own offer.
  private negotiate(command: number, option: number, replies: number[]): void {
    const remoteSide = command === WILL || command === WONT;
    const enable = command === WILL || command === DO;
    const states = remoteSide ? this.remote : this.local;
    const allowed = (remoteSide ? REMOTE_OK : LOCAL_OK).has(option);
    const yes = remoteSide ? DO : WILL;
    const no = remoteSide ? DONT : WONT;
    const now = states.get(option) ?? 'no';
    if (enable) {
      if (now === 'yes') return;
      if (now === 'wantNo') {
        // We asked for it off; the far side says on: it stays off.
        states.set(option, 'no');
        return;
      }
      if (!allowed) {
        replies.push(IAC, no, option);
        return;
      }
      states.set(option, 'yes');
      replies.push(IAC, yes, option);
    } else {
      if (now === 'no') return;
      const asked = now === 'wantYes' || now === 'wantNo';
      states.set(option, 'no');
      if (!asked) replies.push(IAC, no, option);
    }
  }
}
