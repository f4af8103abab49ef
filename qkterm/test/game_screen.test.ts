// The real door's game and watch screens with this terminal as the caller: the door entered
// straight onto a board (tests/screens/game/game_door.cpp), one process per node on one game
// directory, the terminal on a socketpair, and the shared files checked byte for byte.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { afterEach, describe, it } from 'node:test';
import { Session } from '../src/host/index.js';
import {
  BOX_LINE1, BOX_LINE2, BOX_TITLE, Cell, COMPUTER, doorSys, encodePlayer, encodeRoom, legalMoves, play, readPlayers, readRooms, readShared, Room, ROOT,
  SETUP_TOOL, shownBoard as drawnBoard, startRoom, lastCounts, playAgainstComputer, windowLines, tempDir, TURN_TEXT, VACANT,
} from './helpers.js';

const GAME_DOOR = process.env.FLIPO_GAME_DOOR ?? path.join(ROOT, 'build/tests/screens/game/flipo_game_screen');
const skip = (!fs.existsSync(GAME_DOOR) || !fs.existsSync(SETUP_TOOL)) && `no game door at ${GAME_DOOR}`;
// Two mounts of one shared folder (tests/shared_fs/run-cross-mount): the game directory is made
// through the first, and even-numbered nodes reach it through the second, as nodes on another
// machine would.
const SHARED_A = process.env.FLIPO_SHARED_MOUNT_A;
const SHARED_B = process.env.FLIPO_SHARED_MOUNT_B;
const SHARED = Boolean(SHARED_A && SHARED_B);
// A third mount of the folder that a test may take away, as when one machine loses the volume:
// by killing its client process (scripts/shared-fs-cluster), or by a command that cuts that
// machine off the network, with the bound in seconds within which its door must then have ended
// (scripts/shared-fs-faults).
const SHARED_C = process.env.FLIPO_SHARED_MOUNT_C;
const SHARED_C_PID = Number(process.env.FLIPO_SHARED_MOUNT_C_PID ?? 0);
const SHARED_C_LOSE = process.env.FLIPO_SHARED_MOUNT_C_LOSE;
const SHARED_C_BOUND = Number(process.env.FLIPO_SHARED_MOUNT_C_BOUND ?? 10) * 1000;

const CLOCK = '2XT,145,326,15,1,';
// A command the two-node game runs once the first move has reached the other seat, and waits
// for: a fault of the network or of the volume in mid-game (scripts/shared-fs-faults).
const MIDGAME = process.env.FLIPO_SHARED_MIDGAME;


/** A room the door may have written: every field in its range, the discs possible. */
function assertValidRoom(r: Room, what: string): void {
  assert.ok(r.board.every((c) => c <= 2), `${what}: cells`);
  assert.ok(r.turn === 1 || r.turn === 2, `${what}: side to move ${r.turn}`);
  assert.ok(r.inUse <= 1 && r.waiting <= 1 && r.atBoard <= 1, `${what}: flags`);
  assert.ok(r.passes <= 2, `${what}: passes ${r.passes}`);
  const discs = r.board.filter((c) => c !== 0).length;
  if (r.inUse) assert.ok(discs >= 4 && discs <= 4 + r.moves, `${what}: ${discs} discs after ${r.moves} moves`);
  else assert.equal(discs, 0, `${what}: a free room is empty`);
}

function shownBoard(c: Caller): Cell[] {
  return drawnBoard(c.commands);
}

// --- the game directory and the callers ---------------------------------------------

interface Game {
  dir: string;
  /** the same directory as the even-numbered nodes reach it */
  otherView: string;
  names: string[];
}

/**
 * A game directory with `nodes` nodes, each with its DOOR.SYS in NODEn; PLAYERS.DAT holds a
 * player who is away (index 0) and then the named callers, node n's caller at index n.
 */
