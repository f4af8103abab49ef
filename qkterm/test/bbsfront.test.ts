// The caller's terminal before the door: a BBS's own login and menus, drawn and answered as an
// ANSI-BBS terminal does. The BBS here is a small scripted front on a real socket.
import assert from 'node:assert/strict';
import * as net from 'node:net';
import { describe, it } from 'node:test';
import { Session } from '../src/host/index.js';
import { TextScreen } from '../src/core/index.js';
import { tempDir } from './helpers.js';

const ESC = '\x1b';

/** Reads from a socket: each chunk as it came, and the next chunk that matches. */
class Line {
  readonly chunks: string[] = [];
  private waiting: { test: RegExp; resolve: (m: RegExpMatchArray) => void }[] = [];
  private pending = '';
  constructor(readonly socket: net.Socket) {
    socket.on('data', (b: Buffer) => {
      this.chunks.push(b.toString('latin1'));
      this.pending += b.toString('latin1');
      for (const w of [...this.waiting]) {
        const m = this.pending.match(w.test);
        if (m) {
          this.pending = this.pending.slice((m.index ?? 0) + m[0].length);
          this.waiting = this.waiting.filter((x) => x !== w);
          w.resolve(m);
        }
      }
    });
  }
  expect(test: RegExp, ms = 5000): Promise<RegExpMatchArray> {
    const m = this.pending.match(test);
    if (m) {
      this.pending = this.pending.slice((m.index ?? 0) + m[0].length);
      return Promise.resolve(m);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${test} from the terminal; it sent ${JSON.stringify(this.chunks)}`)), ms);
      this.waiting.push({ test, resolve: (x) => (clearTimeout(timer), resolve(x)) });
    });
  }
  send(text: string): void {
    this.socket.write(Buffer.from(text, 'latin1'));
  }
}

/**
 * A BBS front as today's packages draw theirs: it asks where the cursor ends up at the far
 * corner (the screen's size), asks the status and the device attributes, draws a login screen
 * in colour with CP437 boxes, a status bar in a fixed row above a scrolling region, and reads the
 * caller's name at a prompt.
 */
function bbsFront(): Promise<{ port: number; answers: Promise<{ size: string; status: string; attributes: string; name: string; chunks: string[] }>; server: net.Server }> {
  return new Promise((ready) => {
    let done!: (v: { size: string; status: string; attributes: string; name: string; chunks: string[] }) => void;
    const answers = new Promise<{ size: string; status: string; attributes: string; name: string; chunks: string[] }>((r) => (done = r));
    const server = net.createServer(async (socket) => {
      const line = new Line(socket);
      line.send(`${ESC}[0m${ESC}[2J${ESC}[255;255H${ESC}[6n`);
      const size = (await line.expect(/\x1b\[\d+;\d+R/))[0];
      line.send(`${ESC}[5n`);
      const status = (await line.expect(/\x1b\[\d+n/))[0];
      line.send(`${ESC}[c`);
      const attributes = (await line.expect(/\x1b\[\?[\d;]*c/))[0];
      // The login screen: a bright box, a title in yellow on blue, a menu in the scrolling region.
      line.send(
        `${ESC}[0m${ESC}[2J${ESC}[H` +
          `${ESC}[1;36m\xc9${'\xcd'.repeat(78)}\xbb` +
          `\xba${ESC}[1;33;44m${'  ACME BBS  '.padEnd(78)}${ESC}[0;1;36m\xba` +
          `\xc8${'\xcd'.repeat(78)}\xbc` +
          `${ESC}[25;1H${ESC}[0;30;47m ALT-H help ${ESC}[K${ESC}[0m` +
          `${ESC}[5;24r${ESC}[5;1H` +
          Array.from({ length: 25 }, (_, k) => `${ESC}[0;32m[${ESC}[1;37m${String.fromCharCode(65 + (k % 26))}${ESC}[0;32m]${ESC}[0m item ${k}\r\n`).join('') +
          `${ESC}[s${ESC}[4;60H${ESC}[1;5;31mNEW${ESC}[0m${ESC}[u` +
          `${ESC}[0;1;37mYour name: ${ESC}[0m`,
      );
      const name = (await line.expect(/([^\r]*)\r/))[1];
      // The front echoes the line it read, then greets.
      line.send(`${name}\r\n${ESC}[1;32mWelcome, ${name}!${ESC}[0m`);
      setTimeout(() => socket.end(), 50);
      done({ size, status, attributes, name, chunks: line.chunks });
    });
    server.listen(0, '127.0.0.1', () => ready({ port: (server.address() as net.AddressInfo).port, answers, server }));
  });
}

describe('a BBS front before the door', () => {
  it('gets its questions answered whole, draws the login screen and reads the name at the prompt', async () => {
    const { port, answers, server } = await bbsFront();
    try {
      const session = await Session.connect(`tcp:127.0.0.1:${port}`, { store: tempDir('front') });
      await session.waitForText('Your name:');
      session.terminal.key('Ada');
      session.terminal.key(13);
      await session.waitForText('Welcome, Ada!');
      const got = await answers;
      // The size from the cursor at the far corner, and each answer in a packet of its own.
      assert.equal(got.size, `${ESC}[25;80R`);
      assert.equal(got.status, `${ESC}[0n`);
      assert.equal(got.attributes, `${ESC}[?1;0c`);
      assert.deepEqual(got.chunks.slice(0, 3), [got.size, got.status, got.attributes]);
      assert.equal(got.name, 'Ada');

      const s = session.terminal.screen;
      assert.equal(s.line(0), '╔' + '═'.repeat(78) + '╗');
      assert.deepEqual(s.colourAt(0, 0), { foreground: 11, background: 0, blink: false });
      assert.equal(s.line(1).slice(1, 13), '  ACME BBS  ');
      assert.deepEqual(s.colourAt(3, 1), { foreground: 14, background: 1, blink: false });
      assert.deepEqual(s.colourAt(79, 1), { foreground: 11, background: 0, blink: false });
      assert.equal(s.line(2)[79], '╝');
      // The status bar stays in row 25 while the region above it scrolls: the last items of 25
      // are in rows 5-24 until the welcome scrolls the region once more.
      assert.equal(s.line(24).trimEnd(), ' ALT-H help');
      assert.deepEqual(s.colourAt(20, 24), { foreground: 0, background: 7, blink: false }, 'the bar erased to its end in its colours');
      assert.equal(s.line(4).trimEnd(), '[H] item 7');
      assert.deepEqual(s.colourAt(0, 4), { foreground: 2, background: 0, blink: false });
      assert.deepEqual(s.colourAt(1, 4), { foreground: 15, background: 0, blink: false });
      assert.equal(s.line(21).trimEnd(), '[Y] item 24');
      assert.equal(s.line(22).trimEnd(), 'Your name: Ada');
      assert.equal(s.line(23).trimEnd(), 'Welcome, Ada!');
      assert.deepEqual(s.colourAt(0, 23), { foreground: 10, background: 0, blink: false });
      // Drawn above the region at a saved cursor, in blinking red; the prompt went on where the
      // menu ended once the cursor was restored.
      assert.equal(s.line(3).slice(59, 62), 'NEW');
      assert.deepEqual(s.colourAt(59, 3), { foreground: 12, background: 0, blink: true });
      session.close();
    } finally {
      server.close();
    }
  });
});

describe('ANSI-BBS text screen', () => {
  function show(bytes: string, screen = new TextScreen()): TextScreen {
    screen.write(Buffer.from(bytes, 'latin1'));
    return screen;
  }

  it('answers the cursor position, the status and the attributes, each in one write', () => {
    const sent: string[] = [];
    const s = new TextScreen();
    s.answer = (b) => sent.push(Buffer.from(b).toString('latin1'));
    show(`${ESC}[12;34H${ESC}[6n${ESC}[5n${ESC}[c${ESC}[0c${ESC}[>c${ESC}[?6n`, s);
    assert.deepEqual(sent, [`${ESC}[12;34R`, `${ESC}[0n`, `${ESC}[?1;0c`, `${ESC}[?1;0c`]);
    // A window's screen has nowhere to answer to: it stays quiet.
    show(`${ESC}[6n`);
  });

  it('blinks by default and takes the blink bit as a bright background with iCE colours', () => {
    const plain = show(`${ESC}[5;44mX`);
    assert.deepEqual(plain.colourAt(0, 0), { foreground: 7, background: 1, blink: true });
    const ice = new TextScreen();
    ice.iceColours = true;
    show(`${ESC}[5;44mX`, ice);
    assert.deepEqual(ice.colourAt(0, 0), { foreground: 7, background: 9, blink: false });
  });

  it('moves, erases, inserts and deletes as ANSI-BBS terminals do', () => {
    const cases: [string, number, string][] = [
      // [bytes, row, the row's text]
      [`abcdef${ESC}[3G${ESC}[2PX`, 0, 'abXf'],
      [`abcdef${ESC}[1;3H${ESC}[2@`, 0, 'ab  cdef'],
      [`abcdef${ESC}[1;2H${ESC}[3X`, 0, 'a   ef'],
      [`abcdef${ESC}[1;4H${ESC}[1K`, 0, '    ef'],
      [`one\r\ntwo\r\nthree${ESC}[2;1H${ESC}[M`, 1, 'three'],
      [`one\r\ntwo${ESC}[1;1H${ESC}[L`, 1, 'one'],
      [`${ESC}[5d${ESC}[7GZ`, 4, '      Z'],
      [`${ESC}[3;3HQ${ESC}7${ESC}[10;10H${ESC}8R`, 2, '  QR'],
      [`${ESC}[7mrev`, 0, 'rev'],
      [`x${ESC}[2;1Hy${ESC}M${ESC}Mz`, 0, ' z'], // the second reverse index scrolls down at the top
    ];
    for (const [bytes, row, text] of cases) assert.equal(show(bytes).line(row).trimEnd(), text, JSON.stringify(bytes));
    assert.deepEqual(show(`${ESC}[1;31;42m${ESC}[7mR`).colourAt(0, 0), { foreground: 2, background: 4, blink: false });
    assert.deepEqual(show(`${ESC}[94mB`).colourAt(0, 0), { foreground: 9, background: 0, blink: false });
  });

  it('scrolls only its region, and takes a bad region for the whole screen', () => {
    const s = show(`${ESC}[1;1Htop${ESC}[25;1Hfoot${ESC}[2;24r${ESC}[24;1H` + 'a\r\nb\r\nc');
    assert.equal(s.line(0).trimEnd(), 'top');
    assert.equal(s.line(24).trimEnd(), 'foot');
    assert.equal(s.line(21).trimEnd(), 'a');
    assert.equal(s.line(23).trimEnd(), 'c');
    const whole = show(`${ESC}[20;5r${ESC}[25;1Hx\r\ny`);
    assert.equal(whole.line(23).trimEnd(), 'x');
    assert.equal(whole.line(24).trimEnd(), 'y');
  });
});
