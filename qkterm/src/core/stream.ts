// Splits what the door sends into plain text (with its ANSI sequences) and
// framed commands: GS "{" text "}". The door never escapes anything inside a
// frame and keeps frames under 256 bytes, so a frame that runs on far longer
// has lost its end on the line; it is reported and the parser starts over
// rather than swallowing the rest of the session.

const GS = 0x1d;
const OPEN = 0x7b; // {
const CLOSE = 0x7d; // }
export const MAX_FRAME = 1024;

export interface StreamSink {
  text(bytes: number[]): void;
  command(text: string): void;
  /** a frame that could not be completed; its bytes are dropped */
  broken(text: string, reason: string): void;
}

const enum State {
  Text,
  Gs,
  Frame,
}

export class StreamParser {
  private state = State.Text;
  private frame: number[] = [];
  private text: number[] = [];

  constructor(private readonly sink: StreamSink) {}

  push(bytes: ArrayLike<number>): void {
    for (let i = 0; i < bytes.length; i++) this.byte(bytes[i]);
    this.flushText();
  }

  private byte(b: number): void {
    switch (this.state) {
      case State.Text:
        if (b === GS) {
          this.state = State.Gs;
          return;
        }
        this.text.push(b);
        return;
      case State.Gs:
        if (b === OPEN) {
          this.flushText();
          this.state = State.Frame;
          this.frame = [];
          return;
        }
        this.text.push(GS);
        this.state = State.Text;
        this.byte(b);
        return;
      case State.Frame:
        if (b === CLOSE) {
          this.state = State.Text;
          this.sink.command(latin1(this.frame));
          this.frame = [];
          return;
        }
        if (b === GS) {
          // A new frame begins before this one ended.
          this.sink.broken(latin1(this.frame), 'frame not closed');
          this.frame = [];
          this.state = State.Gs;
          return;
        }
        this.frame.push(b);
        if (this.frame.length > MAX_FRAME) {
          this.sink.broken(latin1(this.frame), `frame longer than ${MAX_FRAME} bytes`);
          this.frame = [];
          this.state = State.Text;
        }
        return;
    }
  }

  private flushText(): void {
    if (this.text.length === 0) return;
    const out = this.text;
    this.text = [];
    this.sink.text(out);
  }

  /** True while a frame has been opened and not yet closed. */
  get inFrame(): boolean {
    return this.state !== State.Text;
  }
}

function latin1(bytes: number[]): string {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return s;
}