function gameDir(names: string[], seconds = 3600, rooms: Room[] = []): Game {
  const dir = SHARED ? fs.mkdtempSync(path.join(SHARED_A!, 'qkterm-game-')) : tempDir('game');
  const otherView = SHARED ? path.join(SHARED_B!, path.basename(dir)) : dir;
  const env = { ...process.env, FLIPO_DRIVES: `C=${dir}` };
  names.forEach((_, k) => fs.mkdirSync(path.join(dir, `NODE${k + 1}`)));
  execFileSync(SETUP_TOOL, ['init', String(names.length)], { cwd: dir, env });
  execFileSync(SETUP_TOOL, ['set', 'all', '--drop', 'C:\\NODE%N'], { cwd: dir, env });
  // The score bulletin's header, so that a visit's end logs nothing.
  fs.writeFileSync(path.join(dir, 'SCORE.DAT'), 'SCORES\r\n');
  names.forEach((name, k) => {
    fs.writeFileSync(path.join(dir, `NODE${k + 1}`, 'DOOR.SYS'), doorSys(name, seconds), 'latin1');
  });
  const players = [{ name: 'Away Player', wins: 7, playing: 0, index: 0, online: 0 }, ...names.map((name, k) => ({ name, wins: 0, playing: 0, index: k + 1, online: 0 }))];
  fs.writeFileSync(path.join(dir, 'PLAYERS.DAT'), Buffer.concat(players.map(encodePlayer)));
  fs.writeFileSync(path.join(dir, 'GAMES.DAT'), Buffer.concat(rooms.map(encodeRoom)));
  // The score bulletin's header, so that the end of a visit logs nothing.
  fs.writeFileSync(path.join(dir, 'SCORE.DAT'), 'SCORES\r\n');
  return { dir, otherView, names };
}

interface CallerOptions {
  room?: number;
  watch?: boolean;
  again?: boolean;
  rate?: number;
  keys?: boolean;
  /** the game directory as this node reaches it, instead of by its number's parity */
  dir?: string;
}

/** The doors still running: a test that failed half-way leaves none behind for the next. */
const running = new Set<Caller>();
afterEach(() => {
  for (const c of running) c.session.child?.kill('SIGKILL');
  running.clear();
});

/** One node's door and its caller's terminal, with every command the terminal received. */
class Caller {
  readonly session: Session;
  readonly commands: string[] = [];
  readonly unknown: string[] = [];
  readonly exited: Promise<number | null>;
  readonly keys: string;
  private exitedAt = 0;

  constructor(readonly game: Game, readonly node: number, options: CallerOptions = {}) {
    this.keys = path.join(game.dir, `KEYS${node}.BIN`);
    fs.writeFileSync(this.keys, '');
    const dir = options.dir ?? (node % 2 === 0 ? game.otherView : game.dir);
    this.session = Session.startDoor('setsid', [GAME_DOOR, String(node)], {
      cwd: dir,
      store: tempDir('store'),
      stdio: 'ignore',
      env: {
        FLIPO_DRIVES: `C=${dir}`,
        FLIPO_SCREEN: path.join(game.dir, `SCREEN${node}.TXT`),
        FLIPO_KEYS: this.keys,
        FLIPO_CLOCK_RATE: String(options.rate ?? 10),
        FLIPO_TEST_ROOM: String(options.room ?? 0),
        FLIPO_TEST_SCREEN: options.watch ? 'watch' : 'game',
        FLIPO_TEST_AGAIN: options.again ? '1' : '0',
      },
    });
    this.session.terminal.on((e) => {
      if (e.kind === 'command') this.commands.push(e.text);
      if (e.kind === 'unknown') this.unknown.push(`${JSON.stringify(e.text)}: ${e.reason}`);
    });
    running.add(this);
    this.exited = new Promise((resolve) => this.session.child!.once('exit', (code) => {
      this.exitedAt = Date.now();
      running.delete(this);
      resolve(code);
    }));
  }

