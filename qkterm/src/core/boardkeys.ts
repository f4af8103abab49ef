// Playing by keyboard: a cursor over the board's squares that the arrows move and Enter or Space
// picks (the same bytes a click on the square sends), and Tab moving between the board and the
// push buttons on screen. The door's own key mappings come first: an arrow it has mapped is its.

import { BOARD, SQUARES } from './scene.js';
import { Terminal } from './terminal.js';

export type BoardKey = 'ArrowUp' | 'ArrowDown' | 'ArrowLeft' | 'ArrowRight' | 'Enter' | 'Space' | 'Tab' | 'BackTab';

const STEPS: Partial<Record<BoardKey, [number, number, number]>> = {
  // column step, row step, the key's scan code
  ArrowUp: [0, -1, 72],
  ArrowDown: [0, 1, 80],
  ArrowLeft: [-1, 0, 75],
  ArrowRight: [1, 0, 77],
};

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export class BoardKeys {
  column = 4;
  row = 3;
  /** the board, or the id of the push button Tab has moved to */
  focus: 'board' | number = 'board';

  constructor(private readonly terminal: Terminal) {}

  /** A board the caller can click is on screen. */
  get onBoard(): boolean {
    return this.terminal.scene.graphics && this.terminal.renderer.boardShown;
  }

  /** The push button with the focus, if it is still there. */
  private focusedButton(): number | null {
    if (this.focus === 'board') return null;
    const id = this.focus;
    return this.terminal.scene.activeButtons().some((b) => b.id === id) ? id : null;
  }

  /** Takes a key for the board or the buttons: true when taken, and nothing else is sent for it. */
  press(key: BoardKey): boolean {
    const t = this.terminal;
    const step = STEPS[key];
    if (step) {
      if (t.scene.keyMaps.has(step[2]) || !this.onBoard) return false;
      this.column = Math.min(BOARD.size, Math.max(1, this.column + step[0]));
      this.row = Math.min(BOARD.size, Math.max(1, this.row + step[1]));
      this.focus = 'board';
      return true;
    }
    if (key === 'Tab' || key === 'BackTab') {
      const targets: ('board' | number)[] = [...(this.onBoard ? ['board' as const] : []), ...t.scene.activeButtons().map((b) => b.id)];
      if (targets.length === 0) return false;
      const at = targets.indexOf(this.focusedButton() ?? 'board');
      const next = at < 0 ? 0 : (at + (key === 'Tab' ? 1 : targets.length - 1)) % targets.length;
      this.focus = targets[next];
      return true;
    }
    // Enter or Space.
    const button = this.focusedButton();
    if (button !== null) {
      t.click(button);
      this.focus = 'board';
      return true;
    }
    this.focus = 'board';
    // A box open over the board takes Enter as its own key.
    if (!this.onBoard || t.scene.activeButtons().length > 0) return false;
    t.pickSquare(this.column, this.row);
    return true;
  }

  /** Where the cursor is drawn: the square's box, or the focused button's; null for none. */
  cursor(): Box | null {
    const button = this.focusedButton();
    if (button !== null) {
      const b = this.terminal.scene.activeButtons().find((x) => x.id === button)!;
      const r = this.terminal.scene.buttonRect(b);
      if (r) return { x: r.x1, y: r.y1, width: r.x2 - r.x1 + 1, height: r.y2 - r.y1 + 1 };
    }
    if (!this.onBoard) return null;
    return squareBox(this.column, this.row);
  }
}

/** The box of square (column, row) as the board picture draws it. */
export function squareBox(column: number, row: number): Box {
  return { x: SQUARES.x + BOARD.step * (column - 1), y: SQUARES.y + BOARD.step * (row - 1), width: BOARD.step, height: BOARD.step };
}
