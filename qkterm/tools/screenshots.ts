// Pictures of the screens for the README: the game directory is made by the
// asset generator, shipped into an empty store by the door's own archiver
// and ZMODEM sender (build/tests/transfer/flipo_upload), and the screens are
// drawn from the store alone, driven by the door's command streams.
//
//   npm run screenshots [-- OUTDIR]     (default ../run/screenshots)
//
// The README's pictures come from a real visit (tools/real-visit.script); the
// sysop's screen during a transfer comes from here.
//
// FLIPO_UPLOAD names another upload helper.

import * as fs from 'node:fs';
import * as path from 'node:path';
import { Session, Terminal, TextScreen, writeScreenshot } from '../src/host/index.js';
import { DoorStream } from '../test/doorscript.js';
import { tempDir } from '../test/helpers.js';
import { gameDir, RESOURCE_FILES, ROOT } from '../test/look.js';

const UPLOAD = process.env.FLIPO_UPLOAD ?? path.join(ROOT, 'build/tests/transfer/flipo_upload');
const SEP = '\xc4'.repeat(44);

async function shippedTerminal(dir: string): Promise<Terminal> {
  if (!fs.existsSync(UPLOAD)) throw new Error(`no upload helper at ${UPLOAD}: build the door first (cmake --build build)`);
  const session = Session.startDoor(UPLOAD, ['$QK$T001.ZIP', ...RESOURCE_FILES], { cwd: dir, store: tempDir('shots-store'), stdio: 'inherit', env: { FLIPO_DRIVES: 'C=/' } });
  await session.closed;
  const t = session.terminal;
  t.on((e) => e.kind === 'problem' && console.error(`problem: ${e.message}`));
  return t;
}

function highScores(s: DoorStream): DoorStream {
  s.send('3MREGN,33,0,1,0,1,1,,', '3MFLD,34,0,1,0,1,1,0,,', '3MREGN,34,0,1,0,1,1,,', '3MFLD,35,0,1,0,1,1,0,,', '3MREGN,35,0,1,0,1,1,,', '3MFLD,36,0,1,0,1,1,0,,');
  s.send('2bMAIN.PCX', '~PAUSEBAK', '2CUTBP2VP,254,614,17,378,254,378');
  s.drawText(256, 27, 15, 8, 'FLIPTON HIGH SCORES').drawText(256, 37, 15, 8, 'PLAYER               GAMES WON').drawText(256, 47, 15, 8, SEP);
  const players: [string, number, boolean][] = [['ANNA', 12, true], ['CARL', 9, false], ['BOB', 7, true], ['DORA', 4, false], ['EVE', 1, false]];
  players.forEach(([name, won, on], k) => s.drawText(256, 57 + 10 * k, 15, 8, on ? name.padEnd(24) + String(won).padEnd(8) + ' NOW PLAYING' : name.padEnd(24) + won));
  s.drawText(256, 157, 15, 8, SEP);
  s.listButton(15, 33, 15, 'N', '[N]EXT PAGE').listButton(16, 34, 15, 'P', '[P]REVIOUS PAGE').listButton(17, 35, 15, 'Q', 'EXIT HIGH SCORES <ESC>');
  return s.send('~UNPAUSEBAK');
}

function help(s: DoorStream, text: string): DoorStream {
  s.send('~PAUSEBAK', '1SCALE,8,16', '1OPEN,10,1,80,1,30,13,15,N,N,Y,Y,Y,,,Flori.FNT', '4MKEY,0,0,0,0,,', '4MKEY,299,80,0,0,P,', '4MKEY,300,72,0,0,H,');
  s.raw('\x1b[2J').send('1POS,1,1').colour(15, 0);
  for (const line of text.split('\r\n').slice(0, 29)) s.raw(line + '\r\n');
  return s;
}

