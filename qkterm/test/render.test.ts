import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { describe, it } from 'node:test';
import { decodePcx, MemoryStore, PAGE_WIDTH, readZip, stampFromDate, Terminal } from '../src/core/index.js';
import { DoorStream, recordedVisit, START_BOARD } from './doorscript.js';
import { rig, tempDir } from './helpers.js';
import { countColour, gameStore, paletteColour, pixel, ROOT } from './look.js';

const PC_BRIGHT_BLUE: [number, number, number] = [100, 140, 255];
const PC_PURPLE: [number, number, number] = [255, 85, 255];
const PC_WHITE: [number, number, number] = [255, 255, 255];
const problems = (r: ReturnType<typeof rig>) => r.events.flatMap((e) => (e.kind === 'problem' ? [e.message] : []));

/** The middle of the disc on square (i, j). */
const discMiddle = (i: number, j: number) => ({ x: 254 + 46 * (i - 1) + 19, y: 60 + 46 * (j - 1) - 21 });

function inGame(cells: string[]) {
  const r = rig({ store: gameStore() });
  r.terminal.receive(new DoorStream().startGame().gameScreenEntry().drawBoard(cells).bytes());
  return r;
}

describe('the screens, drawn from the generated resources', () => {
  it('renders a whole visit from those files alone, reporting nothing', () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(recordedVisit());
    assert.deepEqual(problems(r), []);
    assert.deepEqual(r.events.filter((e) => e.kind === 'unknown'), []);
  });

  it('puts each disc of a position on its square in its colour', () => {
    const cells = ['B.......', '........', '...B....', '...WB...', '...BW...', '........', '........', 'W......B'];
    const r = inGame(cells);
    for (let j = 1; j <= 8; j++)
      for (let i = 1; i <= 8; i++) {
        const { x, y } = discMiddle(i, j);
        const [red, green, blue] = pixel(r.terminal, x, y);
        const cell = cells[j - 1][i - 1];
        const where = `square ${i},${j}`;
        if (cell === 'B') assert.ok(red < 120 && green < 120 && blue < 130, `${where} black, got ${red},${green},${blue}`);
        else if (cell === 'W') assert.ok(red > 150 && green > 150 && blue > 140, `${where} white, got ${red},${green},${blue}`);
        else assert.ok(green > red + 20 && green > blue + 20, `${where} the green of the board, got ${red},${green},${blue}`);
      }
    // Every disc lies inside its square and inside the area the door cuts to the visible page.
    // A disc covers x + 1 .. x + 36 and y - 39 .. y - 4 of its sprite's place.
    assert.ok(254 + 46 * 7 + 36 <= 614 && 60 + 46 * 7 - 4 <= 378);
  });

  it('reads back every disc the door cut onto the visible page, the bottom row and the corners too', () => {
    const cells = ['B......W', '........', '........', '...WB...', '...BW...', '........', '........', 'W..BW..B'];
    const r = inGame(cells);
    assert.deepEqual(r.terminal.scene.board().map((row) => row.join('')), cells);
  });

  it('takes a click on square (3,4) as 212 "3" "," "4" 255, and off the board as nothing', () => {
    const r = inGame(START_BOARD);
    r.take();
    assert.equal(r.terminal.clickAt(249 + 46 * 2 + 1, 16 + 46 * 3 + 1), true);
    assert.equal(r.terminal.clickAt(249 + 46 * 3 - 1, 16 + 46 * 4 - 1), true);
    assert.deepEqual(r.take(), [212, 0x33, 0x2c, 0x34, 255, 212, 0x33, 0x2c, 0x34, 255]);
    assert.equal(r.terminal.clickAt(100, 100), false);
    assert.equal(r.terminal.clickAt(249 + 46 * 8, 30), false);
    assert.deepEqual(r.take(), []);
  });

  it("takes a click on the board as its square where the lobby's list regions are still defined", () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(new DoorStream().startGame().lobbyEntry().roomList(['ROOM 1 AVAILABLE FOR A NEW GAME']).gameScreenEntry().drawBoard(START_BOARD).bytes());
    r.take();
    assert.ok(r.terminal.scene.regionAt(364, 39), 'the list row region is there');
    assert.equal(r.terminal.clickAt(364, 39), true);
    assert.deepEqual(r.take(), [212, 0x33, 0x2c, 0x31, 255]);
  });

  it('does not take board clicks in the lobby, where digits would move the highlight', () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(new DoorStream().startGame().gameScreenEntry().drawBoard(START_BOARD).lobbyEntry().roomList(['ROOM 1 AVAILABLE FOR A NEW GAME']).bytes());
    r.take();
    assert.equal(r.terminal.clickAt(500, 300), false);
    assert.deepEqual(r.take(), []);
  });

  it('shows the highlighted lobby row in colour 9 and a room in real-time play in purple', () => {
    const r = rig({ store: gameStore() });
    const s = new DoorStream().startGame().lobbyEntry().roomList(['ROOM 1 WAITING: BOB vs. VACANCY']);
    s.listButton(4, 4, 13, '2', 'ROOM 2 HOSTING: ANNA vs. CARL [P2]');
    r.terminal.receive(s.bytes());
    const rowBand = (line: number, text: string, rgb: [number, number, number]) => {
      const y = 27 + 10 * (line - 1);
      return countColour(r.terminal, 256, y - 8, 256 + 8 * text.length - 1, y - 1, rgb);
    };
    assert.deepEqual(paletteColour(r.terminal, 9), PC_BRIGHT_BLUE);
    assert.ok(rowBand(3, 'ROOM 1 WAITING: BOB vs. VACANCY', PC_BRIGHT_BLUE) > 100, 'row 1 is lit');
    assert.equal(rowBand(3, 'ROOM 1 WAITING: BOB vs. VACANCY', PC_PURPLE), 0);
    assert.ok(rowBand(4, 'ROOM 2 HOSTING: ANNA vs. CARL [P2]', PC_PURPLE) > 100, 'row 2 is purple');
    assert.ok(rowBand(1, 'FLIPTON GAMES CURRENTLY BEING PLAYED', PC_WHITE) > 100, 'the title is white');
    // Drawn again in white, the lit row loses its blue: the old letters do not stay under the new.
    r.terminal.receive(new DoorStream().listButton(3, 3, 15, '1', 'ROOM 1 WAITING: BOB vs. VACANCY').bytes());
    assert.equal(rowBand(3, 'ROOM 1 WAITING: BOB vs. VACANCY', PC_BRIGHT_BLUE), 0);
  });

  it('redraws the clock in place, without the old digits showing through', () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(new DoorStream().startGame().lobbyEntry().clock(125).bytes());
    const once = Buffer.from(r.terminal.visible().rgba);
    r.terminal.receive(new DoorStream().clock(3599).clock(125).bytes());
    assert.ok(once.equals(Buffer.from(r.terminal.visible().rgba)));
    assert.ok(countColour(r.terminal, 145, 310, 184, 325, PC_WHITE) > 40, 'the clock is there');
  });

  it('shows a message box with its title and OK/CANCEL buttons that send 13 and 27, and restores the screen after it', () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(new DoorStream().startGame().lobbyEntry().roomList(['ROOM 1 AVAILABLE FOR A NEW GAME']).bytes());
    const before = Buffer.from(r.terminal.visible().rgba);
    r.terminal.receive(new DoorStream().openMessageBox('ATTENTION!', 'NOT A VALID MOVE, TRY', 'AGAIN!').bytes());
    assert.ok(countColour(r.terminal, 197, 130, 197 + 8 * 10, 145, PC_WHITE) > 60, 'the title in white');
    assert.ok(countColour(r.terminal, 190, 173, 190 + 8 * 21, 188, [255, 85, 85]) > 60, 'the first line in colour 12');
    // The buttons show the dialog sheet's pictures of them, not the lobby underneath.
    const sheet = decodePcx(readZip(r.terminal.store.read('FLIPOv1.RES')!).find((e) => e.name === 'WINDOW.PCX')!.data);
    const p = r.terminal.renderer.palette;
    for (const [x, y] of [[140, 240], [160, 275]]) {
      const index = sheet.pixels[y * sheet.width + x];
      assert.deepEqual(pixel(r.terminal, x, y), [p[index * 3], p[index * 3 + 1], p[index * 3 + 2]], `button pixel ${x},${y}`);
    }
    r.take();
    assert.equal(r.terminal.clickAt(150, 240), true);
    assert.equal(r.terminal.clickAt(150, 275), true);
    assert.deepEqual(r.take(), [13, 27]);
    r.terminal.receive(new DoorStream().closeMessageBox().bytes());
    assert.ok(before.equals(Buffer.from(r.terminal.visible().rgba)), 'the screen is as it was');
    assert.deepEqual(problems(r), []);
  });

  it('wraps and scrolls the text of a window in its own place', () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(new DoorStream().startGame().lobbyEntry().bytes());
    const w = r.terminal.scene.windows[0];
    assert.deepEqual([w.screen.columns, w.screen.rows], [74, 8]);
    assert.deepEqual([w.geometry.x, w.geometry.y, w.geometry.width, w.geometry.height], [8, 408, 592, 64]);
    // 80 characters wrap after 74; nine more lines scroll the first ones away.
    r.terminal.receive(Buffer.from('A'.repeat(74) + 'BBBBBB\r\n' + [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => `line ${n}`).join('\r\n'), 'latin1'));
    assert.equal(w.screen.line(0).trimEnd(), 'line 2');
    assert.equal(w.screen.line(7).trimEnd(), 'line 9');
    // What the screen shows is that text: the glyph of "l" in the first cell, in the window's white.
    const font = r.terminal.library.font('o8x8.fnt');
    for (let row = 0; row < 8; row++)
      for (let col = 0; col < 8; col++) {
        const lit = (font.glyphs['l'.charCodeAt(0) * 8 + row] & (0x80 >> col)) !== 0;
        assert.deepEqual(pixel(r.terminal, 8 + col, 408 + row), lit ? PC_WHITE : [0, 0, 0], `pixel ${col},${row} of the first cell`);
      }
    // The page under the window is untouched: a page copy does not wipe the window.
    r.terminal.receive(new DoorStream().send('2CPYBP2VP').bytes());
    assert.equal(countColour(r.terminal, 8, 408, 15, 415, PC_WHITE), [...font.glyphs.subarray(108 * 8, 108 * 8 + 8)].reduce((n, b) => n + popcount(b), 0));
  });

  it('shows the help in a window over the whole screen and the lobby again when it closes', () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(new DoorStream().startGame().lobbyEntry().bytes());
    const before = Buffer.from(r.terminal.visible().rgba);
    r.terminal.receive(new DoorStream().send('~PAUSEBAK', '1SCALE,8,16', '1OPEN,10,1,80,1,30,13,15,N,N,Y,Y,Y,,,Flori.FNT').raw('\x1b[2J').send('1POS,1,1').raw('HOW TO PLAY\r\n').bytes());
    assert.equal(r.terminal.visible().width, 640);
    assert.ok(countColour(r.terminal, 0, 0, 8 * 11, 15, PC_WHITE) > 30, 'the first line, in the window\'s white');
    assert.ok(countColour(r.terminal, 0, 100, 639, 479, [0, 0, 0]) > 300000 * 0.6, 'the rest is the window, not the lobby');
    r.terminal.receive(new DoorStream().send('1CLOSE', '~UNPAUSEBAK').bytes());
    assert.ok(before.equals(Buffer.from(r.terminal.visible().rgba)));
    assert.deepEqual(problems(r), []);
  });

  it('shows the text screen in text mode as 640x400 in the built-in font', () => {
    const r = rig();
    r.terminal.receive(Buffer.from('\x1b[2J\x1b[1;1H\x1b[1;31mA\x1b[0m', 'latin1'));
    const v = r.terminal.visible();
    assert.deepEqual([v.width, v.height], [640, 400]);
    assert.ok(countColour(r.terminal, 0, 0, 7, 15, [255, 85, 85]) > 10, 'a light red A in the first cell');
    assert.equal(countColour(r.terminal, 8, 0, 639, 399, [0, 0, 0]), (640 - 8) * 400, 'and nothing else');
  });

  it('counts up the version when the pixels change, and only then', () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(new DoorStream().startGame().lobbyEntry().bytes());
    const a = r.terminal.visible().version;
    assert.equal(r.terminal.visible().version, a);
    r.terminal.receive(new DoorStream().clock(61).bytes());
    const b = r.terminal.visible().version;
    assert.ok(b > a);
    r.terminal.receive(new DoorStream().send('PB2,22050').bytes());
    assert.equal(r.terminal.visible().version, b);
  });

  it('recomposes after drawing only the part it touched, to the pixels of the whole screen', () => {
    // A visit cut at every command, with the title's animation stepping on, text drawn under the
    // lobby's chat window and over a message box: after each piece the screen composed from the
    // last one equals the screen composed whole.
    const r = rig({ store: gameStore() });
    const visit = Buffer.concat([
      recordedVisit().subarray(0, recordedVisit().indexOf('*MAIN1.FX1') - 2),
      new DoorStream().lobbyEntry().drawText(100, 430, 14, 8, 'UNDER THE CHAT').clock(3599)
        .openMessageBox('QUESTION?', 'Do you wish to play BLACK?').drawText(190, 189, 12, 0, 'OVER IT').clock(3598).closeMessageBox().bytes(),
      recordedVisit().subarray(recordedVisit().indexOf('*MAIN1.FX1') - 2),
    ]);
    let partial = 0;
    for (let at = 0; at < visit.length; ) {
      const next = visit.indexOf(0x1d, at + 1);
      const end = next < 0 ? visit.length : next;
      r.terminal.receive(visit.subarray(at, end));
      if (r.terminal.animating) r.terminal.advance(70);
      at = end;
      const v = r.terminal.visible();
      const c = v.changed;
      if ((c.x2 - c.x1 + 1) * (c.y2 - c.y1 + 1) < v.width * v.height) partial++;
      const composed = Buffer.from(v.rgba);
      r.terminal.renderer.touch();
      assert.ok(composed.equals(Buffer.from(r.terminal.visible().rgba)), `the same pixels after ${JSON.stringify(visit.subarray(Math.max(0, at - 60), at).toString('latin1'))}`);
    }
    assert.ok(partial > 20, `${partial} pieces recomposed in part`);
  });

  it("tells the clock's tick as the clock's rectangle alone", () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(new DoorStream().startGame().lobbyEntry().clock(3599).bytes());
    const before = r.terminal.visible();
    r.terminal.receive(new DoorStream().clock(3598).bytes());
    const tick = r.terminal.visible();
    assert.equal(tick.version, before.version + 1);
    const height = r.terminal.library.font('Flori.FNT').height;
    assert.deepEqual(tick.changed, { x1: 145, y1: 326 - height, x2: 145 + 5 * 8 - 1, y2: 325 });
  });

  it('plays the title animation until the background is paused', () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(new DoorStream().startGame().bytes());
    assert.equal(r.terminal.renderer.animating, true);
    const first = Buffer.from(r.terminal.visible().rgba);
    r.terminal.advance(500);
    const later = Buffer.from(r.terminal.visible().rgba);
    assert.ok(!first.equals(later), 'the disc has turned');
    r.terminal.receive(new DoorStream().send('~PAUSEBAK').bytes());
    r.terminal.advance(500);
    assert.ok(later.equals(Buffer.from(r.terminal.visible().rgba)), 'paused');
  });
});

