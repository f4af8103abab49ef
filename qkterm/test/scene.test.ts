import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { DoorStream, recordedVisit, START_BOARD } from './doorscript.js';
import { rig } from './helpers.js';

const bytes = (...xs: (number | string)[]) => xs.flatMap((x) => (typeof x === 'number' ? [x] : [...Buffer.from(x, 'latin1')]));

describe('scene from the door', () => {
  it('follows a whole recorded visit without an unknown command', () => {
    const r = rig({ music: 'BBS.S3M', theme: 'BLUE.THE' });
    r.terminal.receive(recordedVisit());
    assert.deepEqual(r.events.filter((e) => e.kind === 'unknown'), []);
    const answers = Buffer.from(r.take()).toString('latin1').split('\xff');
    assert.equal(answers.length, 14, 'ten bring-up questions, three settings, and the rest');
    assert.deepEqual(answers.slice(2, 10), Array(8).fill('NO'));
    assert.deepEqual(answers.slice(10, 13), ['BBS.S3M', 'BLUE.THE', 'YES']);
    // The end puts the terminal back as it was found.
    const scene = r.terminal.scene;
    assert.equal(scene.graphics, false);
    assert.equal(scene.music, 'BBS.S3M');
    assert.equal(scene.font, 'IBMSTD.FNT');
    assert.equal(scene.regions.size, 0);
  });

  it('shows the lobby list, and a click on a line sends its key', () => {
    const r = rig();
    r.terminal.receive(new DoorStream().startGame().lobbyEntry().roomList(['ROOM 1 WAITING: BOB vs. VACANCY', 'ROOM 2 AVAILABLE FOR A NEW GAME']).clock(125).bytes());
    const scene = r.terminal.scene;
    assert.equal(scene.graphics, true);
    assert.equal(scene.backgroundPaused, false);
    assert.equal(scene.effects, 'MAIN1.FX1');
    assert.equal(scene.windows.length, 1);
    assert.match(scene.describe(), /text 256,47 c9: ROOM 1 WAITING: BOB vs\. VACANCY/);
    assert.match(scene.describe(), /text 145,326 c15: 02:05/);
    assert.deepEqual(scene.regions.get(23), { id: 23, x1: 256, x2: 256 + 8 * 31, y1: 39, y2: 47, mode: 1, keys: '1' });
    r.take();
    r.terminal.click('ROOM 2');
    r.terminal.click('PAGE DOWN');
    r.terminal.click(35); // the "UP ARROW" line's region
    r.terminal.clickAt(260, 56);
    assert.deepEqual(r.take(), bytes('2', 'z', 'a', '2'));
    assert.throws(() => r.terminal.click('NO SUCH LINE'));
    assert.throws(() => r.terminal.click(999));
  });

  it('opens a message box whose buttons answer OK and CANCEL, and closes it again', () => {
    const r = rig();
    const s = new DoorStream().startGame().lobbyEntry().openMessageBox('ATTENTION!', 'NOT A VALID MOVE, TRY', 'AGAIN!');
    r.terminal.receive(s.bytes());
    const scene = r.terminal.scene;
    assert.equal(scene.backgroundPaused, true);
    assert.ok(scene.blocks.has('OKU') && scene.blocks.has('WIN1'));
    assert.deepEqual(scene.blocks.get('WIN1')!.items.flatMap((i) => (i.kind === 'text' ? [i.text] : [])), ['ATTENTION!', 'NOT A VALID MOVE, TRY', 'AGAIN!', '', '', '', '']);
    assert.deepEqual(scene.pages.VP.items.filter((i) => i.kind === 'block').map((i) => i.name), ['WIN1', 'WIN2']);
    assert.deepEqual(scene.buttonRect(scene.buttons.get(299)!), { x1: 137, x2: 176, y1: 231, y2: 249 });
    assert.equal(scene.soundCount, 1);
    r.take();
    r.terminal.click(299);
    r.terminal.click(300);
    r.terminal.clickAt(150, 240);
    r.terminal.clickAt(150, 275);
    r.terminal.click('OKU');
    r.terminal.click('canu');
    assert.deepEqual(r.take(), [13, 27, 13, 27, 13, 27]);

    r.terminal.receive(new DoorStream().closeMessageBox().bytes());
    assert.equal(scene.backgroundPaused, false);
    assert.equal(scene.blocks.size, 0);
    assert.deepEqual(scene.activeButtons(), []);
    assert.throws(() => r.terminal.click(299), /nothing to click/);
    assert.equal(scene.fields.get(299)?.mode, 0);
  });

  it('draws the board as the game does, discs turning over in place', () => {
    const r = rig();
    const s = new DoorStream().gameScreenEntry().drawBoard(START_BOARD);
    r.terminal.receive(s.bytes());
    const text = (t = r.terminal.scene.board()) => t.map((row) => row.join(''));
    assert.deepEqual(text(), START_BOARD);
    const after = ['........', '........', '...B....', '...BB...', '...BW...', '........', '........', '........'];
    r.terminal.receive(new DoorStream().send('2bMAIN1.PCX', '2CPYBP2WP').drawBoard(after).bytes());
    assert.deepEqual(text(), after);
    assert.equal(r.terminal.scene.pages.VP.items.filter((i) => i.kind === 'sprite').length, 5);
    // A freed room is an empty board.
    r.terminal.receive(new DoorStream().drawBoard(Array(8).fill('........')).bytes());
    assert.deepEqual(text(), Array(8).fill('........'));
  });

  it('writes chat and turn lines into the text window in their colours', () => {
    const r = rig();
    r.terminal.receive(new DoorStream().gameScreenEntry().colour(4, 0).raw('BOB: hi\r\n').colour(15, 0).raw("BOB it's your turn in room 2.\r\n").bytes());
    const w = r.terminal.scene.windows[0];
    assert.deepEqual(w.screen.text().split('\n').slice(0, 2), ['BOB: hi', "BOB it's your turn in room 2."]);
    assert.equal(w.screen.colourAt(0, 0).foreground, 4);
    assert.equal(w.screen.colourAt(0, 1).foreground, 15);
  });

  it('maps keys while the help window is open', () => {
    const r = rig();
    r.terminal.receive(new DoorStream().send('~PAUSEBAK', '1SCALE,8,16', '1OPEN,10,1,80,1,30,13,15,N,N,Y,Y,Y,,,Flori.FNT', '4MKEY,0,0,0,0,,', '4MKEY,299,80,0,0,P,', '4MKEY,300,72,0,0,H,').bytes());
    assert.deepEqual(r.terminal.scene.scale, { width: 8, height: 16 });
    assert.equal(r.terminal.scanKey(80), true);
    assert.equal(r.terminal.scanKey(72), true);
    assert.equal(r.terminal.scanKey(75), false);
    r.terminal.receive(new DoorStream().send('1CLOSE', '4MKEY,0,0,0,0,,', '~UNPAUSEBAK').bytes());
    assert.equal(r.terminal.scanKey(80), false);
    assert.deepEqual(r.take(), bytes('P', 'H'));
  });
});

