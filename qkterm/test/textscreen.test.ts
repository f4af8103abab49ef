import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { TextScreen } from '../src/core/index.js';

function show(bytes: string, screen = new TextScreen()): TextScreen {
  screen.write(Buffer.from(bytes, 'latin1'));
  return screen;
}

describe('text screen', () => {
  it('takes the colours the door sets, bright and dark', () => {
    // SetRemoteColor(12, 0), the progress display's form (14 on 0), then an out-of-range background.
    const s = show('\x1b[0m\x1b[;1;31;40mA\x1b[0m\x1b[0;1;33;40mB\x1b[0m\x1b[;34;47mC\x1b[;1;32mD');
    assert.deepEqual(s.colourAt(0, 0), { foreground: 12, background: 0, blink: false });
    assert.deepEqual(s.colourAt(1, 0), { foreground: 14, background: 0, blink: false });
    assert.deepEqual(s.colourAt(2, 0), { foreground: 1, background: 7, blink: false });
    // ";1;32m" starts with an empty parameter: a reset, so the background goes back to black.
    assert.deepEqual(s.colourAt(3, 0), { foreground: 10, background: 0, blink: false });
  });

  it('moves the cursor row first, and clears', () => {
    const s = show('junk\x1b[2J\x1b[24;5HX\x1b[1;1HY');
    assert.equal(s.line(23).slice(4, 5), 'X');
    assert.equal(s.line(0).trimEnd(), 'Y');
    assert.doesNotMatch(s.text(), /junk/);
  });

  it('keeps the progress lines on rows 23 and 24', () => {
    const s = show('\x1b[0m\x1b[0;1;37;40m\x1b[23;1HCurrently Zipping FLIPOV1.THE      \x1b[24;1H1000 of 4096      ');
    const lines = s.text().split('\n');
    assert.equal(lines[22], 'Currently Zipping FLIPOV1.THE');
    assert.equal(lines[23], '1000 of 4096');
  });

  it('wraps at column 80 and scrolls at the bottom', () => {
    const s = show('\x1b[25;79Hab' + 'c');
    assert.equal(s.line(23).slice(78), 'ab');
    assert.equal(s.line(24).trimEnd(), 'c');
    const t = show(Array.from({ length: 30 }, (_, k) => `line ${k}`).join('\r\n'));
    assert.equal(t.line(0).trimEnd(), 'line 5');
    assert.equal(t.line(24).trimEnd(), 'line 29');
  });

  it('shows CP437 line characters and ends lines at CR LF', () => {
    const s = show('\xc4\xc4\xfb\r\nnext');
    assert.equal(s.line(0).trimEnd(), '──√');
    assert.equal(s.line(1).trimEnd(), 'next');
  });

  it('survives malformed and unknown sequences', () => {
    const s = show('\x1b[99;zz\x1b[5n\x1b[999;999Hok\x1bXq');
    // The far-off position is clamped to the last cell, so "ok" wraps and scrolls.
    assert.equal(s.line(23).slice(79), 'o');
    assert.equal(s.line(24).trimEnd(), 'kq');
  });

  it('takes huge ANSI parameters as far-off numbers, keeping no more of them than a sequence needs', () => {
    const s = show(`\x1b[${'9'.repeat(1 << 20)};${'9'.repeat(1 << 20)}Hx\x1b[1;1H\x1b[${'1;'.repeat(1 << 19)}31my\x1b[99999999999999999999Cz`);
    // Only the first 64 bytes of parameters are kept: a row past the screen, then nothing else.
    assert.equal(s.line(24).slice(0, 1), 'x');
    assert.equal(s.line(0).slice(0, 1), 'y');
    assert.equal(s.line(0).slice(79), 'z');
  });
});