function popcount(b: number): number {
  let n = 0;
  for (; b; b &= b - 1) n++;
  return n;
}

describe('pictures', () => {
  it('decodes a PCX made by the asset generator to the pixels it was made from', () => {
    const dir = tempDir('pcx');
    // Odd width (a pad byte each line), a run longer than one PCX run, and values that must be escaped.
    const make = `
import sys; sys.path.insert(0, ${JSON.stringify(path.join(ROOT, 'assets/tools'))})
from canvas import Canvas, pcx, palette
c = Canvas(141, 5)
for y in range(5):
    for x in range(141):
        c.px[y * 141 + x] = 200 if x < 70 else (x * 7 + y * 13) % 256
open(sys.argv[1], 'wb').write(pcx(c, palette()))
open(sys.argv[2], 'wb').write(bytes(c.px))`;
    execFileSync('python3', ['-c', make, path.join(dir, 'p.pcx'), path.join(dir, 'p.raw')]);
    const pic = decodePcx(fs.readFileSync(path.join(dir, 'p.pcx')));
    assert.deepEqual([pic.width, pic.height], [141, 5]);
    assert.ok(Buffer.from(pic.pixels).equals(fs.readFileSync(path.join(dir, 'p.raw'))));
    assert.deepEqual([...pic.palette!.subarray(18, 21)], [170, 85, 0], 'colour 6, brown');
  });
});

