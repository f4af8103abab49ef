// Prints how soon a move reaches the other seat: two doors on one game directory, each with this
// terminal as its caller, seated at one room, playing whole games against each other (new games
// until the count is reached). For each move: from the mover's square on the line to the moment
// the other caller's terminal receives that square in its board redraw, and the same at an
// onlooker's watch screen on a third node; median, 99th percentile and the worst. The doors run in
// real time: the screens look for the other seat's move once a second (the onlooker every five),
// and sooner when this machine's change notices tell them the files were written. Not part of the
// tests.
//
// FLIPO_WATCH=0 in the environment turns the notices off, for the figures of the timed poll alone.
//
//   node dist/bench/moves.js [MOVES]
//
// FLIPO_GAME_DOOR names the door entered straight onto a board (build/tests/screens/game/
// flipo_game_screen), FLIPO_SETUP_TOOL the setup tool.

import { execFileSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { Session } from '../src/host/index.js';
import { Cell, doorSys, encodePlayer, encodeRoom, legalMoves, play, ROOT, SETUP_TOOL, startRoom, tempDir, TURN_TEXT } from '../test/helpers.js';

const GAME_DOOR = process.env.FLIPO_GAME_DOOR ?? path.join(ROOT, 'build/tests/screens/game/flipo_game_screen');

function gameDir(names: string[]): string {
  const dir = tempDir('bench-moves');
  const env = { ...process.env, FLIPO_DRIVES: `C=${dir}` };
  names.forEach((_, k) => fs.mkdirSync(path.join(dir, `NODE${k + 1}`)));
  execFileSync(SETUP_TOOL, ['init', String(names.length)], { cwd: dir, env });
  execFileSync(SETUP_TOOL, ['set', 'all', '--drop', 'C:\\NODE%N'], { cwd: dir, env });
  fs.writeFileSync(path.join(dir, 'SCORE.DAT'), 'SCORES\r\n');
  names.forEach((name, k) => fs.writeFileSync(path.join(dir, `NODE${k + 1}`, 'DOOR.SYS'), doorSys(name, 7200), 'latin1'));
  // Screens of the sysop's console beside the folder, not in it: a rewrite each second is no
  // write to the game's files.
  const players = names.map((name, index) => encodePlayer({ name, wins: 0, playing: 0, index, online: 0 }));
  fs.writeFileSync(path.join(dir, 'PLAYERS.DAT'), Buffer.concat(players));
  // Seats: node 1's caller (record 0) black, node 2's (record 1) white.
  fs.writeFileSync(path.join(dir, 'GAMES.DAT'), encodeRoom(startRoom(0, 0, 1)));
  return dir;
}

class Seat {
  readonly session: Session;
  readonly commands: string[] = [];
  readonly times: number[] = [];

  constructor(dir: string, node: number, screen: 'game' | 'watch' = 'game') {
    this.session = Session.startDoor('setsid', [GAME_DOOR, String(node)], {
      cwd: dir,
      store: tempDir('bench-moves-store'),
      stdio: 'ignore',
      env: { FLIPO_DRIVES: `C=${dir}`, FLIPO_SCREEN: path.join(`${dir}-screens`, `SCREEN${node}.TXT`), FLIPO_KEYS: '', FLIPO_TEST_ROOM: '0', FLIPO_TEST_SCREEN: screen },
    });
    this.session.terminal.on((e) => {
      if (e.kind !== 'command') return;
      this.commands.push(e.text);
      this.times.push(performance.now());
    });
  }
  /** Waits for a command at or after index `from` and answers its index. */
  async command(match: (text: string) => boolean, from: number, what: string): Promise<number> {
    let found = -1;
    await this.session.waitFor(() => {
      for (let k = from; k < this.commands.length; k++) if (match(this.commands[k])) return (found = k) >= 0;
      return false;
    }, 30_000, what);
    return found;
  }
  turnOf(name: string, from: number): Promise<number> {
    return this.command((c) => c === TURN_TEXT + name.padEnd(17), from, `${name} to move`);
  }
}

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

async function main(): Promise<void> {
  for (const file of [GAME_DOOR, SETUP_TOOL]) if (!fs.existsSync(file)) throw new Error(`no ${file} (build the door first)`);
  const wanted = Number(process.argv[2] ?? 200);
  const names = ['Ann Black', 'Bob White', 'Carl Watcher'];
  const delays: number[] = [];
  const watched: number[] = [];
  let games = 0;
  let seed = 12345;
  const random = (n: number) => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return (seed >>> 16) % n;
  };
  while (delays.length < wanted) {
    const dir = gameDir(names);
    fs.mkdirSync(`${dir}-screens`, { recursive: true });
    const seats = [new Seat(dir, 1), new Seat(dir, 2)];
    const onlooker = new Seat(dir, 3, 'watch');
    games++;
    try {
      await Promise.all([...seats, onlooker].map((s) => s.turnOf(names[0], 0)));
      let board = startRoom(0, 0, 1).board;
      let side = 0;
      while (delays.length < wanted) {
        const colour = (side + 1) as Cell;
        const moves = legalMoves(board, colour);
        // A side without a move ends this game here: the next game starts afresh.
        if (moves.length === 0) break;
        const [i, j] = moves[random(moves.length)];
        const next = play(board, i, j, colour);
        // The game's last move ends in the result box rather than a board: the next game starts.
        if (legalMoves(next, 1).length === 0 && legalMoves(next, 2).length === 0) break;
        board = next;
        const mover = seats[side];
        const other = seats[1 - side];
        const from = other.commands.length;
        const watchFrom = onlooker.commands.length;
        const square = `2sD,${254 + (i - 1) * 46},${60 + (j - 1) * 46},${colour === 1 ? 'BCHIP' : 'WCHIP'}`;
        // The caller thinks a while (up to a second) before his move, as callers do: a move made
        // the instant the board arrives would always fall at the same point of the other seat's
        // once-a-second look.
        await new Promise((r) => setTimeout(r, random(1000)));
        const sentAt = performance.now();
        mover.session.terminal.pickSquare(i, j);
        const drawn = await other.command((c) => c === square, from, `the square ${i},${j} at the other seat`);
        delays.push(other.times[drawn] - sentAt);
        const seen = await onlooker.command((c) => c === square, watchFrom, `the square ${i},${j} at the onlooker`);
        watched.push(onlooker.times[seen] - sentAt);
        side = 1 - side;
        await other.turnOf(names[side], from);
        await mover.turnOf(names[side], 0);
        await onlooker.turnOf(names[side], watchFrom);
      }
    } finally {
      for (const s of [...seats, onlooker]) s.session.child?.kill('SIGKILL');
      fs.rmSync(dir, { recursive: true, force: true });
      fs.rmSync(`${dir}-screens`, { recursive: true, force: true });
    }
  }
  delays.sort((a, b) => a - b);
  watched.sort((a, b) => a - b);
  const ms = (v: number) => `${v.toFixed(1)} ms`;
  const notices = process.env.FLIPO_WATCH === '0' ? 'change notices off (FLIPO_WATCH=0)' : 'change notices on';
  console.log(`${delays.length} moves in ${games} games, ${notices}: from the mover's square to its redraw elsewhere`);
  console.log(`other seat: median ${ms(percentile(delays, 50))} (goal <= 30 ms), p99 ${ms(percentile(delays, 99))} (goal <= 100 ms), min ${ms(delays[0])}, max ${ms(delays[delays.length - 1])}`);
  console.log(`onlooker:   median ${ms(percentile(watched, 50))}, p99 ${ms(percentile(watched, 99))} (goal <= 150 ms), max ${ms(watched[watched.length - 1])}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
