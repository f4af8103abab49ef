// Whole visits of the real door with this terminal as the caller: arrival, the bring-up (an empty
// store, so every resource is sent) and the title, the lobby, a game started there and played to
// its end, and back to the lobby; several nodes, each its own door process, on one game directory.
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import { describe, it } from 'node:test';
import {
  BOX_LINE1, Caller, Cell, FLIPO, GAME_FILES, GameDir, lastCounts, legalMoves, play, playAgainstComputer, readPlayers, readRooms,
  SETUP_TOOL, shownBoard, startRoom, windowLines,
} from './helpers.js';

const skip = ![FLIPO, GAME_FILES, SETUP_TOOL].every((f) => fs.existsSync(f)) && `no built door at ${FLIPO}`;

/** A caller arriving at node `node`: the door's bring-up and its title, then the lobby. */
async function arrive(game: GameDir, node: number, env?: Record<string, string>): Promise<Caller> {
  const c = new Caller(game, { program: FLIPO, node, env });
  await c.until(() => c.commands.includes('*MAIN.FX1'), 'the title', 60_000);
  c.key(13);
  await c.inLobby();
  return c;
}

async function visit(game: GameDir, nodes: number, body: (callers: Caller[]) => Promise<void>, env?: Record<string, string>): Promise<void> {
  const callers: Caller[] = [];
  try {
    for (let n = 1; n <= nodes; n++) callers.push(await arrive(game, n, env));
    await body(callers);
  } finally {
    for (const c of callers) c.session.child?.kill('SIGKILL');
  }
}

/** "n" in the lobby, and the answers to its questions: black? the computer as the other player? */
async function createRoom(c: Caller, black: 'ok' | 'cancel', computer: 'ok' | 'cancel'): Promise<void> {
  const from = c.mark();
  c.key('n');
  await c.box(from, 'Do you wish to play BLACK?', black);
  await c.box(from, 'Do you wish the computer', computer);
}

/** The result box after `from`, answered with OK: its two lines. */
async function result(c: Caller, from: number): Promise<[string, string]> {
  const at = await c.command((x) => x.startsWith(BOX_LINE1 + 'GAME OVER'), from, 'the result box');
  const lines = await c.box(at, c.commands[at].slice(BOX_LINE1.length));
  return [lines[1], lines[2]];
}

/** After a game or watch screen: the lobby entered again, with room 1 free. */
async function backInLobby(c: Caller, from: number): Promise<void> {
  await c.command((x) => x === '*MAIN1.FX1', from, 'the lobby entered again');
  await c.inLobby();
  await c.row(3, 'ROOM 1 AVAILABLE FOR A NEW GAME');
}

function winnerText(board: Cell[], black: string, white: string): string {
  const b = board.filter((x) => x === 1).length;
  const w = board.filter((x) => x === 2).length;
  return b === w ? 'IT WAS A DRAW!' : `${b > w ? black : white} has won!`;
}

