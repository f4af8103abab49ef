// Every text a caller must read stands out from its ground by 4.5 to 1 at least, measured on the
// renderer's own pixels with the game's resources: the lobby's and the game's lines in every
// colour the door gives them, the room list's colours, the message box and the game screen's
// texts, and the text screen.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { contrast, Terminal } from '../src/core/index.js';
import { DoorStream, START_BOARD } from './doorscript.js';
import { rig } from './helpers.js';
import { gameStore, paletteColour } from './look.js';

type Rgb = [number, number, number];

/** The colours of a rectangle (ends included), the commonest first. */
function coloursIn(t: Terminal, x1: number, y1: number, x2: number, y2: number): { rgb: Rgb; count: number }[] {
  const v = t.visible();
  const seen = new Map<number, number>();
  for (let y = Math.max(0, y1); y <= Math.min(v.height - 1, y2); y++)
    for (let x = Math.max(0, x1); x <= Math.min(v.width - 1, x2); x++) {
      const at = (y * v.width + x) * 4;
      const key = (v.rgba[at] << 16) | (v.rgba[at + 1] << 8) | v.rgba[at + 2];
      seen.set(key, (seen.get(key) ?? 0) + 1);
    }
  return [...seen].sort((a, b) => b[1] - a[1]).map(([k, count]) => ({ rgb: [k >> 16, (k >> 8) & 255, k & 255], count }));
}

/** The worst contrast between the letters' colour and the commonest colour of their box. */
function worst(t: Terminal, x1: number, y1: number, x2: number, y2: number, what: string): number {
  const [ground, ...others] = coloursIn(t, x1, y1, x2, y2);
  assert.ok(others.length > 0, `${what}: letters drawn`);
  // Letters are the colours that cover a fair share of the box; a stray pixel of a picture is not.
  const letters = others.filter((o) => o.count >= 4);
  return Math.min(...letters.map((o) => contrast(o.rgb, ground.rgb)));
}

/** The contrast of letters in a known colour against the commonest other colour of their box. */
function against(t: Terminal, x1: number, y1: number, x2: number, y2: number, letter: Rgb, what: string): number {
  const all = coloursIn(t, x1, y1, x2, y2);
  const key = (c: Rgb) => c.join(',');
  assert.ok(all.some((c) => key(c.rgb) === key(letter)), `${what}: letters drawn`);
  const ground = all.find((c) => key(c.rgb) !== key(letter))!;
  return contrast(letter, ground.rgb);
}

const sgr = (colour: number) => `\x1b[0m\x1b[${colour >= 8 ? '1;' : ''}3${colour & 7}m`;

