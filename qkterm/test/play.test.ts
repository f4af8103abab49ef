// Playing without a mouse and the move hints: the board cursor and Tab, the door's own mappings
// first, the hints from the drawn board and seats, and how large the page draws the screen.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { BoardKeys, callerSeat, legalSquares, MoveHints } from '../src/core/index.js';
import { fitScreen } from '../src/browser/layout.js';
import { DoorStream, START_BOARD } from './doorscript.js';
import { rig } from './helpers.js';

const seats = (s: DoorStream, black: string, white: string, toMove: string) =>
  s.drawText(44, 239, 15, 1, toMove.padEnd(17)).drawText(44, 273, 15, 4, black).drawText(44, 308, 15, 4, white);

function onBoard(cells = START_BOARD, black = 'ANN', white = 'COMPUTER', toMove = 'ANN') {
  const r = rig();
  r.terminal.receive(seats(new DoorStream().startGame().gameScreenEntry().drawBoard(cells), black, white, toMove).bytes());
  r.take();
  return { r, keys: new BoardKeys(r.terminal) };
}

describe('the board by keyboard', () => {
  it('moves the cursor with the arrows, stops at the edges, and picks its square as a click would', () => {
    const { r, keys } = onBoard();
    for (const k of ['ArrowRight', 'ArrowDown', 'ArrowDown'] as const) assert.equal(keys.press(k), true);
    assert.deepEqual([keys.column, keys.row], [5, 5]);
    assert.equal(keys.press('Enter'), true);
    assert.deepEqual([...r.take()], [212, 0x35, 0x2c, 0x35, 255]);
    for (let n = 0; n < 10; n++) keys.press('ArrowLeft'), keys.press('ArrowUp');
    assert.deepEqual([keys.column, keys.row], [1, 1]);
    assert.deepEqual(keys.cursor(), { x: 249, y: 16, width: 46, height: 46 });
    keys.press('Space');
    r.terminal.clickAt(249 + 10, 16 + 10);
    const sent = [...r.take()];
    assert.deepEqual(sent.slice(0, 5), sent.slice(5), 'Space sends what a click sends');
  });

  it("leaves the arrows to the door where it maps them, and everything to the door off the board", () => {
    const { r, keys } = onBoard();
    r.terminal.receive(new DoorStream().send('4MKEY,299,80,0,0,P,').bytes());
    assert.equal(keys.press('ArrowDown'), false, 'a mapped arrow is the door\'s');
    assert.equal(keys.press('ArrowRight'), true, 'an unmapped one still moves the cursor');
    const lobby = rig();
    lobby.terminal.receive(new DoorStream().startGame().lobbyEntry().roomList(['ROOM 1 AVAILABLE FOR A NEW GAME']).bytes());
    const off = new BoardKeys(lobby.terminal);
    for (const k of ['ArrowUp', 'Enter', 'Space', 'Tab'] as const) assert.equal(off.press(k), false, k);
    assert.equal(off.cursor(), null);
  });

  it('moves with Tab between the board and the buttons of a box, and Enter then presses the button', () => {
    const { r, keys } = onBoard();
    r.terminal.receive(new DoorStream().openMessageBox('NOT A VALID MOVE', 'Try again').bytes());
    r.take();
    assert.equal(keys.press('Enter'), false, 'with a box open, Enter is the box\'s key (OK)');
    keys.press('Tab');
    assert.equal(keys.focus, 299);
    assert.deepEqual(keys.cursor(), { x: 137, y: 231, width: 40, height: 19 });
    keys.press('Tab');
    keys.press('Enter');
    assert.deepEqual([...r.take()], [27], 'CANCEL');
    keys.press('BackTab');
    assert.equal(keys.focus, 300, 'Shift-Tab goes round the other way');
    r.terminal.receive(new DoorStream().closeMessageBox().bytes());
    keys.press('Tab');
    assert.equal(keys.focus, 'board', 'no buttons: Tab stays on the board');
  });
});

describe('the move hints', () => {
  it('marks the legal squares on the caller\'s turn only, for his seat, once the board holds still', () => {
    const { r } = onBoard(START_BOARD, 'Ann', 'BOB', 'ANN');
    const hints = new MoveHints();
    hints.caller = 'ann';
    assert.deepEqual(hints.update(r.terminal.scene, true).moves, [], 'not before the board has held still');
    hints.update(r.terminal.scene, true);
    const marks = hints.update(r.terminal.scene, true);
    assert.equal(marks.seat, 'B');
    assert.deepEqual(marks.moves, legalSquares(r.terminal.scene.board(), 'B'));
    assert.equal(marks.moves.length, 4);
    hints.enabled = false;
    assert.deepEqual(hints.update(r.terminal.scene, true).moves, [], 'switched off');
    hints.enabled = true;
    r.terminal.receive(seats(new DoorStream(), 'Ann', 'BOB', 'BOB').bytes());
    assert.deepEqual(hints.update(r.terminal.scene, true).moves, [], 'not on the other side\'s turn');
  });

  it('shows nothing when the seat cannot be told: an onlooker, two seats of one name, no name', () => {
    for (const [black, white, caller] of [['ANN', 'BOB', 'CARL'], ['ANN', 'ANN', 'ANN'], ['ANN', 'BOB', '']]) {
      const { r } = onBoard(START_BOARD, black, white, black);
      assert.equal(callerSeat(r.terminal.scene, caller), null, `${black} vs ${white}, caller ${caller}`);
      const hints = new MoveHints();
      hints.caller = caller;
      for (let n = 0; n < 4; n++) assert.deepEqual(hints.update(r.terminal.scene, true).moves, []);
    }
  });

  it("marks the other side's last move, and not the caller's own", () => {
    const { r } = onBoard(START_BOARD, 'ANN', 'BOB', 'BOB');
    const hints = new MoveHints();
    hints.caller = 'BOB';
    const settle = () => {
      let m = hints.update(r.terminal.scene, true);
      for (let n = 0; n < 3; n++) m = hints.update(r.terminal.scene, true);
      return m;
    };
    settle();
    const after = ['........', '........', '...B....', '...BB...', '...BW...', '........', '........', '........'];
    r.terminal.receive(new DoorStream().drawBoard(after).bytes());
    assert.deepEqual(settle().lastMove, { column: 4, row: 3 });
    const mine = ['........', '........', '..WB....', '...WB...', '...BW...', '........', '........', '........'];
    r.terminal.receive(new DoorStream().drawBoard(mine).bytes());
    assert.equal(settle().lastMove, null);
  });
});

describe('the screen in the window', () => {
  it('fills the window: a whole multiple when it fills most of it, else a fractional scale, never below 1x', () => {
    for (const [w, h, roomW, roomH, want, whole] of [
      [640, 480, 1280, 772, 772 / 480, false],
      [640, 480, 1920, 1052, 2, true],
      [640, 480, 2560, 1412, 2.9416, false],
      [640, 480, 800, 572, 1.1917, false],
      [640, 480, 600, 400, 1, true],
      [640, 400, 1280, 810, 2, true],
    ] as const) {
      const got = fitScreen(w, h, roomW, roomH);
      assert.ok(Math.abs(got.width / w - want) < 0.01, `${roomW}x${roomH}: ${got.width / w}`);
      assert.equal(got.whole, whole, `${roomW}x${roomH}`);
      if (roomW >= w && roomH >= h) assert.ok(got.width <= roomW && got.height <= roomH);
    }
  });
});
