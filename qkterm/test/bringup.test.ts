// The real door's bring-up with this terminal as the caller: identification, the resource check,
// the upload of the archives, the re-check and the verification, and the ways each can end.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { Duplex } from 'node:stream';
import { describe, it } from 'node:test';
import { Session, SessionOptions } from '../src/host/index.js';
import { sampleBytes, sysopKeyboard, tempDir, touch } from './helpers.js';

const ROOT = path.join(__dirname, '../../..');
const FLIPO = process.env.FLIPO_DOOR ?? path.join(ROOT, 'build/shell/flipo');
const skip = !fs.existsSync(FLIPO) && `no door at ${FLIPO}`;

/** The resource files as a game directory holds them, with sizes and stamps of our own. */
const RESOURCES: [name: string, size: number, stamp: string][] = [
  ['FLIPOv1.S3M', 30000, '1998-03-07 14:05:08'],
  ['O8x8.FNT', 2048, '1997-11-02 09:00:00'],
  ['FLIPO1v1.S3M', 12000, '1998-03-07 14:05:10'],
  ['FLIPOv1.FLC', 9000, '1998-02-01 10:10:10'],
  ['FLIPOv1.THE', 700, '1999-12-31 23:59:58'],
  ['FLIPOv1.bit', 5000, '1998-01-01 00:00:00'],
  ['FLIPOv1.RES', 40000, '1998-03-07 14:05:08'],
  ['FLIPOv1.REM', 300, '1998-03-07 14:05:12'],
];
const ARCHIVES = ['$QK$T001.ZIP', '$QK$M001.ZIP', '$QK$F001.ZIP'];

interface GameOptions {
  /** seconds the drop file gives the caller */
  seconds?: number;
  omit?: string[];
  /** sizes other than the table's */
  sizes?: Record<string, number>;
}

function gameDir(options: GameOptions = {}): string {
  const dir = tempDir('bringup');
  // The sample game directory a new install starts from, with this caller's time.
  fs.cpSync(path.join(ROOT, 'assets/sample'), dir, { recursive: true });
  const drop = fs.readFileSync(path.join(ROOT, 'tests/common/DOOR.SYS'), 'latin1').split('\r\n');
  drop[17] = String(options.seconds ?? 3600);
  fs.writeFileSync(path.join(dir, 'DOOR.SYS'), drop.join('\r\n'), 'latin1');
  // The score bulletin's header (the built game directory has one), so that a visit's end logs
  // nothing.
  fs.writeFileSync(path.join(dir, 'SCORE.DAT'), 'SCORES\r\n');
  RESOURCES.forEach(([name, size, stamp], i) => {
    if (options.omit?.includes(name)) return;
    const file = path.join(dir, name);
    fs.writeFileSync(file, sampleBytes(options.sizes?.[name] ?? size, i + 1));
    touch(file, stamp);
  });
  return dir;
}

interface VisitOptions extends SessionOptions {
  env?: NodeJS.ProcessEnv;
  /** true for an answer of the terminal that must not reach the door */
  drop?: (answer: Buffer) => boolean;
}

interface Visit {
  session: Session;
  dir: string;
  exited: Promise<number | null>;
  /** the sysop's keyboard (FLIPO_KEYS) */
  keys: { path: string; write(bytes: string): void };
}

/**
 * Starts the door in `dir` with the terminal on a socketpair, as Session.startDoor does, with a
 * filter on what the terminal sends back (each answer reaches the line in one write).
 */