describe('legible text', () => {
  it("draws the windows' lines in every colour the door gives them at 4.5 to 1 or more", () => {
    for (const screen of ['lobby', 'game'] as const) {
      const r = rig({ store: gameStore() });
      const s = new DoorStream().startGame();
      if (screen === 'lobby') s.lobbyEntry().roomList(['ROOM 1 AVAILABLE FOR A NEW GAME']);
      else s.gameScreenEntry().drawBoard(START_BOARD);
      r.terminal.receive(s.bytes());
      const w = r.terminal.scene.windows[r.terminal.scene.windows.length - 1];
      const g = w.geometry;
      for (let colour = 1; colour <= 15; colour++) {
        r.terminal.receive(new DoorStream().raw(`\x1b[2J\x1b[1;1H${sgr(colour)}ANNA: the quick brown fox WMW`).bytes());
        const ratio = worst(r.terminal, g.x, g.y, g.x + 30 * 8, g.y + g.cellHeight - 1, `${screen} colour ${colour}`);
        assert.ok(ratio >= 4.5, `${screen} window, colour ${colour}: ${ratio.toFixed(2)} to 1`);
      }
    }
  });

  it('draws the room list, the message box and the game screen in colours that read on their pictures', () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(new DoorStream().startGame().lobbyEntry().roomList(['ROOM 1 AVAILABLE FOR A NEW GAME']).bytes());
    for (const colour of [9, 13, 15, 16]) {
      r.terminal.receive(new DoorStream().listLine(3, colour, 'ROOM 1 HOSTING: WMW vs. COMPUTER').bytes());
      const ratio = against(r.terminal, 256, 27 + 20 - 10, 256 + 32 * 8, 27 + 20 - 1, paletteColour(r.terminal, colour), `list colour ${colour}`);
      assert.ok(ratio >= 4.5, `room list, colour ${colour}: ${ratio.toFixed(2)} to 1`);
    }
    r.terminal.receive(new DoorStream().openMessageBox('ATTENTION!', 'You must first start a', 'New Game WMW').bytes());
    for (const [y, colour, what] of [[146, 15, 'box title'], [189, 12, 'box line 1'], [210, 12, 'box line 2']] as const) {
      const ratio = against(r.terminal, 190, y - 8, 190 + 20 * 8, y - 1, paletteColour(r.terminal, colour), what);
      assert.ok(ratio >= 4.5, `${what}: ${ratio.toFixed(2)} to 1`);
    }
    r.terminal.receive(new DoorStream().closeMessageBox().gameScreenEntry().drawBoard(START_BOARD).drawText(44, 239, 15, 1, 'ANNA WMW').drawText(44, 273, 15, 4, 'ANNA WMW').bytes());
    for (const [y, what] of [[239, 'the side to move'], [273, "black's name"]] as const) {
      const ratio = against(r.terminal, 44, y - 8, 44 + 8 * 8, y - 1, paletteColour(r.terminal, 15), what);
      assert.ok(ratio >= 4.5, `${what}: ${ratio.toFixed(2)} to 1`);
    }
  });

  it("spaces an 8-pixel font's rows apart in its window, the newest line shown", () => {
    const r = rig({ store: gameStore() });
    r.terminal.receive(new DoorStream().startGame().gameScreenEntry().drawBoard(START_BOARD).bytes());
    const w = r.terminal.scene.windows[r.terminal.scene.windows.length - 1];
    const g = w.geometry;
    const lines = Array.from({ length: 12 }, (_, k) => `Ag|jy LINE ${k + 1}`).join('\r\n');
    r.terminal.receive(new DoorStream().raw(`\x1b[2J\x1b[1;1H\x1b[0;37m${lines}`).bytes());
    const v = r.terminal.visible();
    const lit: boolean[] = [];
    for (let y = g.y; y < g.y + g.height; y++) {
      let any = false;
      for (let x = g.x; x < g.x + 12 * 8; x++) if (v.rgba[(y * v.width + x) * 4 + 1] > 100) any = true;
      lit.push(any);
    }
    const bands: [number, number][] = [];
    lit.forEach((on, y) => {
      if (on && (y === 0 || !lit[y - 1])) bands.push([y, y]);
      if (on) bands[bands.length - 1][1] = y;
    });
    assert.ok(bands.length >= 5, `${bands.length} rows of text drawn`);
    for (let k = 1; k < bands.length; k++) assert.ok(bands[k][0] - bands[k - 1][1] - 1 >= 2, `rows ${k} and ${k + 1} are at least 2 pixels apart`);
    // The last line written, with the cursor, is among those drawn: its letters are in the window.
    assert.ok(bands[bands.length - 1][1] < g.height, 'inside the window');
    assert.match(w.screen.text(), /LINE 12/);
  });

  it('draws the text screen in every colour on black at 4.5 to 1 or more', () => {
    const r = rig();
    for (let colour = 1; colour <= 15; colour++) {
      r.terminal.receive(new DoorStream().raw(`\x1b[2J\x1b[1;1H${sgr(colour)}WMW WMW WMW`).bytes());
      const ratio = worst(r.terminal, 0, 0, 11 * 8 - 1, 15, `text colour ${colour}`);
      assert.ok(ratio >= 4.5, `text screen, colour ${colour}: ${ratio.toFixed(2)} to 1`);
    }
  });
});