  get name(): string {
    return this.game.names[this.node - 1];
  }
  get exitTime(): number {
    return this.exitedAt;
  }

  /** Waits for a command at or after index `from` and answers its index. */
  async command(match: (text: string) => boolean, from = 0, what = 'a command', timeoutMs = 30_000): Promise<number> {
    let found = -1;
    try {
      await this.session.waitFor(() => {
        for (let k = from; k < this.commands.length; k++) if (match(this.commands[k])) return (found = k) >= 0;
        return false;
      }, timeoutMs, what);
    } catch (e) {
      throw new Error(`${(e as Error).message}\nnode ${this.node}, commands from ${from}:\n${this.commands.slice(Math.max(0, this.commands.length - 40)).join('\n')}`);
    }
    return found;
  }
  has(text: string, from = 0): boolean {
    return this.commands.slice(from).includes(text);
  }
  count(text: string): number {
    return this.commands.filter((c) => c === text).length;
  }
  mark(): number {
    return this.commands.length;
  }

  /** The seat's turn text after `from`, with `name` to move. */
  turnOf(name: string, from: number): Promise<number> {
    return this.command((c) => c === TURN_TEXT + name.padEnd(17), from, `${name} to move`);
  }
  /** The first message box after `from`: its title and first two lines. */
  async box(from: number): Promise<{ at: number; title: string; line1: string; line2: string }> {
    const at = await this.command((c) => c.startsWith(BOX_TITLE), from, 'a message box');
    await this.command((c) => c === 'P1,22050', at, 'the box open');
    const line = (k: number) => this.commands[at + k].slice(BOX_LINE1.length);
    assert.ok(this.commands[at + 1].startsWith(BOX_LINE1) && this.commands[at + 2].startsWith(BOX_LINE2));
    return { at, title: this.commands[at].slice(BOX_TITLE.length), line1: line(1), line2: line(2) };
  }
  windowLines(): { text: string; colour: number }[] {
    return windowLines(this.session.terminal);
  }
  sysopKeys(bytes: number[]): void {
    fs.appendFileSync(this.keys, Buffer.from(bytes));
  }
  async finished(): Promise<void> {
    assert.equal(await this.exited, 0, 'the door ends with exit code 0');
    await this.session.closed;
    assert.deepEqual(this.unknown, [], 'every command the door sent was well formed');
  }
}

function noErrorLog(game: Game): void {
  const log = path.join(game.dir, 'QKERROR.LOG');
  assert.ok(!fs.existsSync(log), fs.existsSync(log) ? fs.readFileSync(log, 'latin1') : '');
}

// --- the tests -------------------------------------------------------------------------

describe('the game screen against the computer', { skip }, () => {
  for (const colour of [1, 2] as const) {
    it(`is played to its end with the caller as ${colour === 1 ? 'black' : 'white'}`, async () => {
      const seat = 1;
      const room = startRoom(0, colour === 1 ? seat : COMPUTER, colour === 1 ? COMPUTER : seat);
      const game = gameDir(['Ann Black'], 3600, [room]);
      const ann = new Caller(game, 1);
      assert.equal(await ann.command((c) => c === 'QKGMODE'), 0, 'the start sequence first');
      const from = await playAgainstComputer(ann, 'Ann Black', colour);
      const box = await ann.box(from);
      const counts = lastCounts(ann.commands, box.at);
      const winner = counts.black === counts.white ? 0 : counts.black > counts.white ? 1 : 2;
      if (winner === 0) {
        assert.deepEqual([box.line1, box.line2], ['GAME OVER', 'IT WAS A DRAW!']);
      } else {
        assert.equal(box.line1, 'GAME OVER!');
        assert.equal(box.line2, winner === colour ? 'Ann Black has won!' : 'COMPUTER! has won!');
      }
      ann.session.terminal.key(13);
      await ann.finished();
      const players = readPlayers(game.dir);
      assert.equal(players[seat].wins, winner === colour ? 1 : 0, 'the win credited once');
      assert.equal(players[seat].playing, 0);
      assert.equal(players[0].wins, 7, 'another player keeps his record');
      const freed = readRooms(game.dir)[0];
      assert.deepEqual(freed, { black: VACANT, white: VACANT, board: new Array(64).fill(0), turn: 1, number: 0, passes: 0, inUse: 0, waiting: 1, atBoard: 1, moves: 0 });
      noErrorLog(game);
    });
  }
});

