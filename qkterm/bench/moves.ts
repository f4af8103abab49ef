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
//   scripts/shared-fs-cluster node qkterm/dist/bench/moves.js [MOVES]
//
// Under scripts/shared-fs-cluster (FLIPO_SHARED_MOUNT_A and _B set) it plays MOVES on one machine's
// folder first and then MOVES more with the game directory on the two GlusterFS mounts, as on two
// machines: the first seat's door reaches it through mount A, the second seat's and the
// onlooker's through mount B. A write through one mount sends no change notice to the other, so
// there a move is seen at the timed poll: its bound (the poll's period and a margin for the look
// itself) is printed beside the figures, and whether it held. The onlooker's figures are split by
// the mover's mount: the second seat's moves are written through the onlooker's own mount.
//
// FLIPO_GAME_DOOR names the door entered straight onto a board (build/tests/screens/game/
// flipo_game_screen), FLIPO_SETUP_TOOL the setup tool.

import { execFileSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { Session } from '../src/host/index.js';
import { Cell, doorSys, encodePlayer, encodeRoom, legalMoves, play, ROOT, SETUP_TOOL, startRoom, tempDir, TURN_TEXT } from '../test/helpers.js';

const GAME_DOOR = process.env.FLIPO_GAME_DOOR ?? path.join(ROOT, 'build/tests/screens/game/flipo_game_screen');
const SHARED_A = process.env.FLIPO_SHARED_MOUNT_A;
const SHARED_B = process.env.FLIPO_SHARED_MOUNT_B;
// The timed polls' longest periods and what a look may add to them. A timer of a whole number of
// seconds runs in clock ticks (18.2 a second) and runs out on the tick after its last, so the
// one-second poll comes 18 to 19 ticks after the last (at most 1,044 ms) and the five-second one
// 91 to 92 (5,053 ms); the margin is for the mover's write and the look itself (taking the event,
// reading the room and the redraw, some 20 ms on two mounts of one machine).
const TICK_MS = (1000 * 92) / 1675;
const pollMs = (seconds: number) => (Math.floor((seconds * 1675) / 92) + 1) * TICK_MS;
const SEAT_POLL_MS = pollMs(1);
const WATCH_POLL_MS = pollMs(5);
const POLL_MARGIN_MS = 100;
const BOARD_START = '2CUTBP2WP,254,614,17,378,254,378';
const BOARD_END = '2CUTWP2VP,254,614,17,378,254,378';

/** One game directory as each node reaches it: `views[k]` is node k+1's path to it. */
interface GameDir {
  views: string[];
  screens: string;
  remove(): void;
}

/** `mounts`: the two mounts of one shared folder to make it in, or none for this machine's disk. */
function gameDir(names: string[], mounts?: [string, string]): GameDir {
  const dir = mounts ? fs.mkdtempSync(path.join(mounts[0], 'bench-moves-')) : tempDir('bench-moves');
  const other = mounts ? path.join(mounts[1], path.basename(dir)) : dir;
  const env = { ...process.env, FLIPO_DRIVES: `C=${dir}` };
  names.forEach((_, k) => fs.mkdirSync(path.join(dir, `NODE${k + 1}`)));
  execFileSync(SETUP_TOOL, ['init', String(names.length)], { cwd: dir, env });
  execFileSync(SETUP_TOOL, ['set', 'all', '--drop', 'C:\\NODE%N'], { cwd: dir, env });
  fs.writeFileSync(path.join(dir, 'SCORE.DAT'), 'SCORES\r\n');
  names.forEach((name, k) => fs.writeFileSync(path.join(dir, `NODE${k + 1}`, 'DOOR.SYS'), doorSys(name, 7200), 'latin1'));
  const players = names.map((name, index) => encodePlayer({ name, wins: 0, playing: 0, index, online: 0 }));
  fs.writeFileSync(path.join(dir, 'PLAYERS.DAT'), Buffer.concat(players));
  // Seats: node 1's caller (record 0) black, node 2's (record 1) white.
  fs.writeFileSync(path.join(dir, 'GAMES.DAT'), encodeRoom(startRoom(0, 0, 1)));
  // Screens of the sysop's console on this machine's disk, not in the folder: a rewrite each
  // second is no write to the game's files.
  const screens = tempDir('bench-moves-screens');
  return {
    views: [dir, other, other],
    screens,
    remove() {
      fs.rmSync(dir, { recursive: true, force: true });
      fs.rmSync(screens, { recursive: true, force: true });
    },
  };
}

class Seat {
  readonly session: Session;
  readonly commands: string[] = [];
  readonly times: number[] = [];
  /** Each board redraw: how many discs it drew, and when it ended. */
  readonly boards: { discs: number; at: number }[] = [];
  private drawing = -1;

  constructor(game: GameDir, node: number, screen: 'game' | 'watch' = 'game') {
    const dir = game.views[node - 1];
    this.session = Session.startDoor('setsid', [GAME_DOOR, String(node)], {
      cwd: dir,
      store: tempDir('bench-moves-store'),
      stdio: 'ignore',
      env: { FLIPO_DRIVES: `C=${dir}`, FLIPO_SCREEN: path.join(game.screens, `SCREEN${node}.TXT`), FLIPO_KEYS: '', FLIPO_TEST_ROOM: '0', FLIPO_TEST_SCREEN: screen },
    });
    this.session.terminal.on((e) => {
      if (e.kind !== 'command') return;
      const now = performance.now();
      this.commands.push(e.text);
      this.times.push(now);
      // A board redraw is its opening cut, a square for each disc, and its closing cut.
      if (e.text === BOARD_START) this.drawing = 0;
      else if (this.drawing >= 0 && e.text.startsWith('2sD,')) this.drawing++;
      else if (this.drawing >= 0 && e.text === BOARD_END) {
        this.boards.push({ discs: this.drawing, at: now });
        this.drawing = -1;
      }
    });
  }
  /** When this screen first drew a board of at least `discs` discs; waits for it. */
  async drewDiscs(discs: number, what: string): Promise<number> {
    let at = 0;
    await this.session.waitFor(() => (at = this.boards.find((b) => b.discs >= discs)?.at ?? 0) > 0, 30_000, what);
    return at;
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

/** What one run measured, in ms: at the other seat, and at the onlooker by the mover's seat. */
interface Figures {
  games: number;
  seat: number[];
  watched: number[][];
}

async function measure(wanted: number, mounts?: [string, string]): Promise<Figures> {
  const names = ['Ann Black', 'Bob White', 'Carl Watcher'];
  const figures: Figures = { games: 0, seat: [], watched: [[], []] };
  let seed = 12345;
  const random = (n: number) => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return (seed >>> 16) % n;
  };
  while (figures.seat.length < wanted) {
    const game = gameDir(names, mounts);
    const seats = [new Seat(game, 1), new Seat(game, 2)];
    const onlooker = new Seat(game, 3, 'watch');
    figures.games++;
    try {
      await Promise.all([...seats, onlooker].map((s) => s.turnOf(names[0], 0)));
      let board = startRoom(0, 0, 1).board;
      let side = 0;
      // The moves of this game as the onlooker is to see them: no disc ever leaves the board, so
      // the move that leaves `discs` on it is seen once a redraw there has drawn as many.
      const made: { discs: number; sentAt: number; side: number }[] = [];
      while (figures.seat.length < wanted) {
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
        const square = `2sD,${254 + (i - 1) * 46},${60 + (j - 1) * 46},${colour === 1 ? 'BCHIP' : 'WCHIP'}`;
        // The caller thinks a while (up to a second) before his move, as callers do: a move made
        // the instant the board arrives would always fall at the same point of the other seat's
        // once-a-second look.
        await new Promise((r) => setTimeout(r, random(1000)));
        const sentAt = performance.now();
        mover.session.terminal.pickSquare(i, j);
        const drawn = await other.command((c) => c === square, from, `the square ${i},${j} at the other seat`);
        figures.seat.push(other.times[drawn] - sentAt);
        made.push({ discs: board.filter((c) => c !== 0).length, sentAt, side });
        side = 1 - side;
        await other.turnOf(names[side], from);
        await mover.turnOf(names[side], 0);
        // The game goes on without waiting for the onlooker, as it would: waiting would tie his
        // timed looks to the seats' moves.
      }
      for (const move of made) {
        const at = await onlooker.drewDiscs(move.discs, `the board of ${move.discs} discs at the onlooker`);
        figures.watched[move.side].push(at - move.sentAt);
      }
    } finally {
      for (const s of [...seats, onlooker]) s.session.child?.kill('SIGKILL');
      game.remove();
    }
  }
  figures.seat.sort((a, b) => a - b);
  for (const w of figures.watched) w.sort((a, b) => a - b);
  return figures;
}

const ms = (v: number) => `${v.toFixed(1)} ms`;

function spread(sorted: number[]): string {
  return `median ${ms(percentile(sorted, 50))}, p99 ${ms(percentile(sorted, 99))}, max ${ms(sorted[sorted.length - 1])}`;
}

/** The line of a bound the timed poll must keep: its p99 within the period and the margin. */
function bound(sorted: number[], period: number): string {
  const limit = period + POLL_MARGIN_MS;
  const held = percentile(sorted, 99) <= limit ? 'holds' : 'DOES NOT HOLD';
  return `(the poll's bound: p99 <= ${ms(limit)}, its longest period ${ms(period)} and ${POLL_MARGIN_MS} ms for the write and the look: ${held})`;
}

async function main(): Promise<void> {
  for (const file of [GAME_DOOR, SETUP_TOOL]) if (!fs.existsSync(file)) throw new Error(`no ${file} (build the door first)`);
  const wanted = Number(process.argv[2] ?? 200);
  const notices = process.env.FLIPO_WATCH === '0' ? 'change notices off (FLIPO_WATCH=0)' : 'change notices on';
  const local = await measure(wanted);
  const onlooker = [...local.watched[0], ...local.watched[1]].sort((a, b) => a - b);
  console.log(`one machine: ${local.seat.length} moves in ${local.games} games, ${notices}: from the mover's square to its redraw elsewhere`);
  console.log(`  other seat: ${spread(local.seat)} (goal: median <= 30 ms, p99 <= 100 ms)`);
  console.log(`  onlooker:   ${spread(onlooker)} (goal: p99 <= 150 ms)`);
  if (!SHARED_A || !SHARED_B) return;
  const cross = await measure(wanted, [SHARED_A, SHARED_B]);
  console.log(`two GlusterFS mounts (seat 1 on mount A, seat 2 and the onlooker on mount B): ${cross.seat.length} moves in ${cross.games} games, ${notices}`);
  console.log(`  other seat:             ${spread(cross.seat)} ${bound(cross.seat, SEAT_POLL_MS)}`);
  console.log(`  onlooker, seat 1 moves: ${spread(cross.watched[0])} ${bound(cross.watched[0], WATCH_POLL_MS)}`);
  console.log(`  onlooker, seat 2 moves: ${spread(cross.watched[1])} (written through the onlooker's own mount; goal p99 <= 150 ms)`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