function visit(dir: string, store: string, options: VisitOptions = {}): Visit {
  const keys = sysopKeyboard(dir);
  const child = spawn('setsid', [FLIPO, '1'], {
    cwd: dir,
    // Three times real time shortens the banner's and the end's pauses; the sender's waits for
    // the terminal stay above three seconds.
    env: { ...process.env, FLIPO_DRIVES: 'C=/', FLIPO_SCREEN: path.join(dir, 'SCREEN.TXT'), FLIPO_KEYS: keys.path, FLIPO_CLOCK_RATE: '3', ...options.env, FLIPO_COM1: 'fd:3' },
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const inner = child.stdio[3] as Duplex;
  const line = new Duplex({
    read() {},
    write(chunk: Buffer, _encoding, done) {
      if (!options.drop?.(chunk)) inner.write(chunk);
      done();
    },
    destroy(error, done) {
      inner.destroy();
      done(error);
    },
  });
  inner.on('data', (chunk) => line.push(chunk));
  inner.on('end', () => line.push(null));
  inner.on('close', () => line.destroy());
  inner.on('error', () => line.destroy());
  const session = new Session(line, { store, ...options }, child);
  const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
  child.once('exit', () => setTimeout(() => line.destroy(), 200).unref());
  return { session, dir, exited, keys };
}

/** Fails instead of waiting for ever: the door must end by itself. */
async function ends(v: Visit, seconds = 60): Promise<number | null> {
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the door still runs after ${seconds} s\n${screen(v)}`)), seconds * 1000);
  });
  try {
    await Promise.race([v.session.closed, late]);
    return await Promise.race([v.exited, late]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * The caller's key at the title, which starts the lobby; at the lobby's first command the sysop
 * drops the caller (ALT-X), so the visit ends the normal way wherever the lobby stands.
 */
async function passTitle(v: Visit): Promise<void> {
  await v.session.waitForCommand('*MAIN.FX1', 30_000);
  const lobby = v.session.nextEvent('command', () => true, 30_000);
  v.session.terminal.key(13);
  await lobby;
  v.keys.write('\x00\x2d');
}

function screen(v: Visit): string {
  const file = path.join(v.dir, 'SCREEN.TXT');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
}

function errorLog(dir: string): string | null {
  const file = path.join(dir, 'QKERROR.LOG');
  return fs.existsSync(file) ? fs.readFileSync(file, 'latin1') : null;
}

function commands(v: Visit): string[] {
  return v.session.terminal.log.flatMap((e) => (e.kind === 'command' || e.kind === 'unknown' ? [e.text] : []));
}

function received(v: Visit): string[] {
  return v.session.terminal.log.flatMap((e) => (e.kind === 'fileReceived' ? [`${e.archive ?? '-'} ${e.name}`] : []));
}

function answers(v: Visit, query: string): string[] {
  return v.session.terminal.log.flatMap((e) => (e.kind === 'query' && e.text === query ? [e.answer] : []));
}

/** The work files stay; no archive, whole or parked, is left. */
function checkFilesLeft(dir: string): void {
  const names = fs.readdirSync(dir);
  assert.ok(names.includes('ZIP001.TXT') && names.includes('ZMODM001.TXT'), names.join(' '));
  assert.deepEqual(names.filter((n) => /^\$QK\$/i.test(n)), [], 'the archives are erased');
}

const GAME_MODE = ['QKGMODE', 'QKGMODE', '2RESET', '2aDEFPAL', '2fFLIPOv1.RE', 'tFLIPOv1.THE', 'mFLIPOv1.S3M', '*MAIN.FX1'];

describe('the bring-up of the real door', { skip }, () => {
  it('sends an empty store all three archives, then nothing, then only the group of a changed file', async () => {
    const dir = gameDir();
    const store = tempDir('store');

    const first = visit(dir, store);
    await passTitle(first);
    assert.equal(await ends(first), 0);
    assert.deepEqual(received(first).sort(), [
      '$qk$f001.zip O8X8.FNT',
      '$qk$m001.zip FLIPO1V1.S3M',
      '$qk$m001.zip FLIPOV1.S3M',
      '$qk$t001.zip FLIPOV1.BIT',
      '$qk$t001.zip FLIPOV1.FLC',
      '$qk$t001.zip FLIPOV1.REM',
      '$qk$t001.zip FLIPOV1.RES',
      '$qk$t001.zip FLIPOV1.THE',
    ]);
    for (const [name] of RESOURCES) {
      assert.ok(fs.readFileSync(path.join(store, name.toUpperCase())).equals(fs.readFileSync(path.join(dir, name))), name);
    }
    assert.match(first.session.terminal.screen.text(), /Compressing Resources before Transfer Please Wait\./);
    assert.match(first.session.terminal.screen.text(), /Currently Zipping O8X8\.FNT/, 'rows 23 and 24 show the packing');
    assert.deepEqual(answers(first, 'drFLIPOv1.RES'), ['NO', '40000,1998,3,7,14,5,8'], 'verified after the upload');
    // The terminal's own music and theme were empty: the end gives back "m" and "t" alone.
    assert.deepEqual(commands(first).slice(0, GAME_MODE.length), GAME_MODE);
    assert.deepEqual(commands(first).slice(-4), ['m', 't', 'fIBMSTD.FNT', '2GEXIT']);
    checkFilesLeft(dir);
    assert.equal(fs.readFileSync(path.join(dir, 'ZMODM001.TXT'), 'latin1'), ARCHIVES.map((a) => `${a}\r\n`).join(''));
    assert.match(screen(first), /Local Sysop[^]*\nSYSOP/, 'the caller, and the status line');
    assert.equal(errorLog(dir), null);

    // Everything is there now: no transfer, every file answered with the door's signature.
    const second = visit(dir, store);
    await passTitle(second);
    assert.equal(await ends(second), 0);
    assert.ok(!second.session.terminal.log.some((e) => e.kind === 'transferStarted'), 'nothing is sent');
    assert.deepEqual(
      second.session.terminal.log.flatMap((e) => (e.kind === 'query' && /^d[mfr]/.test(e.text) ? [e.answer === 'NO'] : [])),
      new Array(RESOURCES.length).fill(false),
    );

    // A new stamp on one music file: the music archive holds it alone; the other two go empty.
    touch(path.join(dir, 'FLIPOv1.S3M'), '2001-05-05 05:05:06');
    const third = visit(dir, store);
    await passTitle(third);
    assert.equal(await ends(third), 0);
    assert.deepEqual(received(third), ['$qk$m001.zip FLIPOV1.S3M']);
    assert.equal(fs.readFileSync(path.join(dir, 'ZIP001.TXT'), 'latin1'), '$QK$F001.ZIP\r\n', 'the font group listed no file');
    assert.equal(fs.readFileSync(path.join(dir, 'ZMODM001.TXT'), 'latin1'), ARCHIVES.map((a) => `${a}\r\n`).join(''));
    checkFilesLeft(dir);
    assert.equal(errorLog(dir), null);
  });

  it('accepts a terminal that answers again only on the third question after the upload', async () => {
    const dir = gameDir({ omit: ['FLIPOv1.S3M', 'FLIPO1v1.S3M', 'O8x8.FNT'] });
    let identities = 0;
    const v = visit(dir, tempDir('store'), {
      // The first answer is the identification; the next two go unanswered.
      drop: (answer) => answer.toString('latin1').startsWith('QKTERM') && ++identities >= 2 && identities <= 3,
    });
    await passTitle(v);
    assert.equal(await ends(v), 0);
    assert.equal(identities, 4);
    assert.deepEqual(commands(v).slice(0, GAME_MODE.length), GAME_MODE, 'the game started');
    assert.equal(errorLog(dir), null);
    checkFilesLeft(dir);
  });

  it('ends when the caller\'s time is up while the terminal never answers after the upload', async () => {
    const dir = gameDir({ seconds: 90, omit: ['FLIPOv1.S3M', 'FLIPO1v1.S3M', 'O8x8.FNT'] });
    let identities = 0;
    const v = visit(dir, tempDir('store'), {
      env: { FLIPO_CLOCK_RATE: '15' },
      drop: (answer) => answer.toString('latin1').startsWith('QKTERM') && ++identities >= 2,
    });
    assert.equal(await ends(v, 40), 0);
    assert.ok(identities > 2, 'it asked again');
    assert.ok(!commands(v).includes('QKGMODE'), 'the game never started');
    assert.match(screen(v), /caller's time is up/);
    assert.deepEqual(commands(v).slice(-2), ['fIBMSTD.FNT', '2GEXIT'], 'the normal end');
    checkFilesLeft(dir);
  });

  it('refuses a terminal that is not QK-TERM, with QTERMREQ.ANS or the built-in lines', async () => {
    const cases: { what: string; options: VisitOptions; ans?: string }[] = [
      { what: 'no answer', options: { drop: (a) => a.toString('latin1').startsWith('QKTERM') } },
      { what: 'ANSI', options: { identity: 'ANSI' } },
      { what: 'ANSI, with the screen file', options: { identity: 'ANSI' }, ans: 'GET QK-TERM FROM YOUR SYSOP' },
    ];
    for (const c of cases) {
      const dir = gameDir();
      if (c.ans) fs.writeFileSync(path.join(dir, 'QTERMREQ.ANS'), `\x1b[2J${c.ans}\r\n`);
      const v = visit(dir, tempDir('store'), { ...c.options, env: { FLIPO_CLOCK_RATE: '5' } });
      assert.equal(await ends(v), 0, c.what);
      const text = v.session.terminal.screen.text();
      if (c.ans) {
        assert.match(text, new RegExp(c.ans), c.what);
        assert.doesNotMatch(text, /Requires QK-TERM/, c.what);
      } else {
        assert.match(text, /This program Requires QK-TERM to function\. {2}To pick up a copy of\s+QK-TERM, ask the sysop/, c.what);
      }
      assert.ok(!v.session.terminal.log.some((e) => e.kind === 'query' && e.text === 'dVCARD'), c.what);
      assert.match(screen(v), /^User does not have QK-TERM\. {2}QK-TERM is required for this program/, c.what);
      assert.deepEqual(fs.readdirSync(dir).filter((n) => /^(ZIP|ZMODM)\d+\.TXT$/.test(n)), [], 'nothing was packed');
      assert.equal(errorLog(dir), null, c.what);
    }
  });

  it('shows a terminal without graphics its lines and ends at a key, or when the time is up', async () => {
    for (const pressKey of [true, false]) {
      const dir = gameDir({ seconds: 60 });
      const v = visit(dir, tempDir('store'), { video: 'NO', env: { FLIPO_CLOCK_RATE: '10' } });
      await v.session.waitForText('PRESS A KEY TO RETURN TO BBS', 20_000);
      if (pressKey) v.session.terminal.key(' ');
      // Without a key the wait lasts the caller's 60 seconds: 6 at ten times real time.
      assert.equal(await ends(v, 30), 0);
      const text = v.session.terminal.screen.text();
      assert.match(text, /Your computer does not support SVGA mode[^]*KVZ-P\/X LITE only mode\./);
      assert.match(screen(v), /^User does not support SVGA or is does not have 12 megabytes of ram\./);
      assert.ok(!v.session.terminal.log.some((e) => e.kind === 'query' && /^d[mfr]/.test(e.text)), 'no file was asked about');
      assert.equal(errorLog(dir), null);
    }
  });

  for (const how of ['the sysop presses ESC', 'the caller hangs up']) {
    it(`ends a transfer as failed when ${how}`, async () => {
      // A large music file keeps the upload going while the stop comes.
      const dir = gameDir({ sizes: { 'FLIPOv1.S3M': 2_000_000 } });
      const v = visit(dir, tempDir('store'));
      await v.session.nextEvent('fileReceived', () => true, 30_000);
      if (how.includes('ESC')) v.keys.write('\x1b');
      else v.session.close();
      assert.equal(await ends(v), 0);
      assert.match(screen(v), /^ERROR DURING ZMODEM TRANSFER \(Transfer Aborted\)/);
      assert.ok(!commands(v).includes('QKGMODE'), 'the game never started');
      assert.ok(!received(v).some((r) => r.includes('FLIPOV1.S3M')), 'the music never arrived');
      if (how.includes('ESC')) {
        assert.ok(v.session.terminal.log.some((e) => e.kind === 'transferEnded' && e.outcome === 'cancelled'));
        assert.deepEqual(commands(v).slice(-2), ['fIBMSTD.FNT', '2GEXIT']);
      }
      checkFilesLeft(dir);
      assert.equal(errorLog(dir), null);
    });
  }

  it('gives the verification error with its six log lines when FLIPOv1.RES is missing here', async () => {
    const dir = gameDir({ omit: ['FLIPOv1.RES'] });
    const v = visit(dir, tempDir('store'), { env: { FLIPO_CLOCK_RATE: '5' } });
    assert.equal(await ends(v), 0);
    assert.ok(v.session.terminal.log.some((e) => e.kind === 'transferEnded' && e.outcome === 'done'));
    assert.match(v.session.terminal.screen.text(), /ERROR IN TRANSFER OF RESOURCES\.\s+PLEASE ALERT THE SYSOP OF THIS BBS!\s+RETURNING TO BBS\./);
    assert.equal(
      errorLog(dir),
      [
        '----ERROR IN TRANSFER OF RESOURCES!----',
        ' Possible problems may be insufficient',
        ' base memory to zip resources.  We',
        ' recommend atleast 450k, for this game,',
        ' of base memory.',
        '---------------------------------------',
        '',
      ].join('\r\n'),
    );
    assert.match(screen(v), /^ERROR: RESOURCES NOT TRANSFERED TO USER PROPERLY!\n\nRefer to QKERROR\.LOG for more details\. {2}This log\nfile can be found in this games root directory\./);
    assert.ok(!commands(v).includes('QKGMODE'), 'the game never started');
    checkFilesLeft(dir);
  });
});