describe('two callers on two nodes', { skip }, () => {
  it('see each other\'s moves, chat, and both end the game with the same result and one credit', async () => {
    const game = gameDir(['Ann Black', 'Bob White'], 3600, [startRoom(0, 1, 2)]);
    const ann = new Caller(game, 1, { rate: 2 });
    const bob = new Caller(game, 2, { rate: 2 });
    await ann.turnOf('Ann Black', 0);
    await bob.turnOf('Ann Black', 0);
    assert.equal(readRooms(game.dir)[0].atBoard, 1, 'AtBoard set on entry');

    // A square while the other side is to move does nothing; a chat line, typed after it, reaches
    // both seats in the sender's colour (record 2: green).
    let bobFrom = bob.mark();
    bob.session.terminal.pickSquare(...legalMoves(startRoom(0, 1, 2).board, 2)[0]);
    bob.session.terminal.typeLine('hello \x1b[2Jthere');
    for (const c of [ann, bob]) {
      await c.session.waitFor(() => c.windowLines().some((l) => l.text === 'Bob White: hello [2Jthere'), 20_000, `the chat line at ${c.name}`);
      assert.equal(c.windowLines().find((l) => l.text === 'Bob White: hello [2Jthere')!.colour, 2);
    }
    assert.ok(!bob.commands.slice(bobFrom).some((c) => c.startsWith(BOX_TITLE)), 'no box for a square out of turn');
    assert.equal(readRooms(game.dir)[0].moves, 0, 'nothing played');

    // Ann's move reaches Bob's board.
    let board = startRoom(0, 1, 2).board;
    const [i1, j1] = legalMoves(board, 1)[0];
    board = play(board, i1, j1, 1);
    bobFrom = bob.mark();
    ann.session.terminal.pickSquare(i1, j1);
    await bob.turnOf('Bob White', bobFrom);
    assert.deepEqual(shownBoard(bob), board, 'Bob sees Ann\'s move');
    assert.equal(readRooms(game.dir)[0].moves, 1);
    if (MIDGAME) {
      const started = Date.now();
      await promisify(execFile)('sh', ['-c', MIDGAME]);
      console.log(`mid-game: ${MIDGAME} (${Date.now() - started} ms)`);
    }

    // Bob's move reaches Ann.
    const [i2, j2] = legalMoves(board, 2)[0];
    board = play(board, i2, j2, 2);
    let annFrom = ann.mark();
    bob.session.terminal.pickSquare(i2, j2);
    await ann.turnOf('Ann Black', annFrom);
    assert.deepEqual(shownBoard(ann), board, 'Ann sees Bob\'s move');

    // A pass each ends the game: both are told the same result, and it is credited once.
    annFrom = ann.mark();
    bobFrom = bob.mark();
    ann.session.terminal.key('s');
    await bob.turnOf('Bob White', bobFrom);
    bob.session.terminal.key('s');
    const [annBox, bobBox] = await Promise.all([ann.box(annFrom), bob.box(bobFrom)]);
    const black = board.filter((c) => c === 1).length;
    const white = board.filter((c) => c === 2).length;
    const expected = black === white ? 'IT WAS A DRAW!' : `${black > white ? 'Ann Black' : 'Bob White'} has won!`;
    assert.equal(annBox.line2, expected);
    assert.equal(bobBox.line2, expected);
    ann.session.terminal.key(13);
    bob.session.terminal.key(13);
    await Promise.all([ann.finished(), bob.finished()]);
    const players = readPlayers(game.dir);
    assert.equal(players[1].wins + players[2].wins, black === white ? 0 : 1, 'one credit');
    if (black !== white) assert.equal(players[black > white ? 1 : 2].wins, 1);
    assert.equal(readRooms(game.dir)[0].inUse, 0, 'the room freed');
    for (const r of readRooms(game.dir)) assertValidRoom(r, 'at the end');
    assert.ok(readPlayers(game.dir).every((p) => p.online === 0 && p.playing === 0), 'nobody online once both visits ended');
    noErrorLog(game);
  });

  it('"q" leaves with a notice to the other seat and keeps a move this screen had not seen', async () => {
    const game = gameDir(['Ann Black', 'Bob White'], 3600, [startRoom(0, 1, 2)]);
    // Real time: Ann's screen looks for news only once a second.
    const ann = new Caller(game, 1, { rate: 1 });
    const bob = new Caller(game, 2, { rate: 1 });
    await ann.turnOf('Ann Black', 0);
    await bob.turnOf('Ann Black', 0);
    let board = startRoom(0, 1, 2).board;
    const [i1, j1] = legalMoves(board, 1)[0];
    board = play(board, i1, j1, 1);
    ann.session.terminal.pickSquare(i1, j1);
    await bob.turnOf('Bob White', 0);

    // Bob answers; the moment his move is in the file, before Ann's screen has looked, she leaves.
    const [i2, j2] = legalMoves(board, 2)[0];
    board = play(board, i2, j2, 2);
    bob.session.terminal.pickSquare(i2, j2);
    await bob.session.waitFor(() => readRooms(game.dir)[0].moves === 2, 20_000, 'Bob\'s move in GAMES.DAT');
    ann.session.terminal.key('q');
    await ann.finished();
    const stored = readRooms(game.dir)[0];
    assert.equal(stored.moves, 2, 'Bob\'s move is still there');
    assert.deepEqual(stored.board, board);
    assert.equal(stored.atBoard, 0, 'Ann left with "q"');
    assert.equal(readPlayers(game.dir)[1].playing, 0);
    await bob.session.waitFor(() => bob.windowLines().some((l) => l.text === 'Ann Black Has Quit for today in room 1.'), 20_000, 'the notice');
    bob.session.terminal.key('Q');
    await bob.finished();
    assert.equal(readRooms(game.dir)[0].atBoard, 0, '"Q" leaves AtBoard as it is');
    noErrorLog(game);
  });

  it('an onlooker follows the game and is told it ended', async () => {
    const game = gameDir(['Ann Black', 'Bob White', 'Carl Watcher'], 3600, [startRoom(0, 1, 2)]);
    const ann = new Caller(game, 1, { rate: 2 });
    const bob = new Caller(game, 2, { rate: 2 });
    const carl = new Caller(game, 3, { rate: 2, watch: true });
    await ann.turnOf('Ann Black', 0);
    await bob.turnOf('Ann Black', 0);
    await carl.turnOf('Ann Black', 0);
    let board = startRoom(0, 1, 2).board;
    const [i1, j1] = legalMoves(board, 1)[0];
    board = play(board, i1, j1, 1);
    const carlFrom = carl.mark();
    ann.session.terminal.pickSquare(i1, j1);
    await carl.turnOf('Bob White', carlFrom);
    assert.deepEqual(shownBoard(carl), board, 'the onlooker\'s board follows');
    assert.equal(readRooms(game.dir)[0].atBoard, 1, 'the onlooker changes nothing');

    // The game ends by two passes; the onlooker says so without inventing a result.
    await bob.turnOf('Bob White', 0);
    const annFrom = ann.mark();
    bob.session.terminal.key('s');
    await ann.turnOf('Ann Black', annFrom);
    ann.session.terminal.key('s');
    const shown = await carl.box(carlFrom);
    const black = board.filter((c) => c === 1).length;
    const white = board.filter((c) => c === 2).length;
    const result = black > white ? 'Ann Black has won!' : white > black ? 'Bob White has won!' : 'IT WAS A DRAW';
    assert.ok([result, 'This game has ended.'].includes(shown.line2), shown.line2);
    for (const c of [ann, bob, carl]) {
      await c.box(0);
      c.session.terminal.key(13);
    }
    await Promise.all([ann.finished(), bob.finished(), carl.finished()]);
    noErrorLog(game);
  });
});

