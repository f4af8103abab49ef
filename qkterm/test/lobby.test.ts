// The lobby of the real door, with this terminal as the caller: the room list and its keys,
// creating and joining rooms, high scores, help, lobby lines, the daily limit, several nodes on
// one game directory, callers who vanish without leaving, the sysop's chat, and bad input.
//
// The door is entered straight into the lobby (tests/screens/lobby/lobby_door.cpp): start-up, the
// drop file, the port, the lobby and the end of the program are the door's own.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { describe, it } from 'node:test';
import { BOX_LINE1, Caller, COMPUTER, FLIPO, GAME_FILES, GameDir, legalMoves, LOBBY, readRooms, SETUP_TOOL, tempDir, VACANT, withCaller } from './helpers.js';

const skip = (!fs.existsSync(LOBBY) || !fs.existsSync(SETUP_TOOL)) && `no lobby door at ${LOBBY}`;

/** A FIFO for the sysop's keys, with a writer that never blocks (it reads as well). */
class SysopKeyboard {
  readonly path: string;
  private readonly fd: number;
  constructor(dir: string) {
    this.path = path.join(dir, 'keys.fifo');
    execFileSync('mkfifo', [this.path]);
    this.fd = fs.openSync(this.path, fs.constants.O_RDWR);
  }
  type(bytes: string): void {
    fs.writeSync(this.fd, Buffer.from(bytes, 'latin1'));
  }
  close(): void {
    fs.closeSync(this.fd);
  }
}

function localScreen(file: string): string {
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
}

function hasTmux(): boolean {
  try {
    execFileSync('tmux', ['-V']);
    return true;
  } catch {
    return false;
  }
}

/** An ANSI file as an 80x25 terminal shows it (the BBS's callers see CP437): tmux's screen, as
 * plain text and with its colours as escapes. */
function renderAnsi(file: string): { plain: string; escaped: string } {
  const dir = tempDir('ansi');
  const utf8 = path.join(dir, 'shown.txt');
  fs.writeFileSync(utf8, execFileSync('iconv', ['-f', 'CP437', '-t', 'UTF-8', file]));
  const socket = `flipo-lobby-${process.pid}`;
  const tmux = (...args: string[]) => execFileSync('tmux', ['-L', socket, '-f', '/dev/null', ...args], { encoding: 'utf8' });
  tmux('new-session', '-d', '-x', '80', '-y', '25', '-s', 'bulletin', `cat '${utf8}'; sleep 30`);
  try {
    let plain = '';
    const deadline = Date.now() + 10_000;
    while (!plain.includes('0003)') && Date.now() < deadline) {
      execFileSync('sleep', ['0.1']);
      plain = tmux('capture-pane', '-p', '-t', 'bulletin');
    }
    return { plain, escaped: tmux('capture-pane', '-p', '-e', '-t', 'bulletin') };
  } finally {
    tmux('kill-server');
  }
}

// --- the tests ------------------------------------------------------------------

