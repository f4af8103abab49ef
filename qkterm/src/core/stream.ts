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
  text(bytes: ArrayLike<number>): void;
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
    const view = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
    let i = 0;
    while (i < view.length) {
      if (this.state === State.Text) {
        // Runs of text between frames go out whole.
        let gs = view.indexOf(GS, i);
        if (gs < 0) gs = view.length;
        if (gs > i) {
          this.flushText();
          this.sink.text(view.subarray(i, gs));
        }
        i = gs;
        if (i < view.length) this.byte(view[i++]);
        continue;
      }
      if (this.state === State.Frame && this.frame.length === 0) {
        const close = view.indexOf(CLOSE, i);
        if (close >= 0 && close - i <= MAX_FRAME) {
          const gs = view.indexOf(GS, i);
          if (gs < 0 || gs > close) {
            // The whole frame is here: no copy into the frame buffer.
            this.state = State.Text;
            this.sink.command(latin1(view, i, close));
            i = close + 1;
            continue;
          }
        }
      }
      this.byte(view[i++]);
    }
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

function latin1(bytes: ArrayLike<number>, start = 0, end = bytes.length): string {
  let s = '';
  for (let i = start; i < end; i++) s += String.fromCharCode(bytes[i]);
  return s;
}