describe('a node whose game folder goes away', { skip: skip || (!(SHARED && SHARED_C && (SHARED_C_PID || SHARED_C_LOSE)) && 'needs a mount to take away (scripts/shared-fs-cluster)') }, () => {
  it('ends its visit with exit code 0 within seconds, the records whole, and the other node plays on', async () => {
    const game = gameDir(['Ann Black', 'Bob White'], 3600, [startRoom(0, 1, 2)]);
    const ann = new Caller(game, 1, { rate: 1 });
    const bob = new Caller(game, 2, { rate: 1, dir: path.join(SHARED_C!, path.basename(game.dir)) });
    await ann.turnOf('Ann Black', 0);
    await bob.turnOf('Ann Black', 0);
    let board = startRoom(0, 1, 2).board;
    const [i1, j1] = legalMoves(board, 1)[0];
    board = play(board, i1, j1, 1);
    ann.session.terminal.pickSquare(i1, j1);
    await bob.turnOf('Bob White', 0);
    // Bob's turn: neither node writes until he moves.
    const players = readShared(path.join(game.dir, 'PLAYERS.DAT'));
    const rooms = readShared(path.join(game.dir, 'GAMES.DAT'));

    // Bob's machine loses the volume: every call on his mount now fails.
    const bobFrom = bob.mark();
    const cut = Date.now();
    if (SHARED_C_LOSE) execFileSync('sh', ['-c', SHARED_C_LOSE], { stdio: 'inherit' });
    else process.kill(SHARED_C_PID, 'SIGKILL');
    const ended = await Promise.race([bob.exited, new Promise<string>((resolve) => setTimeout(() => resolve('still running'), SHARED_C_BOUND + 10_000))]);
    assert.equal(ended, 0, 'the door on the lost mount ends with exit code 0');
    const took = bob.exitTime - cut;
    // A dead client: a poll a second, then the end of the program's three seconds for the
    // terminal. A machine cut off: the client's timeout first.
    assert.ok(took < SHARED_C_BOUND, `ended ${took} ms after the cut`);
    console.log(`the door on the lost mount ended ${took} ms after the cut`);
    assert.ok(bob.has('fIBMSTD.FNT', bobFrom) && bob.has('2GEXIT', bobFrom), 'his terminal given back');
    // A call already on its way when the client went may come back as a failed read (EIO)
    // rather than as a drive that cannot be reached.
    assert.match(bob.session.terminal.screen.text(), /FLIPO HAD TO STOP: (DRIVE NOT READY|DEVICE READ FAULT)\. PLEASE TELL YOUR SYSOP\./, 'and told why');
    await bob.session.closed;

    assert.ok(readShared(path.join(game.dir, 'PLAYERS.DAT')).equals(players), 'PLAYERS.DAT as it was');
    assert.ok(readShared(path.join(game.dir, 'GAMES.DAT')).equals(rooms), 'GAMES.DAT as it was');

    // Ann's node goes on: her chat line comes back to her through her mailbox, and she leaves.
    ann.session.terminal.typeLine('still here');
    await ann.session.waitFor(() => ann.windowLines().some((l) => l.text === 'Ann Black: still here'), 20_000, 'Ann\'s chat line');
    ann.session.terminal.key('q');
    await ann.finished();
    const stored = readRooms(game.dir)[0];
    assertValidRoom(stored, 'after the cut');
    assert.deepEqual(stored.board, board, 'the game as the two left it');
    assert.equal(readPlayers(game.dir)[1].online, 0, 'Ann has left');
    noErrorLog(game);
  });
});