describe('a whole visit', { skip }, () => {
  // The classic mover, and the strongest level a sysop may choose: the same game, box and credit.
  for (const level of ['classic', '3']) it(`starts a game against the computer (${level}) in the lobby, plays it to its end and comes back`, async () => {
    const game = new GameDir({ gameFiles: true });
    await visit(game, 1, async ([jane]) => {
      // White, the computer black: the room is in play at once and the computer moves first.
      await createRoom(jane, 'cancel', 'ok');
      await jane.row(3, 'ROOM 1 HOSTING: COMPUTER vs. Jane Caller [P1]');
      const from = jane.mark();
      jane.key('p');
      await jane.command((x) => x === '*MAIN2.FX1', from, 'the game screen');
      // Every square takes its click, though the lobby's list regions lie under the board.
      await jane.command((x) => x === '2CUTWP2VP,254,614,17,378,254,378', from, 'the board');
      assert.ok(jane.terminal.scene.regions.size > 0);
      for (let i = 1; i <= 8; i++) {
        for (let j = 1; j <= 8; j++) assert.deepEqual(jane.terminal.hitTest(249 + 46 * (i - 1) + 23, 16 + 46 * (j - 1) + 23)?.bytes, [212, 0x30 + i, 0x2c, 0x30 + j, 255]);
      }
      const boxFrom = await playAgainstComputer(jane, 'Jane Caller', 2, from);
      const [line1, line2] = await result(jane, boxFrom);
      const counts = lastCounts(jane.commands, jane.commands.indexOf(BOX_LINE1 + line1, boxFrom));
      const won = counts.white > counts.black;
      if (counts.black === counts.white) assert.deepEqual([line1, line2], ['GAME OVER', 'IT WAS A DRAW!']);
      else assert.deepEqual([line1, line2], ['GAME OVER!', won ? 'Jane Caller has won!' : 'COMPUTER! has won!']);
      await backInLobby(jane, from);
      const [me] = readPlayers(game.dir);
      assert.deepEqual([me.wins, me.playing, me.online], [won ? 1 : 0, 0, 1], 'credited once, in the lobby again');
      assert.equal(readRooms(game.dir)[0].inUse, 0, 'the room freed');
      await jane.leave();
    }, { FLIPO_COMPUTER: level });
    assert.equal(game.players()[0].online, 0);
    assert.equal(game.errorLog(), '');
  });

  it('lets two callers on two nodes play from their lobbies while a third watches', async () => {
    const names = ['Ann Black', 'Bob White', 'Carl Watcher'];
    const game = new GameDir({ gameFiles: true, nodes: 3, names });
    await visit(game, 3, async (callers) => {
      const [ann, bob, carl] = callers;
      for (const c of callers) await c.until(() => c.online() === 3, `three present at ${c.game.names[callers.indexOf(c)]}`);

      // Ann creates a room for a person, Bob joins it from his list.
      await createRoom(ann, 'ok', 'cancel');
      await bob.row(3, 'ROOM 1 WAITING: Ann Black vs. VACANCY');
      const from = bob.mark();
      bob.key('j');
      await bob.box(from, 'You have just joined');
      for (const c of callers) await c.row(3, 'ROOM 1 HOSTING: Ann Black vs. Bob White [P1]');

      // Both seats take their boards; Carl watches.
      const entered = callers.map((c) => c.mark());
      ann.key('p');
      bob.key('p');
      carl.key('v');
      for (const [k, c] of callers.entries()) await c.turnOf('Ann Black', entered[k]);
      assert.equal(readRooms(game.dir)[0].atBoard, 1);

      // A chat line from Bob reaches both seats in his colour (record 1: blue).
      bob.terminal.typeLine('good luck');
      for (const c of [ann, bob]) {
        await c.until(() => windowLines(c.terminal).some((l) => l.text === 'Bob White: good luck'), `the chat line at ${c.game.names[callers.indexOf(c)]}`);
        assert.equal(windowLines(c.terminal).find((l) => l.text === 'Bob White: good luck')!.colour, 1);
      }

      // Ann, Bob, Ann move by clicking squares; each move reaches the other seat and the onlooker.
      let board = startRoom(0, 1, 2).board;
      for (const [mover, colour, next] of [[ann, 1, 'Bob White'], [bob, 2, 'Ann Black'], [ann, 1, 'Bob White']] as const) {
        const [i, j] = legalMoves(board, colour)[0];
        board = play(board, i, j, colour);
        const marks = callers.map((c) => c.mark());
        // A click in the middle of the square, where the lobby's list regions are still defined.
        assert.ok(mover.terminal.clickAt(249 + 46 * (i - 1) + 23, 16 + 46 * (j - 1) + 23), `a click on ${i},${j}`);
        for (const [k, c] of callers.entries()) {
          const turn = await c.turnOf(next, marks[k]);
          await c.command((x) => x.startsWith('2XT,44,308,15,4,'), turn, 'the whole redraw');
          assert.deepEqual(shownBoard(c.commands), board, `the board at ${names[k]}`);
        }
      }

      // A pass each ends the game: both seats are told the same result, credited once.
      const ends = callers.map((c) => c.mark());
      bob.key('s');
      await ann.turnOf('Ann Black', ends[0]);
      ann.key('s');
      const expected = winnerText(board, 'Ann Black', 'Bob White');
      const [annSays, bobSays, carlSays] = await Promise.all(callers.map((c, k) => result(c, ends[k])));
      assert.equal(annSays[1], expected);
      assert.equal(bobSays[1], expected);
      assert.ok([expected.replace('!', ''), expected, 'This game has ended.'].includes(carlSays[1]), carlSays[1]);
      for (const [k, c] of callers.entries()) await backInLobby(c, ends[k]);
      const players = readPlayers(game.dir);
      assert.deepEqual(players.map((p) => p.wins), [1, 0, 0], 'Ann credited once');
      assert.deepEqual(players.map((p) => [p.playing, p.online]), [[0, 1], [0, 1], [0, 1]]);
      assert.equal(readRooms(game.dir)[0].inUse, 0, 'the room freed');
      for (const c of callers) await c.leave();
    });
    assert.ok(game.players().every((p) => p.online === 0));
    // The bulletin the last node wrote: the winner first.
    const bulletin = fs.readFileSync(game.file('VNSCORE.ANS'), 'latin1').replace(/\x1b\[[0-9;]*m/g, '');
    assert.match(bulletin, /0001\)PLAYER: Ann Black {16} GAMES WON: 1\r\n/);
    assert.equal(game.errorLog(), '');
  });
});