describe('the lobby', { skip }, () => {
  it('lists no rooms, three rooms with the highlight wrapping, and 25 rooms a page at a time', async () => {
    const empty = new GameDir();
    await withCaller(empty, {}, async (c) => {
      await c.row(3, 'ALL GAME ROOMS ARE CURRENTLY EMPTY', 16);
      assert.equal(c.online(), 1, 'the caller counts himself');
      await c.leave();
    });

    const three = new GameDir({ rooms: [{ black: VACANT, white: VACANT, waiting: 1, inUse: 0 }, { black: COMPUTER, white: COMPUTER, waiting: 0, atBoard: 1 }, { black: COMPUTER, white: COMPUTER, waiting: 0, turn: 2 }] });
    await withCaller(three, {}, async (c) => {
      await c.row(3, 'ROOM 1 AVAILABLE FOR A NEW GAME', 9);
      await c.row(4, 'ROOM 2 HOSTING: COMPUTER vs. COMPUTER [P1]', 13);
      await c.row(5, 'ROOM 3 HOSTING: COMPUTER vs. COMPUTER [P2]', 15);
      c.key('a');
      await c.row(5, 'ROOM 3', 9);
      await c.row(3, 'ROOM 1', 15);
      c.key('b');
      await c.row(3, 'ROOM 1', 9);
      await c.row(5, 'ROOM 3', 15);
      // The arrows do what their hint lines say: the door maps them to "a" and "b".
      assert.equal(c.terminal.scanKey(80), true, 'down arrow mapped');
      await c.row(4, 'ROOM 2', 9);
      await c.row(3, 'ROOM 1', 15);
      c.terminal.scanKey(72);
      await c.row(3, 'ROOM 1', 9);
      c.terminal.scanKey(72);
      await c.row(5, 'ROOM 3', 9);
      c.terminal.scanKey(80);
      await c.row(3, 'ROOM 1', 9);
      c.key('7');
      await c.row(9, 'ROOM 7 AVAILABLE FOR A NEW GAME', 9);
      const from = c.mark();
      c.key('j');
      assert.deepEqual(await c.box(from, 'This is not an Active'), ['ATTENTION', 'This is not an Active', 'Game.  Start a New one', 'or try and join a game', 'Waiting for players.', '', '']);
      await c.leave();
    });

    const many = new GameDir({ rooms: Array.from({ length: 25 }, () => ({ black: COMPUTER, white: COMPUTER, waiting: 0 })) });
    await withCaller(many, {}, async (c) => {
      await c.row(12, 'ROOM 10 HOSTING');
      // Page Down and Page Up are "z" and "x".
      for (const [k, first, last] of [['z', 11, 20], [81, 16, 25], ['x', 6, 15], [73, 1, 10]] as const) {
        if (typeof k === 'number') c.terminal.scanKey(k);
        else c.key(k);
        await c.row(3, `ROOM ${first} HOSTING`);
        await c.row(12, `ROOM ${last} HOSTING`);
      }
      await c.leave();
    });
  });

  it('creates rooms with both answers to both questions, joins, plays and watches only where it may', async () => {
    const game = new GameDir({
      players: [{ name: 'ALICE' }, { name: 'BOB' }],
      rooms: [{ black: 0, white: 1, waiting: 0, turn: 2, atBoard: 1 }, { black: 0, white: VACANT, waiting: 1 }],
    });
    await withCaller(game, {}, async (c) => {
      await c.row(3, 'ROOM 1 HOSTING: ALICE vs. BOB [P2]');
      await c.row(4, 'ROOM 2 WAITING: ALICE vs. VACANCY', 15);
      let from = c.mark();
      c.key('p');
      assert.deepEqual((await c.box(from, 'You are not part of')).slice(1, 3), ['You are not part of', 'This Game.']);
      from = c.mark();
      c.key('j');
      assert.deepEqual((await c.box(from, 'Room 1 is not')).slice(1, 5), ['Room 1 is not', 'waiting for a player to ', 'join.  Select a room which', 'is waiting for a player.']);

      // CANCEL: white; OK: the computer takes black and the game is in play at once.
      from = c.mark();
      c.key('n');
      assert.deepEqual(await c.box(from, 'Do you wish to play BLACK?', 'cancel'), ['QUESTION?', 'Do you wish to play BLACK?', 'Black goes first in flipton', '', '', '', '']);
      await c.box(from, 'Do you wish the computer', 'ok');
      await c.row(5, 'ROOM 3 HOSTING: COMPUTER vs. Jane Caller [P1]');
      // OK: black; CANCEL: waiting for a person.
      from = c.mark();
      c.key('n');
      await c.box(from, 'Do you wish to play BLACK?', 'ok');
      await c.box(from, 'Do you wish the computer', 'cancel');
      await c.row(6, 'ROOM 4 WAITING: Jane Caller vs. VACANCY');

      // "p" on his own game in play opens the game screen; back from it, the lobby is entered
      // again on its first page with row 1 highlighted.
      c.key('3');
      await c.row(5, 'ROOM 3', 9);
      from = c.mark();
      c.key('p');
      await c.until(() => c.commands.slice(from).includes('*MAIN2.FX1'), 'the game screen');
      await c.until(() => game.players()[2].playing === 1, 'playing');
      assert.equal(c.terminal.scene.keyMaps.size, 0, 'the list\'s arrows are not the board\'s');
      const playing = c.mark();
      c.key('q');
      await c.until(() => c.commands.slice(playing).includes('*MAIN1.FX1'), 'the lobby again');
      await c.row(3, 'ROOM 1', 9);
      await c.row(5, 'ROOM 3 HOSTING: COMPUTER vs. Jane Caller [P', 15);  // no longer at the board
      assert.equal(game.players()[2].playing, 0);

      c.key('4');
      await c.row(6, 'ROOM 4', 9);
      for (const [k, line1, line2] of [['j', 'You have already joined', 'game 4.'], ['p', 'This Game is not active', 'try a different one'], ['v', 'This Game is not active', 'try a different one']]) {
        from = c.mark();
        c.key(k);
        assert.equal((await c.box(from, line1))[2], line2);
      }

      c.key('2');
      await c.row(4, 'ROOM 2', 9);
      from = c.mark();
      c.key('j');
      assert.deepEqual((await c.box(from, 'You have just joined')).slice(1, 5), ['You have just joined', 'game 2.  You may now Play', 'it providing it is your', 'turn.']);
      await c.row(4, 'ROOM 2 HOSTING: ALICE vs. Jane Caller [P1]', 9);
      await c.leave();
    });
    assert.equal(game.rooms(), 4);
    assert.equal(game.errorLog(), '');
  });

  it('pages through the high scores of 23 players and comes back to the list', async () => {
    const players = Array.from({ length: 22 }, (_, k) => ({ name: `PLAYER ${k + 1}`, wins: k + 1 }));
    const game = new GameDir({ players });
    await withCaller(game, {}, async (c) => {
      await c.inLobby();
      const firstEntry = () => c.terminal.scene.visibleTexts().find((t) => t.x === 256 && t.y === 57)?.text;
      c.key('l');
      await c.until(() => firstEntry() === 'PLAYER 22'.padEnd(24) + '22', 'page 1-10');
      for (const [k, position] of [['N', 11], ['N', 14], ['P', 4], ['P', 1]] as const) {
        c.key(k);
        const wins = 23 - position;
        const name = wins === 0 ? 'Jane Caller' : `PLAYER ${wins}`;
        const expected = wins === 0 ? name.padEnd(24) + '0'.padEnd(8) + ' NOW PLAYING' : name.padEnd(24) + wins;
        await c.until(() => firstEntry() === expected, `the page starting at ${position}`);
        if (position === 14) {
          // The last entry, the caller himself, always marked as playing.
          const last = c.terminal.scene.visibleTexts().find((t) => t.x === 256 && t.y === 147)?.text;
          assert.equal(last, 'Jane Caller'.padEnd(24) + '0'.padEnd(8) + ' NOW PLAYING');
        }
      }
      c.key('q');
      await c.inLobby();
      await c.leave();
    });
  });

  it('shows a help file of 100 lines page by page, and nothing without one', async () => {
    const help = Array.from({ length: 100 }, (_, k) => `HELP LINE ${k + 1}`).join('\r\n') + '\r\n';
    const game = new GameDir({ help });
    await withCaller(game, {}, async (c) => {
      await c.inLobby();
      const top = () => c.terminal.scene.windows.at(-1)?.screen.text().split('\n')[0].trim();
      c.key('?');
      await c.until(() => top() === 'HELP LINE 1', 'help 1-29');
      for (const [k, first] of [['P', 30], ['P', 59], ['P', 88], ['P', 72], ['H', 43], ['H', 14], ['H', 1]] as const) {
        c.key(k);
        await c.until(() => top() === `HELP LINE ${first}`, `help page from ${first}`);
      }
      const lines = c.terminal.scene.windows.at(-1)!.screen.text().split('\n');
      assert.equal(lines[28].trim(), 'HELP LINE 29');
      c.key('q');
      await c.until(() => c.commands.at(-1) === '~UNPAUSEBAK' && c.commands.includes('fo8x8.FNT'), 'back in the lobby');
      await c.inLobby();
      await c.leave();
    });

    const none = new GameDir();
    await withCaller(none, {}, async (c) => {
      await c.inLobby();
      const from = c.mark();
      c.key('?');
      await c.until(() => c.commands.slice(from).includes('2CPYBP2VP') && c.commands.slice(from).includes('~UNPAUSEBAK'), 'the lobby drawn again');
      assert.ok(!c.commands.slice(from).some((x) => x.startsWith('1OPEN')), 'no help window');
      await c.leave();
    });
  });

  it('leaves with "q" only, clearing the caller from the game', async () => {
    const game = new GameDir();
    await withCaller(game, {}, async (c) => {
      await c.inLobby();
      const from = c.mark();
      c.key('Q');
      c.key('x');
      await c.until(() => c.commands.slice(from).includes('~UNPAUSEBAK'), 'the "x" redraw');
      assert.equal(game.players()[0].online, 1, 'still inside after "Q"');
      await c.leave();
      assert.deepEqual(c.commands.slice(-2), ['fIBMSTD.FNT', '2GEXIT']);
    });
    const me = game.players()[0];
    assert.equal(me.online, 0);
    assert.equal(me.playing, 0);
    assert.equal(me.visits, 1);
    assert.ok(game.exists('VNSCORE.ANS'), 'the bulletin is written at the end');
  });

  it('turns a new name away when the players\' file is full, and the last player in it plays on', async () => {
    const players = Array.from({ length: 32767 }, (_, k) => ({ name: k === 32766 ? 'Last One' : `P${k}` }));
    const game = new GameDir({ nodes: 2, names: ['One Too Many', 'Last One'], players });
    const turnedAway = new Caller(game, { node: 1 });
    try {
      const box = await turnedAway.box(0, 'The player file of this game');
      assert.deepEqual(box, ['ATTENTION!', 'The player file of this game', 'is full: no new players can', 'be added.  Please tell your', 'sysop.', '', '']);
      assert.equal(await turnedAway.exited, 0);
    } finally {
      turnedAway.session.child?.kill('SIGKILL');
    }
    assert.ok(!turnedAway.commands.includes('*MAIN1.FX1'), 'never in the lobby');
    assert.deepEqual(turnedAway.commands.slice(-2), ['fIBMSTD.FNT', '2GEXIT'], 'back to the BBS');
    assert.equal(game.errorLog(), 'PLAYERS.DAT IS FULL (32767 PLAYERS): NO RECORD FOR One Too Many\r\n');
    assert.equal(game.players().length, 32767);

    await withCaller(game, { node: 2 }, async (c) => {
      await c.inLobby();
      let from = c.mark();
      c.key('n');
      await c.box(from, 'Do you wish to play BLACK?', 'ok');
      await c.box(from, 'Do you wish the computer', 'ok');
      await c.row(3, 'ROOM 1 HOSTING: Last One vs. COMPUTER [P1]');
      from = c.mark();
      c.key('p');
      await c.turnOf('Last One', from);
      c.terminal.pickSquare(...legalMoves(readRooms(game.dir)[0].board, 1)[0]);
      await c.until(() => readRooms(game.dir)[0].moves >= 1, 'his move in the file');
    });
    assert.equal(game.errorLog().split('\r\n').length, 2, 'one line only');
  });

  it('counts entries against the daily limit: 10 allows the first and nine returns, 0 none', async () => {
    const game = new GameDir({ rooms: [{ black: COMPUTER, white: COMPUTER, waiting: 0 }] });
    await withCaller(game, { dailyLimit: 10 }, async (c) => {
      await c.inLobby();
      for (let n = 2; n <= 10; n++) {
        await c.watchAndReturn();
        assert.equal(game.players()[0].visits, n);
      }
      await c.inLobby();
      const from = c.mark();
      await c.watchAndReturn(false);
      const box = await c.box(from, 'You have exceeded the alotted');
      assert.deepEqual(box, ['ATTENTION!', 'You have exceeded the alotted', 'number of turns per day.  Please', 'check with your sysop if you', 'need more turns per day.', 'Limit set to 10', '']);
      assert.equal(await c.exited, 0);
    });
    assert.equal(game.players()[0].online, 0);

    const none = new GameDir();
    await withCaller(none, { dailyLimit: 0 }, async (c) => {
      assert.equal((await c.box(0, 'You have exceeded the alotted'))[5], 'Limit set to 0');
      assert.equal(await c.exited, 0);
      assert.ok(!c.commands.includes('QKGMODE'), 'no lobby was drawn');
    });
    assert.equal(none.players()[0].online, 0);
  });

  it('sends a lobby line back to its sender, without the bytes that could start a command', async () => {
    const game = new GameDir();
    await withCaller(game, {}, async (c) => {
      await c.inLobby();
      c.terminal.typeLine('hello \x1d{2GEXIT}\x1b[2J all');
      await c.until(() => c.windowText().includes('Jane Caller: hello {2GEXIT}[2J all'), 'the line back');
      assert.ok(!c.commands.includes('2GEXIT'), 'no command came of it');
      await c.leave();
    });
  });
  it('runs two and then eight nodes on one game directory: lines, rooms, joins and the count', async () => {
    for (const nodes of [2, 8]) {
      const game = new GameDir({ nodes });
      const callers: Caller[] = [];
      try {
        for (let n = 1; n <= nodes; n++) {
          callers.push(new Caller(game, { node: n }));
          await callers[n - 1].inLobby();
          // Everybody in the lobby recounts on an arrival.
          for (const c of callers) await c.until(() => c.online() === n, `${n} present`);
        }
        callers[0].terminal.typeLine('hello everybody');
        for (const c of callers) await c.until(() => c.windowText().includes('Jane Caller: hello everybody'), 'the line on every node');

        const creator = callers[1];
        let from = creator.mark();
        creator.key('n');
        await creator.box(from, 'Do you wish to play BLACK?', 'ok');
        await creator.box(from, 'Do you wish the computer', 'cancel');
        for (const c of callers) await c.row(3, 'ROOM 1 WAITING: Caller 2 vs. VACANCY');

        from = callers[0].mark();
        callers[0].key('j');
        await callers[0].box(from, 'You have just joined');
        for (const c of callers) await c.row(3, 'ROOM 1 HOSTING: Caller 2 vs. Jane Caller [P1]');

        // Departures: each one leaves, the rest count one fewer.
        for (let n = nodes; n >= 2; n--) {
          await callers[n - 1].leave();
          for (const c of callers.slice(0, n - 1)) await c.until(() => c.online() === n - 1, `${n - 1} present`);
        }
        await callers[0].leave();
      } finally {
        for (const c of callers) c.session.child?.kill('SIGKILL');
      }
      assert.ok(game.players().every((p) => p.online === 0));
      assert.deepEqual(game.eventFiles(), []);
      assert.equal(game.errorLog(), '');
    }
  });

  it('leaves no ghost of a caller whose line drops, who is dropped with ALT-X, or whose node is killed', async () => {
    const game = new GameDir({ nodes: 4 });
    const sysop = new SysopKeyboard(game.dir);
    try {
      // Dropped in the middle of setting up a room: the room is not left in use with nobody in it.
      const dropped = new Caller(game, { node: 2 });
      await dropped.inLobby();
      dropped.key('n');
      await dropped.until(() => dropped.commands.includes('2XTBP,190,189,12,0,Do you wish to play BLACK?'), 'the colour question');
      assert.equal(game.roomInUse(0), 1);
      dropped.session.close();
      assert.equal(await dropped.exited, 0);
      assert.equal(game.roomInUse(0), 0);

      const exited = new Caller(game, { node: 3, keys: sysop.path });
      await exited.inLobby();
      sysop.type('\x00\x2d');
      assert.equal(await exited.exited, 0);

      const killed = new Caller(game, { node: 4 });
      await killed.inLobby();
      await killed.until(() => game.players()[2]?.online === 1, 'the killed node inside');
      killed.session.child!.kill('SIGKILL');
      await killed.exited;
      assert.deepEqual(game.players().map((p) => p.online), [0, 0, 1], 'only the killed node left its flag behind');

      // What was posted to them while they were inside stays as it was, for their next visit to drop.
      const left = Object.fromEntries(game.eventFiles().map((f) => [f, fs.statSync(game.file(f)).size]));
      await withCaller(game, {}, async (c) => {
        await c.inLobby();
        assert.equal(c.online(), 1, 'only the caller himself is present');
        assert.deepEqual(game.players().map((p) => p.online), [0, 0, 0, 1], 'the ghost was cleared when counted');
        c.key('l');
        // The page is whole once its buttons, drawn after the entries, are there.
        await c.until(() => c.line(15)?.text === '[N]EXT PAGE', 'the high scores');
        const marked = c.terminal.scene.visibleTexts().filter((t) => t.text.endsWith(' NOW PLAYING')).map((t) => t.text.slice(0, 24).trim());
        assert.deepEqual(marked, ['Jane Caller']);
        c.key('q');
        await c.inLobby();
        c.terminal.typeLine('anybody there?');
        await c.until(() => c.windowText().includes('Jane Caller: anybody there?'), 'the line back');
        const from = c.mark();
        c.key('n');
        await c.box(from, 'Do you wish to play BLACK?', 'ok');
        await c.box(from, 'Do you wish the computer', 'ok');
        await c.row(3, 'ROOM 1 HOSTING: Jane Caller vs. COMPUTER [P1]');  // the room the dropped caller left
        const now = Object.fromEntries(game.eventFiles().filter((f) => f !== '3.EVT').map((f) => [f, fs.statSync(game.file(f)).size]));
        assert.deepEqual(now, left, 'no event for anybody gone');
        await c.leave();
      });
    } finally {
      sysop.close();
    }
  });

  it('gives the room of a creator killed at either question to the next caller on another node', async () => {
    // At the colour question a caller already in the lobby creates next (the creator's scan frees
    // the room); at the computer question a caller arrives (the room list frees it).
    for (const question of ['Do you wish to play BLACK?', 'Do you wish the computer'] as const) {
      const game = new GameDir({ nodes: 2 });
      const waiting = question === 'Do you wish to play BLACK?' ? new Caller(game, { node: 2 }) : undefined;
      try {
        await waiting?.inLobby();
        const creator = new Caller(game, { node: 1 });
        await creator.inLobby();
        const from = creator.mark();
        creator.key('n');
        if (question !== 'Do you wish to play BLACK?') await creator.box(from, 'Do you wish to play BLACK?', 'ok');
        await creator.until(() => creator.commands.slice(from).includes(BOX_LINE1 + question), question);
        assert.equal(game.roomInUse(0), 1, 'claimed');
        creator.session.child!.kill('SIGKILL');
        await creator.exited;
        assert.equal(game.roomInUse(0), 1, 'left in set-up by the dead node');

        const next = waiting ?? new Caller(game, { node: 2 });
        await next.inLobby();
        if (!waiting) await next.row(3, 'ROOM 1 AVAILABLE FOR A NEW GAME');
        const at = next.mark();
        next.key('n');
        await next.box(at, 'Do you wish to play BLACK?', 'ok');
        await next.box(at, 'Do you wish the computer', 'ok');
        await next.row(3, 'ROOM 1 HOSTING: Caller 2 vs. COMPUTER [P1]');
        assert.equal(game.rooms(), 1, `${question}: no room lost, none added`);
        await next.leave();
      } finally {
        waiting?.session.child?.kill('SIGKILL');
      }
      assert.equal(game.errorLog(), '');
    }
  });

  it('opens the sysop chat with ALT-C: both keyboards on both sides, ESC from either ends it', async () => {
    const game = new GameDir();
    const sysop = new SysopKeyboard(game.dir);
    const screen = game.file('SCREEN1.TXT');
    // The local screen image the chat draws again afterwards: blank but for its title.
    const image = Buffer.alloc(4000);
    for (let k = 0; k < 2000; k++) image.writeUInt16LE(0x0720, 2 * k);
    Buffer.from('FLIPO LOCAL SCREEN', 'latin1').forEach((ch, k) => (image[2 * k] = ch));
    game.write('FLIPO.RAW', image);
    try {
      await withCaller(game, { keys: sysop.path, screen }, async (c) => {
        await c.inLobby();
        for (const ender of ['sysop', 'caller']) {
          const from = c.mark();
          sysop.type('\x00\x2e');
          await c.until(() => c.commands.slice(from).some((x) => x.includes('SYSOP to USER CHAT')), 'the chat window');
          await c.until(() => c.windowText().includes('PRESS <ESC> to exit'), 'the greeting');
          sysop.type('from the sysop');
          await c.until(() => c.windowText().includes('from the sysop'), "the sysop's keys at the caller");
          c.key('and the caller');
          await c.until(() => localScreen(screen).includes('from the sysopand the caller'), "the caller's keys on the local screen");
          await c.until(() => c.windowText().includes('from the sysopand the caller'), "the caller's keys echoed to him");
          if (ender === 'sysop') sysop.type('\x1b');
          else c.key(27);
          await c.until(() => c.commands.slice(from).includes('1CLOSE'), 'the chat closed');
          await c.until(() => !localScreen(screen).includes('from the sysop') && localScreen(screen).startsWith('FLIPO LOCAL SCREEN'), 'the local screen drawn again');
          assert.match(localScreen(screen).split('\n')[1], /Jane Caller/);
          await c.until(() => localScreen(screen).includes('SYSOP: [ALT-C] Chat'), 'the sysop keys line back');
        }
        await c.leave();
      });
    } finally {
      sysop.close();
    }
  });

  it('survives bad input: random bytes into the lobby and the high scores, upper case, long and unended lines', async () => {
    const game = new GameDir({ players: [{ name: 'ALICE', wins: 3 }], rooms: [{ black: 0, white: VACANT, waiting: 1 }], help: 'A\r\nB\r\n' });
    // Random "n" and "v" make games and watch them, each a new entry: no limit to run out of.
    await withCaller(game, { dailyLimit: 30000 }, async (c) => {
      await c.inLobby();
      let seed = 12345;
      const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
      const started = Date.now();
      let sent = 0;
      while (Date.now() - started < 10_000) {
        // "q" would end the visit, and "p" and "v" open the game screens, which have bad-input
        // tests of their own; everything else goes, 211 and 255 included.
        const burst = Array.from({ length: 64 }, random).filter((b) => b !== 0x71 && b !== 0x70 && b !== 0x76);
        // Now and then into the high scores, to be thrown bytes there as well.
        if (sent % 8 === 0) burst.unshift(0x1b, 0x0d, 0xff, 0x6c);
        c.key(0);
        for (const b of burst) c.key(b);
        sent++;
        await new Promise((r) => setTimeout(r, 50));
        assert.equal(c.session.child!.exitCode, null, 'the door keeps running');
      }
      // Upper case does nothing; a line of 1000 bytes keeps its first 255; a line without its end
      // is taken when its time is up.
      // Out of whatever box, window or line the bytes left open.
      for (let k = 0; k < 5; k++) {
        for (const b of [0x1b, 0x0d, 0xff]) c.key(b);
        await new Promise((r) => setTimeout(r, 300));
      }
      for (const k of 'NJVPLZXA') c.key(k);
      c.key(211);
      c.key('y'.repeat(1000));
      c.key(255);
      await c.until(() => c.windowText().includes('Jane Caller: yyyy'), 'the long line');
      c.key(211);
      c.key('no end');
      await c.until(() => c.windowText().includes('Jane Caller: no end'), 'the unended line, at its time');
      assert.equal(c.session.child!.exitCode, null);
      await c.leave();
    });
    game.players();
    game.rooms();
    assert.equal(game.errorLog(), '');
  });
  it('writes a score bulletin at the end that a real ANSI terminal shows as it should', { skip: !hasTmux() && 'no tmux' }, async () => {
    // An ESC in a name would reach every caller of the BBS as a command: here one that clears
    // the screen and turns everything after it red.
    const game = new GameDir({ players: [{ name: 'BOB', wins: 2 }, { name: 'EVIL\x1b[2J\x1b[31mNAME', wins: 7 }] });
    fs.writeFileSync(game.file('SCORE.DAT'), Buffer.from('\x1b[1;33m  \xc9\xcd\xcd SCORES \xcd\xcd\xbb\x1b[0m\r\n\x1aignored', 'latin1'));
    await withCaller(game, {}, async (c) => {
      await c.inLobby();
      await c.leave();
    });
    const shown = renderAnsi(game.file('VNSCORE.ANS'));
    const lines = shown.plain.split('\n');
    assert.equal(lines[0], '  \u2554\u2550\u2550 SCORES \u2550\u2550\u2557', 'the header, up to its Ctrl-Z');
    const line = (n: number, name: string, wins: number) => `000${n})PLAYER: ${name.padEnd(25)} GAMES WON: ${wins}`;
    assert.equal(lines[2], line(1, 'EVIL[2J[31mNAME', 7));
    assert.equal(lines[4], line(2, 'BOB', 2));
    assert.equal(lines[6], line(3, 'Jane Caller', 0));
    // The players in bright green on black, and nothing of a name turned them red.
    const coloured = shown.escaped.split('\n');
    assert.match(coloured[2], /\x1b\[32m\x1b\[40m0001\)PLAYER: EVIL/);
    assert.ok(!shown.escaped.includes('\x1b[31m'), shown.escaped);
  });
  it('is reached by the real door through its bring-up, and left for the BBS', { skip: (!fs.existsSync(FLIPO) || !fs.existsSync(GAME_FILES)) && 'no built door or game directory' }, async () => {
    const game = new GameDir({ gameFiles: true });
    await withCaller(game, { program: FLIPO }, async (c) => {
      // An empty store: every resource arrives first, then the title waits for a key.
      await c.until(() => c.commands.includes('*MAIN.FX1'), 'the title', 60_000);
      c.key(13);
      await c.inLobby();
      assert.equal(c.online(), 1);
      const from = c.mark();
      c.key('?');
      await c.until(() => c.commands.slice(from).includes('1OPEN,10,1,80,1,30,13,15,N,N,Y,Y,Y,,,Flori.FNT') && c.windowText().trim() !== '', 'the help');
      c.key('q');
      await c.until(() => c.commands.slice(from).includes('fo8x8.FNT'), 'back from the help');
      await c.leave();
    });
    assert.equal(game.errorLog(), '');
    assert.equal(game.players()[0].online, 0);
    const header = fs.readFileSync(game.file('SCORE.DAT'));
    const end = header.indexOf(0x1a);
    assert.ok(fs.readFileSync(game.file('VNSCORE.ANS')).subarray(0, end < 0 ? header.length : end).equals(end < 0 ? header : header.subarray(0, end)), 'the bulletin starts with the header');
  });
});