describe('the caller\'s clock and the sysop\'s keys', { skip }, () => {
  it('reads minutes and seconds: 125 s is 02:05 and 6000 s is 100:00', async () => {
    const read = async (seconds: number, shown: string) => {
      // A slow clock: the first second shown cannot have passed yet.
      const game = gameDir(['Ann Black'], seconds, [startRoom(0, 1, COMPUTER)]);
      const ann = new Caller(game, 1, { rate: 0.4 });
      const first = await ann.command((c) => c.startsWith(CLOCK), 0, 'the clock');
      assert.equal(ann.commands[first], CLOCK + shown);
      if (seconds < 300) {
        const box = await ann.box(0);
        assert.equal(box.line1, '5 MINUTE WARNING!!');
        ann.session.terminal.key(13);
      }
      ann.session.terminal.key('q');
      await ann.finished();
    };
    await Promise.all([read(125, '02:05'), read(6000, '100:00')]);
  });

  it('warns once below five minutes, not again after ALT-A; ALT-E then runs the time out', async () => {
    const game = gameDir(['Ann Black'], 290, [startRoom(0, 1, COMPUTER)]);
    const ann = new Caller(game, 1, { rate: 10 });
    const box = await ann.box(0);
    assert.deepEqual([box.title, box.line1], ['ATTENTION!!', '5 MINUTE WARNING!!']);
    ann.session.terminal.key(13);
    await ann.turnOf('Ann Black', box.at);
    ann.sysopKeys([0, 0x1e]); // ALT-A
    await ann.command((c) => c.startsWith(CLOCK) && Number(c.slice(CLOCK.length).split(':')[0]) >= 8, 0, 'five minutes more');
    // Taken back below five minutes: the warning is not shown again.
    ann.sysopKeys([0, 0x12]); // ALT-E
    const below = await ann.command((c) => c.startsWith(CLOCK) && Number(c.slice(CLOCK.length).split(':')[0]) < 5, 0, 'below five minutes again');
    await ann.command((c) => c.startsWith(CLOCK), below + 1, 'the clock running on');
    assert.equal(ann.count(BOX_LINE1 + '5 MINUTE WARNING!!'), 1, 'one warning');
    assert.equal(readPlayers(game.dir)[1].online, 1);
    // Less than five minutes left: ALT-E leaves none, and the visit ends.
    const lastClock = await ann.command((c) => c.startsWith(CLOCK), ann.mark(), 'the clock');
    ann.sysopKeys([0, 0x12]);
    const started = Date.now();
    await ann.finished();
    // The clock runs ten times real time: its 8 seconds take 0.8 s at least.
    assert.ok(ann.exitTime - started >= 700, `the 8-second wait (${ann.exitTime - started} ms)`);
    assert.ok(ann.has('2GEXIT', lastClock), 'the end of the program ran');
    assert.equal(readPlayers(game.dir)[1].online, 0, 'Online cleared');
    noErrorLog(game);
  });

  it('ALT-X ends the visit at once; "-", ".", Ctrl-R and Ctrl-^ alone do nothing', async () => {
    const game = gameDir(['Ann Black'], 3600, [startRoom(0, 1, COMPUTER)]);
    const ann = new Caller(game, 1, { rate: 10 });
    await ann.turnOf('Ann Black', 0);
    ann.sysopKeys([...Buffer.from('-.'), 0x12, 0x1e]);
    const before = ann.mark();
    // Two seconds of clock, and the caller is still at the board.
    const tick = await ann.command((c) => c.startsWith(CLOCK), before, 'the clock');
    await ann.command((c) => c.startsWith(CLOCK), tick + 1, 'the clock again');
    assert.ok(!ann.has('2GEXIT'), 'still at the board');
    const clock = ann.commands.filter((c) => c.startsWith(CLOCK)).pop()!;
    assert.equal(clock.slice(CLOCK.length, CLOCK.length + 3), '59:', `no time added or taken: ${clock}`);
    ann.sysopKeys([0, 0x2d]); // ALT-X
    await ann.finished();
    assert.ok(ann.has('2GEXIT'));
    noErrorLog(game);
  });
});