/** The sysop's local screen (FLIPO.RAW) with the door's fields filled in as during a transfer. */
function localScreen(raw: Buffer): TextScreen {
  const screen = new TextScreen();
  for (let k = 0; k < 2000; k++) {
    screen.chars[k] = raw[2 * k];
    screen.attrs[k] = raw[2 * k + 1];
  }
  const put = (col: number, row: number, text: string, fg: number, bg = 0) => {
    for (let k = 0; k < text.length; k++) {
      screen.chars[(row - 1) * 80 + col - 1 + k] = text.charCodeAt(k);
      screen.attrs[(row - 1) * 80 + col - 1 + k] = fg | (bg << 4);
    }
  };
  put(43, 2, 'ANNA SYSOP', 11);
  put(33, 3, 'TIME REMAINING: 59:12', 15);
  put(40, 5, 'UPLOADING', 10);
  put(73, 5, '62.5', 13);
  put(36, 6, '$QK$T001.ZIP', 15);
  put(36, 7, '160000', 15);
  put(68, 6, '100000', 11);
  put(68, 7, '60000  ', 11);
  put(28, 2, '\xdf\xdf', 12);
  put(24, 2, '\xdf\xdf', 4);
  put(1, 25, 'SYSOP MENU COMMANDS NOT AVAILABLE AT THIS TIME.                               ', 15, 1);
  return screen;
}

async function main(): Promise<void> {
  const out = path.resolve(process.argv[2] ?? path.join(ROOT, 'run/screenshots'));
  fs.mkdirSync(out, { recursive: true });
  const dir = gameDir();
  const t = await shippedTerminal(dir);
  const shot = (name: string) => {
    writeScreenshot(t, path.join(out, `${name}.png`));
    console.log(`${name}.png`);
  };
  // The caller's transfer screen: packing, in text mode, before graphics start.
  t.receive(fs.readFileSync(path.join(dir, 'COMPRESS.ANS')));
  t.receive(new DoorStream().colour(15, 0).raw('\x1b[23;1HCurrently Zipping FLIPOV1.RES        ').colour(14, 0).raw('\x1b[24;1H98304 of 139264      ').bytes());
  shot('transfer');
  const local = new Terminal({ store: t.store, send: () => {} });
  const screen = localScreen(fs.readFileSync(path.join(dir, 'FLIPO.RAW')));
  local.screen.chars.set(screen.chars);
  local.screen.attrs.set(screen.attrs);
  local.renderer.touch();
  writeScreenshot(local, path.join(out, 'sysop-transfer.png'));
  console.log('sysop-transfer.png');

  t.receive(new DoorStream().startGame().bytes());
  shot('title');
  t.receive(new DoorStream().lobbyEntry().bytes());
  t.receive(new DoorStream().roomList(['ROOM 1 HOSTING: ANNA vs. COMPUTER [P1]', 'ROOM 2 WAITING: BOB vs. VACANCY', 'ROOM 3 AVAILABLE FOR A NEW GAME'], 1).bytes());
  t.receive(new DoorStream().listButton(3, 3, 13, '1', 'ROOM 1 HOSTING: ANNA vs. COMPUTER [P1]').clock(3542).colour(10, 0).raw('BOB: hello from node 2\r\n').colour(11, 0).raw('ANNA: hi Bob, a game later?\r\n').bytes());
  shot('lobby');
  t.receive(new DoorStream().openMessageBox('QUESTION?', 'Do you wish to play BLACK?', 'Black goes first in flipton').bytes());
  shot('message-box');
  t.receive(new DoorStream().closeMessageBox().bytes());
  t.receive(highScores(new DoorStream()).clock(3530).bytes());
  shot('high-scores');
  t.receive(new DoorStream().send('3MREGN,33,0,1,0,1,1,,', '2bMAIN.PCX', '2CPYBP2WP', '2CPYBP2VP', '1POSR,1,0', '1POSR,-1,0').bytes());
  t.receive(help(new DoorStream(), fs.readFileSync(path.join(dir, 'FLIPO.HLP'), 'latin1')).bytes());
  shot('help');
  t.receive(new DoorStream().send('1CLOSE', '~UNPAUSEBAK', '1SCALE,8,8', 'fo8x8.FNT', '2CPYBP2VP').bytes());
  const cells = ['........', '..W.....', '..WB....', '..WBBB..', '..BWWB..', '...W....', '........', '........'];
  const s = new DoorStream().gameScreenEntry().drawBoard(cells);
  s.drawText(44, 239, 15, 1, 'ANNA'.padEnd(17)).drawText(106, 260, 15, 1, '0006').drawText(106, 295, 15, 1, '0005');
  s.drawText(44, 273, 15, 4, 'ANNA').drawText(44, 308, 15, 4, 'COMPUTER').clock(3490);
  s.colour(11, 0).raw('ANNA it\'s your turn in room 1.\r\n');
  t.receive(s.bytes());
  shot('game');
}

main().catch((e) => {
  console.error(e instanceof Error ? e.message : e);
  process.exit(1);
});
