// Nothing is drawn past its field: the room list's rows, the side to move and the seats' names
// with two 25-letter names and a 50-letter one, on the renderer's pixels, and the shortened texts
// keep what a row must say.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fitText, Terminal } from '../src/core/index.js';
import { DoorStream, START_BOARD } from './doorscript.js';
import { rig } from './helpers.js';
import { gameStore } from './look.js';

const NAME25_A = 'Alexandra Montgomery-Fitz';
const NAME25_B = 'Bartholomew Quincy Jones3';
const NAME50 = 'Maximilian Alexander Theodore Wolfgang Fitzgerald!';

/** The pixels of the screen outside a rectangle (ends included). */
function outside(t: Terminal, x1: number, y1: number, x2: number, y2: number): number[] {
  const v = t.visible();
  const out: number[] = [];
  for (let y = 0; y < v.height; y++)
    for (let x = 0; x < v.width; x++) if (x < x1 || x > x2 || y < y1 || y > y2) out.push(v.rgba[(y * v.width + x) * 4], v.rgba[(y * v.width + x) * 4 + 1]);
  return out;
}

describe('texts in their fields', () => {
  it('shortens a room row\'s names and keeps its number, its state and whose turn it is', () => {
    assert.equal(NAME25_A.length, 25);
    assert.equal(NAME50.length, 50);
    const row = `ROOM 10 HOSTING: ${NAME25_A} vs. ${NAME25_B} [P1]`;
    const { text } = fitText(256, 47, row, 640);
    assert.ok(text.length <= 44, text);
    assert.match(text, /^ROOM 10 HOSTING: Alex.*\.\. vs\. Bart.*\.\. \[P1\]$/);
    assert.equal(fitText(256, 47, 'ROOM 1 HOSTING: Bob Second vs. Alice Tester [P1]', 640).text.length <= 44, true);
    assert.equal(fitText(256, 57, 'ROOM 2 AVAILABLE FOR A NEW GAME', 640).text, 'ROOM 2 AVAILABLE FOR A NEW GAME');
    assert.equal(fitText(44, 239, `${NAME50}`, 640).text, 'Maximilian Alexa..');
    assert.equal(fitText(44, 239, 'ANN'.padEnd(17), 640).text, 'ANN'.padEnd(17), 'padding to clear the field stays');
    assert.equal(fitText(44, 273, NAME25_A, 640).text, NAME25_A);
    assert.equal(fitText(100, 100, NAME50, 640).right, 640, 'no field: the page');
  });

  it('draws nothing of a long text outside its field, in the lobby and on the game screen', () => {
    const cases: { what: string; setUp: DoorStream; text: DoorStream; field: [number, number, number, number] }[] = [
      {
        what: 'a room row',
        setUp: new DoorStream().startGame().lobbyEntry().roomList(['ROOM 1 AVAILABLE FOR A NEW GAME']),
        text: new DoorStream().listLine(4, 15, `ROOM 2 HOSTING: ${NAME50} vs. ${NAME25_B} [P2]`),
        field: [254, 17, 614, 378],
      },
      {
        what: 'the side to move',
        setUp: new DoorStream().startGame().gameScreenEntry().drawBoard(START_BOARD),
        text: new DoorStream().drawText(44, 239, 15, 1, NAME50),
        field: [43, 218, 195, 243],
      },
      {
        what: "black's name",
        setUp: new DoorStream().startGame().gameScreenEntry().drawBoard(START_BOARD),
        text: new DoorStream().drawText(44, 273, 15, 4, NAME50),
        field: [43, 264, 249, 274],
      },
    ];
    for (const c of cases) {
      const r = rig({ store: gameStore() });
      r.terminal.receive(c.setUp.bytes());
      const before = outside(r.terminal, ...c.field);
      r.terminal.receive(c.text.bytes());
      const after = outside(r.terminal, ...c.field);
      assert.ok(before.length === after.length && before.every((v, i) => v === after[i]), `${c.what}: drawn outside its field`);
      const v = r.terminal.visible();
      let inside = 0;
      for (let y = c.field[1]; y <= c.field[3]; y++) for (let x = c.field[0]; x <= c.field[2]; x++) if (v.rgba[(y * v.width + x) * 4] === 255) inside++;
      assert.ok(inside > 50, `${c.what}: drawn in its field`);
    }
  });
});
