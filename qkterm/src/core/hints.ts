// The move hints: on the caller's turn, the squares where he may move, and the other side's last
// move. Both come from what the terminal has drawn: the discs on the board, the two seats' names
// and the name of the side to move. The caller's seat is his only when exactly one seat shows his
// name; when it cannot be told for certain, nothing is marked rather than something wrong.

import { Cell, Scene } from './scene.js';

export interface Square {
  column: number;
  row: number;
}

/** Where the game screen writes the side to move and the two seats' names. */
export const SEAT_TEXTS = { toMove: { x: 44, y: 239 }, black: { x: 44, y: 273 }, white: { x: 44, y: 308 } } as const;

const DIRECTIONS = [[1, 0], [-1, 0], [0, 1], [0, -1], [1, 1], [1, -1], [-1, 1], [-1, -1]] as const;

/** The squares where `me` may move on `board` (board[row - 1][column - 1]). */
export function legalSquares(board: Cell[][], me: 'B' | 'W'): Square[] {
  const them = me === 'B' ? 'W' : 'B';
  const out: Square[] = [];
  const at = (x: number, y: number) => (x >= 0 && x < 8 && y >= 0 && y < 8 ? board[y][x] : null);
  for (let j = 0; j < 8; j++)
    for (let i = 0; i < 8; i++) {
      if (board[j][i] !== '.') continue;
      const flips = DIRECTIONS.some(([di, dj]) => {
        let k = 1;
        while (at(i + di * k, j + dj * k) === them) k++;
        return k > 1 && at(i + di * k, j + dj * k) === me;
      });
      if (flips) out.push({ column: i + 1, row: j + 1 });
    }
  return out;
}

function textAt(scene: Scene, where: { x: number; y: number }): string | null {
  const found = scene.visibleTexts().filter((t) => t.x === where.x && t.y === where.y).pop();
  return found ? found.text.trim().toUpperCase() : null;
}

/** The caller's seat on the board shown, or null when it is not certain. */
export function callerSeat(scene: Scene, caller: string): 'B' | 'W' | null {
  const name = caller.trim().toUpperCase();
  if (!name) return null;
  const black = textAt(scene, SEAT_TEXTS.black);
  const white = textAt(scene, SEAT_TEXTS.white);
  if (black === null || white === null || black === white) return null;
  return black === name ? 'B' : white === name ? 'W' : null;
}

export interface Marks {
  seat: 'B' | 'W' | null;
  /** the squares the caller may move to, on his turn */
  moves: Square[];
  /** the other side's last move, while it is the newest */
  lastMove: Square | null;
  /** the board says it is the caller's turn */
  myTurn: boolean;
}

const NONE: Marks = { seat: null, moves: [], lastMove: null, myTurn: false };

/** Follows the board as it is drawn; a board is taken once it has held still for a few looks. */
export class MoveHints {
  enabled = true;
  caller = '';
  private seen = '';
  private stillFor = 0;
  private board: Cell[][] | null = null;
  private lastMove: Square | null = null;

  /** The marks for the board the scene shows now (call once a frame). */
  update(scene: Scene, boardShown: boolean): Marks {
    if (!scene.graphics || !boardShown) {
      this.board = null;
      this.lastMove = null;
      this.seen = '';
      return NONE;
    }
    const board = scene.board();
    const key = board.flat().join('');
    if (key !== this.seen) {
      this.seen = key;
      this.stillFor = 0;
    } else this.stillFor++;
    const seat = callerSeat(scene, this.caller);
    if (this.stillFor === 2) this.settled(board, seat);
    const myTurn = seat !== null && textAt(scene, SEAT_TEXTS.toMove) === this.caller.trim().toUpperCase();
    if (!this.enabled || seat === null || this.stillFor < 2) return { ...NONE, seat, myTurn };
    // Not while a box is open over the board: the box has the caller's attention.
    const moves = myTurn && scene.activeButtons().length === 0 ? legalSquares(board, seat) : [];
    return { seat, moves, lastMove: this.lastMove, myTurn };
  }

  private settled(board: Cell[][], seat: 'B' | 'W' | null): void {
    const before = this.board;
    this.board = board;
    if (!before || seat === null) return;
    const them = seat === 'B' ? 'W' : 'B';
    const placed: { square: Square; cell: Cell }[] = [];
    for (let j = 0; j < 8; j++)
      for (let i = 0; i < 8; i++) if (before[j][i] === '.' && board[j][i] !== '.') placed.push({ square: { column: i + 1, row: j + 1 }, cell: board[j][i] });
    if (placed.length === 1) this.lastMove = placed[0].cell === them ? placed[0].square : null;
    else if (placed.length > 1) this.lastMove = null; // more than one move between two looks: not told which
  }
}