describe('bad input', () => {
  const store = (change: (s: MemoryStore) => void) => {
    const s = gameStore();
    change(s);
    return s;
  };
  const now = stampFromDate(new Date(2026, 11, 1, 12, 0, 0));
  const zipOf = (entries: Record<string, string | Uint8Array>) => {
    // A stored ZIP, as the generator writes them.
    const script = `
import io, json, sys, zipfile
entries = json.loads(sys.argv[1])
out = io.BytesIO()
with zipfile.ZipFile(out, 'w') as z:
    for name, hexdata in entries.items():
        z.writestr(zipfile.ZipInfo(name, (2026, 12, 1, 12, 0, 0)), bytes.fromhex(hexdata))
sys.stdout.buffer.write(out.getvalue())`;
    const hex = Object.fromEntries(Object.entries(entries).map(([k, v]) => [k, Buffer.from(v as string, 'latin1').toString('hex')]));
    return new Uint8Array(execFileSync('python3', ['-c', script, JSON.stringify(hex)]));
  };
  const lobbyPicture = readZip(gameStore().read('FLIPOv1.RES')!).find((e) => e.name === 'MAIN.PCX')!.data;

  // `same`: nothing could be drawn, so the back page must be as it was.
  const cases: { name: string; store?: () => MemoryStore; stream: DoorStream; problem: RegExp; same?: boolean }[] = [
    { name: 'a picture the store lacks', stream: new DoorStream().send('2bNOSUCH.PCX'), problem: /NOSUCH\.PCX is not in the resources/, same: true },
    { name: 'a damaged PCX', store: () => store((s) => s.write('BROKEN.PCX', lobbyPicture.subarray(0, 5000), now)), stream: new DoorStream().send('2bBROKEN.PCX'), problem: /PCX ends in line/, same: true },
    {
      name: 'a ZIP entry that is not what its name says',
      store: () => store((s) => s.write('FLIPOv1.REX', zipOf({ 'FAKE.PCX': 'just some text, not a picture' }), now)),
      stream: new DoorStream().send('2bFAKE.PCX'),
      problem: /not a PCX file/,
      same: true,
    },
    { name: 'a font the store lacks', store: () => store((s) => s.write('FLIPOv1.THE', zipOf({ 'THEME.TXT': 'BANK=FLIPOv1.bit' }), now)), stream: new DoorStream().drawText(145, 326, 15, 1, '12:00').send('2XTBP,197,146,15,0,TITLE'), problem: /font Flori\.FNT is not in the resources/, same: true },
    { name: 'a font of the wrong size', store: () => store((s) => s.write('o8x8.fnt', new Uint8Array(2047), now)), stream: new DoorStream().drawText(256, 27, 15, 8, 'TITLE').send('2XTBP,256,27,15,8,TITLE'), problem: /2047 bytes/, same: true },
    { name: 'text off the page', stream: new DoorStream().drawText(700, 27, 15, 8, 'FAR AWAY'), problem: /off the page/ },
    { name: 'a block put off the page', stream: new DoorStream().send('2SB,10,50,10,50,B1', '2sPV,620,500,B1'), problem: /reaches off the page/ },
    { name: 'a cut reaching off the page', stream: new DoorStream().send('2CUTBP2VP,600,700,0,10,600,10'), problem: /reaches off the page/ },
    { name: 'a block never saved', stream: new DoorStream().send('2sPV,10,10,NOBLOCK'), problem: /never saved/ },
    { name: 'a sprite the store lacks', stream: new DoorStream().send('2sD,254,60,RCHIP'), problem: /sprite RCHIP is not in the resources/ },
    { name: 'a window larger than the screen', stream: new DoorStream().send('1SCALE,8,16', '1OPEN,10,1,100,1,40,13,15,N,N,Y,Y,Y,,,Flori.FNT'), problem: /larger than the screen/ },
    {
      name: 'a damaged animation',
      store: () => store((s) => s.write('FLIPOv1.FLC', s.read('FLIPOv1.FLC')!.subarray(0, 3000), now)),
      stream: new DoorStream().send('*MAIN.FX1'),
      problem: /animation FLIPOv1\.FLC: FLC/,
    },
    { name: 'an effects file the store lacks', stream: new DoorStream().send('*MAIN9.FX1'), problem: /MAIN9\.FX1 is not in the resources/ },
    {
      name: 'an effects file with a command that is not drawing',
      store: () => store((s) => s.write('FLIPOv1.REX', zipOf({ 'ASK.FX1': 'dQKTERM\r\n3MREGN,1,0,639,0,479,1,q,\r\n2bMAIN.PCX\r\n' }), now)),
      stream: new DoorStream().send('*ASK.FX1'),
      problem: /not a drawing command/,
    },
  ];

  for (const c of cases) {
    it(`reports ${c.name} and draws nothing outside the page`, () => {
      const r = rig({ store: c.store ? c.store() : gameStore() });
      r.terminal.receive(new DoorStream().startGame().lobbyEntry().bytes());
      r.take();
      const before = { bp: Buffer.from(r.terminal.renderer.pages.BP), regions: r.terminal.scene.regions.size };
      assert.doesNotThrow(() => r.terminal.receive(c.stream.bytes()));
      assert.ok(problems(r).some((m) => c.problem.test(m)), `reported: ${JSON.stringify(problems(r))}`);
      assert.equal(r.terminal.renderer.pages.VP.length, PAGE_WIDTH * 480);
      if (c.same) assert.ok(before.bp.equals(Buffer.from(r.terminal.renderer.pages.BP)), 'the back page is as it was');
      assert.equal(r.terminal.scene.regions.size, before.regions, 'no input defined by a resource');
      assert.deepEqual(r.take(), [], 'nothing answered');
      assert.doesNotThrow(() => r.terminal.visible());
    });
  }

  it('survives random bytes and random commands', () => {
    const t = new Terminal({ store: gameStore(), send: () => {} });
    let x = 7;
    const rnd = () => ((x = (x * 1103515245 + 12345) >>> 0) >>> 16) & 0xff;
    const forms = ['2CUTBP2VP,', '2SB,', '2sPV,', '2sD,', '2XT,', '2XTBP,', '1OPEN,', '1POS,', '1POSR,', '1SCALE,', '2b', '*', '5CPUSHB,1,'];
    for (let k = 0; k < 2000; k++) {
      const nums = Array.from({ length: 8 }, () => String((rnd() << 4) - 1500));
      const text = forms[k % forms.length] + nums.join(',') + ',OKU';
      assert.doesNotThrow(() => t.receive(new DoorStream().send(text).raw(String.fromCharCode(rnd(), rnd(), rnd())).bytes()));
    }
    assert.doesNotThrow(() => t.visible());
  });
});
