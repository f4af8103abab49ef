// What the door puts on the line for its screens, built the way the door
// builds it: the same command texts in the same order. Tests feed these
// streams to the terminal; the benchmark replays them.

const GS = 0x1d;

export class DoorStream {
  private parts: Buffer[] = [];

  send(...texts: string[]): this {
    for (const t of texts) this.parts.push(Buffer.from([GS, 0x7b]), Buffer.from(t, 'latin1'), Buffer.from([0x7d]));
    return this;
  }

  raw(text: string): this {
    this.parts.push(Buffer.from(text, 'latin1'));
    return this;
  }

  colour(fg: number, bg: number): this {
    const fgCodes = [';30', ';34', ';32', ';36', ';31', ';35', ';33', ';37'];
    const bgCodes = [';40', ';44', ';42', ';46', ';41', ';45', ';43', ';47'];
    const f = fg >= 0 && fg <= 15 ? (fg > 7 ? ';1' : '') + fgCodes[fg & 7] : '';
    const b = bg >= 0 && bg <= 7 ? bgCodes[bg] : '';
    return this.raw(`\x1b[0m\x1b[${f}${b}m`);
  }

  drawText(x: number, y: number, colour: number, size: number, text: string): this {
    return this.send('PB2,22050', `2XT,${x},${y},${colour},${size},${text}`);
  }

  listLine(line: number, colour: number, text: string): this {
    return this.send('PB2,22050', `2XT,256,${27 + 10 * (line - 1)},${colour},8,${text}`);
  }

  listButton(line: number, id: number, colour: number, key: string, text: string): this {
    const y = 27 + 10 * (line - 1);
    const w = 256 + 8 * text.length;
    return this.send('PB2,22050', `2XT,256,${y},${colour},8,${text}`, `3MREGN,${id + 20},256,${w},${y - 8},${y},1,${key},`, `3MFLD,${id + 21},256,${w},${y - 8},${y},2,0,,`);
  }

  startGame(): this {
    return this.send('dGETMUSIC', 'dGETTHEME', 'dSOUNDON', 'QKGMODE', 'QKGMODE', '2RESET', '2aDEFPAL', '2fFLIPOv1.RE', 'tFLIPOv1.THE', 'mFLIPOv1.S3M', '*MAIN.FX1');
  }

  lobbyEntry(): this {
    return this.send('QKGMODE', 'QKGMODE', '2fFLIPOv1.RE', 'tFLIPOv1.THE', 'mFLIPOv1.S3M', '*MAIN1.FX1', 'fo8x8.fnt', '1SCALE,8,8', '1OPEN,1,2,75,52,59,13,15,N,N,Y,Y,Y,,,o8x8.FNT');
  }

  roomList(rows: string[], highlight = 0): this {
    const sep = '\xc4'.repeat(44);
    this.send('~PAUSEBAK').drawText(106, 167, 15, 4, '     1').send('2CUTBP2VP,254,614,17,378,254,378');
    this.listLine(1, 15, 'FLIPTON GAMES CURRENTLY BEING PLAYED').listLine(2, 15, sep);
    rows.forEach((text, k) => this.listButton(k + 3, k + 3, k === highlight ? 9 : 15, k === 9 ? '0' : String(k + 1), text));
    this.listLine(13, 15, sep)
      .listButton(14, 15, 15, 'a', 'UP ARROW TO MOVE HILITE UP')
      .listButton(15, 16, 15, 'b', 'DN ARROW TO MOVE HILITE DOWN')
      .listButton(16, 17, 15, 'z', '[Z] PAGE DOWN')
      .listButton(17, 18, 15, 'x', '[X] PAGE UP')
      .listLine(18, 15, '[P#] - Indicates Whos Turn It is To Play')
      .listLine(19, 15, 'Purple Color -  Game in Real Time Play.');
    return this.send('~UNPAUSEBAK');
  }

  openMessageBox(title: string, ...lines: string[]): this {
    this.send('~PAUSEBAK', '2CPYBP2WP', 'tFLIPOv1.THE', '2bWINDOW.PCX', '2SB,137,176,231,249,OKU', '2SB,50,89,231,249,OKD', '2SB,137,176,266,284,CANU', '2SB,50,89,266,284,CAND');
    this.send(`2XTBP,197,146,15,0,${title}`);
    for (let k = 0; k < 6; k++) this.send(`2XTBP,190,${189 + 21 * k},12,0,${lines[k] ?? ''}`);
    return this.send('2SB,111,326,110,330,WIN1', '2SB,327,539,110,330,WIN2', '2CPYVP2BP', '2sPV,111,330,WIN1', '2sPV,327,330,WIN2',
      '5CPUSHB,299,OKU,OKD,137,249,28,13,0,1,^M,', '5CPUSHB,300,CANU,CAND,137,284,1,27,0,1,^[,', '3MFLD,299,137,176,231,249,2,0,,', '3MFLD,300,137,176,266,284,2,0,,', 'P1,22050');
  }

