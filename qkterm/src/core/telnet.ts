// The caller's side of a telnet connection, for a BBS reached over telnet: binary mode both
// ways, commands taken out of what arrives, byte 255 doubled in what is sent. The terminal's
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

/** Options the far side may turn on (it sends WILL) and options we turn on when asked (DO). */
const REMOTE_OK = new Set([BINARY, ECHO, SUPPRESS_GO_AHEAD]);
const LOCAL_OK = new Set([BINARY, SUPPRESS_GO_AHEAD]);

type State = 'data' | 'iac' | 'option' | 'sub' | 'subIac';

export class TelnetCodec {
  private state: State = 'data';
  private command = 0;
  private afterCr = false;
  private readonly local = new Set<number>();
  private readonly remote = new Set<number>();

  /** What to send first: we offer and ask for binary mode, as the door's side does. */
  greeting(): Uint8Array {
    this.local.add(BINARY);
    this.remote.add(BINARY);
    return Uint8Array.of(IAC, WILL, BINARY, IAC, DO, BINARY);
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
            this.afterCr = b === 13 && !this.remote.has(BINARY);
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
          break;
        case 'subIac':
          this.state = b === SE ? 'data' : 'sub';
          break;
      }
    }
    return { data: Uint8Array.from(data), replies: Uint8Array.from(replies) };
  }

  /** The terminal's bytes as they go on the wire. */
  encode(bytes: Uint8Array): Uint8Array {
    const binary = this.local.has(BINARY);
    const out: number[] = [];
    for (const b of bytes) {
      out.push(b);
      if (b === IAC) out.push(IAC);
      else if (b === 13 && !binary) out.push(0);
    }
    return Uint8Array.from(out);
  }

  // Answers only what changes an option's state, so two sides can never echo each other for ever.
  private negotiate(command: number, option: number, replies: number[]): void {
    const remoteSide = command === WILL || command === WONT;
    const enable = command === WILL || command === DO;
    const states = remoteSide ? this.remote : this.local;
    const allowed = (remoteSide ? REMOTE_OK : LOCAL_OK).has(option);
    const yes = remoteSide ? DO : WILL;
    const no = remoteSide ? DONT : WONT;
    if (enable && allowed) {
      if (!states.has(option)) {
        states.add(option);
        replies.push(IAC, yes, option);
      }
    } else if (enable) {
      replies.push(IAC, no, option);
    } else if (states.has(option)) {
      states.delete(option);
      replies.push(IAC, no, option);
    }
  }
}