describe('bad input from the caller\'s terminal', { skip }, () => {
  it('keeps the door running and its rooms and commands sound', async () => {
    const game = gameDir(['Ann Black'], 3600, [startRoom(0, 1, COMPUTER)]);
    const ann = new Caller(game, 1, { rate: 10, again: true });
    const t = ann.session.terminal;
    await ann.turnOf('Ann Black', 0);

    // Squares that are not two digits: the invalid-move box, nothing played.
    for (const text of ['x,y', '99', '12345678', '']) {
      const from = ann.mark();
      t.key(212);
      for (const ch of text) t.key(ch);
      t.key(255);
      const box = await ann.box(from);
      assert.deepEqual([box.line1, box.line2], ['NOT A VALID MOVE, TRY', 'AGAIN!'], text);
      t.key(27);
      await ann.turnOf('Ann Black', box.at);
    }
    assert.equal(readRooms(game.dir)[0].moves, 0);

    // Bytes 0 and 255 alone do nothing; a square whose 255 never comes is taken as far as it came.
    t.key(0);
    t.key(255);
    const [i, j] = legalMoves(startRoom(0, 1, COMPUTER).board, 1)[0];
    let from = ann.mark();
    for (const b of [212, 0x30 + i, 0x2c, 0x30 + j]) t.key(b);
    await ann.session.waitFor(() => readRooms(game.dir)[0].moves >= 2, 20_000, 'the move and the computer\'s answer');
    await ann.turnOf('Ann Black', from);

    // A chat line of 1000 bytes: one line, cut, shown whole in one piece.
    from = ann.mark();
    t.key(211);
    for (let k = 0; k < 1000; k++) t.key(0x61 + (k % 26));
    t.key(255);
    await ann.session.waitFor(() => ann.windowLines().some((l) => l.text.startsWith('Ann Black: abc')), 20_000, 'the long line');

    // Ten seconds of random bytes. They pass often, and each pass lets the computer move, so a
    // game may end inside them: then a new one starts in the same room.
    let seed = 12345;
    const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
    const until = Date.now() + 10_000;
    let caller = ann;
    let games = 1;
    while (Date.now() < until) {
      let exited = false;
      void caller.exited.then(() => (exited = true));
      while (Date.now() < until && !exited) {
        const chunk: number[] = [];
        for (let k = 0; k < 64; k++) chunk.push(random());
        for (const b of chunk) caller.session.terminal.key(b);
        await new Promise((resolve) => setTimeout(resolve, 20));
        for (const r of readRooms(game.dir)) assertValidRoom(r, 'during the noise');
      }
      if (!exited) {
        // Whatever the noise left open: close any box, leave the board; the program enters it
        // again while the game goes on, and the sysop's ALT-X ends it.
        for (let k = 0; k < 5; k++) for (const b of [255, 27, 0x51]) caller.session.terminal.key(b);
        caller.sysopKeys([0, 0x2d]);
      }
      await caller.finished();
      noErrorLog(game);
      if (Date.now() < until) {
        fs.writeFileSync(path.join(game.dir, 'GAMES.DAT'), encodeRoom(startRoom(0, 1, COMPUTER)));
        caller = new Caller(game, 1, { rate: 10, again: true });
        games++;
      }
    }
    assert.ok(games >= 1);
    for (const r of readRooms(game.dir)) assertValidRoom(r, 'at the end');
    noErrorLog(game);
  });
});