  closeMessageBox(): this {
    return this.send('5CPUSHB,299,NONE,NONE,137,249,28,13,0,1,^M,', '5CPUSHB,300,NONE,NONE,137,284,1,27,0,1,^[,', '2SB,0,0,0,0,win1', '2SB,0,0,0,0,win2',
      '2S,0,0,0,0,OKU', '2S,0,0,0,0,OKD', '2S,0,0,0,0,CANU', '2S,0,0,0,0,CAND', '3MFLD,299,137,176,231,249,0,0,,', '3MFLD,300,137,176,266,284,0,0,,',
      '2CPYBP2VP', '2CPYWP2BP', '1POS,1,1', '~UNPAUSEBAK');
  }

  gameScreenEntry(): this {
    return this.send('QKGMODE', 'QKGMODE', '2fFLIPOv1.RE', 'tFLIPOv1.THE', 'mFLIPOv1.S3M', '2aFPALOUT', '2RESET', '*MAIN2.FX1', 'fo8x8.fnt', '1SCALE,8,8', '1OPEN,1,2,75,52,59,13,15,N,N,Y,Y,Y,,,o8x8.FNT');
  }

  /** cells[j][i]: '.', 'B' or 'W', rows j = 1..8 top down, columns i = 1..8 */
  drawBoard(cells: string[]): this {
    this.send('2CUTBP2WP,254,614,17,378,254,378');
    for (let i = 1; i <= 8; i++)
      for (let j = 1; j <= 8; j++) {
        const c = cells[j - 1][i - 1];
        if (c === 'B' || c === 'W') this.send(`2sD,${254 + 46 * (i - 1)},${60 + 46 * (j - 1)},${c}CHIP`);
      }
    return this.send('2CUTWP2VP,254,614,17,378,254,378');
  }

  clock(seconds: number): this {
    const pad = (n: number) => (n < 10 ? '0' : '') + n;
    return this.send(`2XT,145,326,15,1,${pad(Math.floor(seconds / 60))}:${pad(seconds % 60)}`);
  }

  bytes(): Buffer {
    return Buffer.concat(this.parts);
  }
}

export const START_BOARD = ['........', '........', '........', '...WB...', '...BW...', '........', '........', '........'];

/** A visit: bring-up questions, title, lobby, a dialog, a game with moves, chat, and the end. */
export function recordedVisit(): Buffer {
  const s = new DoorStream();
  s.raw('\x1b[2J').send('1POS,1,1').raw('\x1b[1;1H');
  s.send('dQKTERM', 'dVCARD', 'dmFLIPOv1.S3M', 'dfo8x8.fnt', 'dmFLIPO1v1.S3M', 'drFLIPOv1.FLC', 'drFLIPOv1.THE', 'drFLIPOv1.bit', 'drFLIPOv1.RES', 'drFLIPOv1.REM');
  s.startGame().lobbyEntry();
  s.roomList(['ROOM 1 HOSTING: ANNA vs. COMPUTER [P1]', 'ROOM 2 WAITING: BOB vs. VACANCY', 'ROOM 3 AVAILABLE FOR A NEW GAME']);
  s.clock(3599).clock(3598);
  s.colour(2, 0).raw('BOB: hello from the lobby\r\n');
  s.openMessageBox('QUESTION?', 'Do you wish to play BLACK?', 'Black goes first in flipton').closeMessageBox();
  s.send('2bMAIN.PCX', '2CPYBP2WP', '2CPYBP2VP', '1POSR,1,0', '1POSR,-1,0');
  s.gameScreenEntry().drawBoard(START_BOARD);
  s.drawText(44, 239, 15, 1, 'ANNA             ').drawText(106, 260, 15, 1, '0002').drawText(106, 295, 15, 1, '0002');
  s.send('2bMAIN1.PCX', '2CPYBP2WP');
  s.drawBoard(['........', '........', '...B....', '...BB...', '...BW...', '........', '........', '........']);
  s.colour(15, 0).raw('ANNA it\'s your turn in room 1.\r\n');
  s.send('fIBMSTD.FNT', '2GEXIT', 'mBBS.S3M', 'tBLUE.THE');
  return s.bytes();
}