describe('input to the door', () => {
  it('sends squares, lines and keys in the forms the door reads', () => {
    const r = rig();
    r.terminal.pickSquare(3, 4);
    r.terminal.pickSquare(8, 1);
    r.terminal.typeLine('hello, all');
    // A no-break space is byte 255 in the PC's character set: it would end the line early.
    r.terminal.typeLine('bad\u00a0byte\x00s');
    r.terminal.typeLine('x'.repeat(300));
    r.terminal.key('q');
    r.terminal.key(27);
    const sent = r.take();
    assert.deepEqual(sent.slice(0, 10), [212, 0x33, 0x2c, 0x34, 255, 212, 0x38, 0x2c, 0x31, 255]);
    assert.deepEqual(sent.slice(10, 22), bytes(211, 'hello, all', 255));
    assert.deepEqual(sent.slice(22, 32), bytes(211, 'badbytes', 255));
    assert.equal(sent.length, 32 + 257 + 2);
    assert.deepEqual(sent.slice(-2), [0x71, 27]);
    assert.throws(() => r.terminal.pickSquare(0, 4));
    assert.throws(() => r.terminal.pickSquare(9, 1));
  });

  it('turns a click on the board into its square', () => {
    const r = rig();
    r.terminal.receive(new DoorStream().gameScreenEntry().drawBoard(START_BOARD).bytes());
    r.take();
    r.terminal.clickAt(249 + 46 * 2 + 23, 16 + 46 * 3 + 23); // the middle of column 3, row 4
    assert.deepEqual(r.take(), [212, 0x33, 0x2c, 0x34, 255]);
  });
});
