import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as net from 'node:net';
import { Duplex } from 'node:stream';
import * as path from 'node:path';
import { describe, it } from 'node:test';
import { fileSignature, Session } from '../src/host/index.js';
import { recordedVisit } from './doorscript.js';
import { rig, sampleBytes, sysopKeyboard, tempDir, touch } from './helpers.js';
import { gameDir as makeGameDir, RESOURCE_FILES } from './look.js';

const DOOR = path.join(__dirname, '../../test/fixtures/door.js');
const CLI = path.join(__dirname, '../src/host/cli.js');

function gameDir(): string {
  const dir = tempDir('door');
  fs.writeFileSync(path.join(dir, 'FLIPOv1.RES'), sampleBytes(40000, 5));
  touch(path.join(dir, 'FLIPOv1.RES'), '1998-03-07 14:05:08');
  fs.writeFileSync(path.join(dir, 'FLIPOv1.THE'), sampleBytes(9000, 6));
  touch(path.join(dir, 'FLIPOv1.THE'), '1999-12-31 23:59:58');
  return dir;
}

function doorResult(dir: string) {
  return JSON.parse(fs.readFileSync(path.join(dir, 'door-result.json'), 'utf8'));
}

/** The caller's side of a visit: wait for the game screen, pick a square, type a line. */
async function play(session: Session): Promise<void> {
  await session.waitForText('YOUR MOVE', 30_000);
  assert.deepEqual(session.terminal.scene.board().slice(2, 5).map((r) => r.join('')), ['........', '...WB...', '...BW...']);
  session.terminal.pickSquare(3, 4);
  session.terminal.typeLine('good game');
  await session.closed;
}

function checkVisit(r: Record<string, unknown>, dir: string) {
  assert.match(String(r.identity), /QKTERM/);
  assert.match(String(r.video), /S/);
  assert.equal(r.before, 'NO');
  assert.equal(r.own, '40000,1998,3,7,14,5,8');
  assert.equal(r.szExit, 0);
  assert.equal(r.after, r.own, 'after the upload the terminal answers the door\'s own signature');
  assert.equal(r.afterUnknown, 'YES', 'an unknown command does not stop the terminal');
  assert.equal(r.square, '3,4');
  assert.equal(r.line, 'good game');
  assert.equal(fs.realpathSync(String(r.cwd)), fs.realpathSync(dir));
}

describe('Node host', () => {
  it('starts a door with a socketpair as its COM1 and plays a visit with it', async () => {
    const dir = gameDir();
    const store = tempDir('store');
    const session = Session.startDoor(process.execPath, [DOOR], { cwd: dir, store, stdio: 'inherit' });
    await play(session);
    const r = doorResult(dir);
    assert.equal(r.endpoint, 'fd:3');
    checkVisit(r, dir);
    assert.ok(fs.readFileSync(path.join(store, 'FLIPOv1.THE')).equals(fs.readFileSync(path.join(dir, 'FLIPOv1.THE'))));
    assert.equal(session.terminal.scene.graphics, false, 'back in text mode at the end');
  });

  it('connects to a door over TCP', async () => {
    const dir = gameDir();
    const server = net.createServer((socket) => {
      // As a BBS does: the caller's connection becomes the door's COM1.
      spawn(process.execPath, [DOOR], { cwd: dir, env: { ...process.env, FLIPO_COM1: 'fd:3' }, stdio: ['ignore', 'inherit', 'inherit', socket] }).on('exit', () => socket.destroy());
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const port = (server.address() as net.AddressInfo).port;
      const session = await Session.connect(`tcp:127.0.0.1:${port}`, { store: tempDir('store') });
      await play(session);
      checkVisit(doorResult(dir), dir);
    } finally {
      server.close();
    }
    await assert.rejects(Session.connect('serial:/dev/ttyS0'), /not tcp:HOST:PORT/);
  });

  it('plays a door from a script on the command line and prints the scene', () => {
    const dir = gameDir();
    const script = path.join(dir, 'visit.txt');
    fs.writeFileSync(script, ['# the caller of the host test', 'wait YOUR MOVE', 'square 3 4', 'line good game', ''].join('\n'));
    const store = tempDir('store');
    const recording = path.join(dir, 'visit.stream');
    const run = spawnSync(process.execPath, [CLI, '--store', store, '--record', recording, '--script', script, '--door', '--cwd', dir, '--', process.execPath, DOOR], { encoding: 'utf8', timeout: 60_000 });
    assert.equal(run.status, 0, run.stderr);
    assert.match(run.stdout, /--- scene\nmode: text/);
    assert.match(run.stderr, /received FLIPOv1\.RES 40000,1998,3,7,14,5,8/);
    assert.match(run.stderr, /unknown command "9NOSUCHCOMMAND,1"/);
    checkVisit(doorResult(dir), dir);

    // The recorded stream, replayed, builds the same scene (the upload inside it included).
    const replay = spawnSync(process.execPath, [CLI, '--store', tempDir('store'), '--replay', recording], { encoding: 'utf8' });
    assert.equal(replay.status, 0, replay.stderr);
    assert.equal(replay.stdout, run.stdout.slice(run.stdout.lastIndexOf('--- scene')));

    const bad = spawnSync(process.execPath, [CLI, 'nowhere'], { encoding: 'utf8' });
    assert.notEqual(bad.status, 0);
    assert.match(bad.stderr, /not tcp:HOST:PORT/);
  });
});

// The door itself, as the project builds it: the test command builds it before these tests run.
const ROOT = path.join(__dirname, '../../..');
const FLIPO = process.env.FLIPO_DOOR ?? path.join(ROOT, 'build/shell/flipo');

/**
 * The caller's part of the door's bring-up, a key once the title shows; at the lobby's first
 * command the sysop drops the caller (ALT-X), so the visit ends the normal way.
 */
async function passTitle(session: Session, keys: { write(bytes: string): void }): Promise<void> {
  await session.waitForCommand('*MAIN.FX1', 30_000);
  const lobby = session.nextEvent('command', () => true, 30_000);
  session.terminal.key(13);
  await lobby;
  keys.write('\x00\x2d');
}

describe('the real door', () => {
  it('is visited on a socketpair, and its recorded stream replays to the same scene', { skip: !fs.existsSync(FLIPO) && `no door at ${FLIPO}` }, async () => {
    const dir = tempDir('game');
    fs.cpSync(path.join(ROOT, 'assets/sample'), dir, { recursive: true });
    fs.copyFileSync(path.join(ROOT, 'tests/common/DOOR.SYS'), path.join(dir, 'DOOR.SYS')); // the sample caller
    fs.writeFileSync(path.join(dir, 'SCORE.DAT'), 'SCORES\r\n'); // the bulletin's header, so the visit logs nothing
    const keys = sysopKeyboard(tempDir('keys'));
    // setsid: the door gets no controlling terminal, so its local screen goes to SCREEN.TXT.
    const session = Session.startDoor('setsid', [FLIPO, '1'], {
      cwd: dir,
      store: tempDir('store'),
      stdio: 'ignore',
      env: { FLIPO_DRIVES: 'C=/', FLIPO_SCREEN: path.join(dir, 'SCREEN.TXT'), FLIPO_KEYS: keys.path },
    });
    const recorded: Buffer[] = [];
    session.onReceive((bytes) => recorded.push(Buffer.from(bytes)));
    const exited = new Promise<number | null>((resolve) => session.child!.once('exit', (code) => resolve(code)));
    await passTitle(session, keys);
    await session.closed;
    assert.equal(await exited, 0);
    const commands = session.terminal.log.flatMap((e) => (e.kind === 'command' || e.kind === 'unknown' ? [e.text] : []));
    assert.deepEqual(commands.slice(-2), ['fIBMSTD.FNT', '2GEXIT'], 'the end of the visit gives the caller the standard font and text mode');
    assert.equal(session.terminal.scene.font, 'IBMSTD.FNT');
    assert.equal(session.terminal.scene.graphics, false);
    assert.match(fs.readFileSync(path.join(dir, 'SCREEN.TXT'), 'utf8'), /Local Sysop/, 'the caller on the sysop\'s screen');
    assert.ok(!fs.existsSync(path.join(dir, 'QKERROR.LOG')), 'the visit logged no error');

    const replay = rig();
    replay.terminal.receive(new Uint8Array(Buffer.concat(recorded)));
    assert.equal(replay.terminal.scene.describe(), session.terminal.scene.describe());
  });
});

describe('a BBS that speaks telnet', () => {
  it('hands the door its telnet socket; the terminal negotiates and sees only the door\'s stream', { skip: !fs.existsSync(FLIPO) && `no door at ${FLIPO}` }, async () => {
    const dir = tempDir('game');
    fs.cpSync(path.join(ROOT, 'assets/sample'), dir, { recursive: true });
    fs.copyFileSync(path.join(ROOT, 'tests/common/DOOR.SYS'), path.join(dir, 'DOOR.SYS')); // the sample caller
    fs.writeFileSync(path.join(dir, 'SCORE.DAT'), 'SCORES\r\n'); // the bulletin's header, so the visit logs nothing
    const keys = sysopKeyboard(tempDir('keys'));
    let exited: Promise<number | null> = Promise.resolve(null);
    const server = net.createServer((socket) => {
      const door = spawn('setsid', [FLIPO, '1'], {
        cwd: dir,
        env: { ...process.env, FLIPO_COM1: 'fd:3,telnet', FLIPO_DRIVES: 'C=/', FLIPO_SCREEN: path.join(dir, 'SCREEN.TXT'), FLIPO_KEYS: keys.path },
        stdio: ['ignore', 'ignore', 'ignore', socket],
      });
      exited = new Promise((resolve) => door.once('exit', (code) => {
        socket.destroy();
        resolve(code);
      }));
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const port = (server.address() as net.AddressInfo).port;
      const session = await Session.connect(`telnet:127.0.0.1:${port}`, { store: tempDir('store') });
      await passTitle(session, keys);
      await session.closed;
      assert.equal(await exited, 0);
      const commands = session.terminal.log.flatMap((e) => (e.kind === 'command' || e.kind === 'unknown' ? [e.text] : []));
      assert.deepEqual(commands.slice(-2), ['fIBMSTD.FNT', '2GEXIT']);
      assert.equal(session.terminal.screen.text().trim(), '', 'no negotiation byte reached the screen');
      assert.ok(!fs.existsSync(path.join(dir, 'QKERROR.LOG')));
    } finally {
      server.close();
    }
  });
});

// The door's archiver and ZMODEM sender on the far end of the line (tests/transfer/upload_helper.cpp).
const UPLOAD = process.env.FLIPO_UPLOAD ?? path.join(ROOT, 'build/tests/transfer/flipo_upload');

describe("the door's own upload", () => {
  it('arrives from its sender, the archive unpacked, with the signatures the door computes', { skip: !fs.existsSync(UPLOAD) && `no upload helper at ${UPLOAD}` }, async () => {
    const dir = gameDir();
    const store = tempDir('store');
    const session = Session.startDoor(UPLOAD, ['FLIPOV1.ZIP', 'FLIPOv1.RES', 'FLIPOv1.THE'], { cwd: dir, store, stdio: 'pipe', env: { FLIPO_DRIVES: 'C=/' } });
    const exited = new Promise<number | null>((resolve) => session.child!.once('exit', (code) => resolve(code)));
    await session.closed;
    assert.equal(await exited, 0);
    const received = session.terminal.log.flatMap((e) => (e.kind === 'fileReceived' ? [`${e.archive ?? '-'} ${e.name} ${e.signature}`] : []));
    // The sender offers names in lower case (as ZMODEM senders do); the archive's entries keep theirs.
    assert.deepEqual(received, [
      'flipov1.zip FLIPOV1.RES 40000,1998,3,7,14,5,8',
      'flipov1.zip FLIPOV1.THE 9000,1999,12,31,23,59,58',
      '- FLIPOV1.RES 40000,1998,3,7,14,5,8',
      '- FLIPOV1.THE 9000,1999,12,31,23,59,58',
    ]);
    assert.ok(session.terminal.log.some((e) => e.kind === 'transferEnded' && e.outcome === 'done'));
    for (const name of ['FLIPOv1.RES', 'FLIPOv1.THE']) {
      assert.ok(fs.readFileSync(path.join(store, name.toUpperCase())).equals(fs.readFileSync(path.join(dir, name))), name);
    }
  });
});

/**
 * The door's upload helper behind a host that is not binary-safe: its terminal layer turns every
 * LF the door sends into CR LF on the way to the caller, as a BBS that writes a door's output
 * through its own text path does.
 */
function uploadThroughCrLfRelay(escapeControls: boolean, clockRate = 1): { session: Session; exited: Promise<number | null>; dir: string; store: string } {
  const dir = gameDir();
  const store = tempDir('store');
  const child = spawn(UPLOAD, ['FLIPOV1.ZIP', 'FLIPOv1.RES', 'FLIPOv1.THE'], {
    cwd: dir,
    env: { ...process.env, FLIPO_DRIVES: 'C=/', FLIPO_COM1: 'fd:3', FLIPO_CLOCK_RATE: String(clockRate) },
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
  });
  const doorLine = child.stdio[3] as Duplex;
  const relay = new Duplex({
    read() {},
    write(chunk: Buffer, _encoding, done) {
      doorLine.write(chunk, done);
    },
    final(done) {
      doorLine.end();
      done();
    },
  });
  doorLine.on('data', (chunk: Buffer) => {
    const out: number[] = [];
    for (const b of chunk) {
      if (b === 0x0a) out.push(0x0d);
      out.push(b);
    }
    relay.push(Buffer.from(out));
  });
  doorLine.on('end', () => relay.push(null));
  doorLine.on('error', () => relay.destroy());
  const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
  // The helper gives up on a silent receiver after its own timeouts; ours must answer sooner.
  const session = new Session(relay, { store, escapeControls, transferTimeout: 2_000 }, child);
  return { session, exited, dir, store };
}

describe('the upload through a host that turns LF into CR LF', { skip: !fs.existsSync(UPLOAD) && `no upload helper at ${UPLOAD}` }, () => {
  it('completes and verifies when the terminal asks for escaped control characters', async () => {
    const { session, exited, dir, store } = uploadThroughCrLfRelay(true);
    await session.closed;
    assert.equal(await exited, 0);
    assert.ok(session.terminal.log.some((e) => e.kind === 'transferEnded' && e.outcome === 'done'));
    for (const name of ['FLIPOv1.RES', 'FLIPOv1.THE']) {
      assert.ok(fs.readFileSync(path.join(store, name.toUpperCase())).equals(fs.readFileSync(path.join(dir, name))), name);
    }
  });

  it('fails cleanly without it: the transfer ends as failed and no damaged file is kept', async () => {
    // The sender gives up on its own and hangs up; the terminal ends the upload as failed. Its
    // clock runs ten times as fast, so that its retries take seconds, not half a minute.
    const { session, exited, store } = uploadThroughCrLfRelay(false, 10);
    await session.closed;
    assert.notEqual(await exited, 0);
    const log = session.terminal.log;
    assert.ok(log.some((e) => e.kind === 'problem' && e.message === 'binary header fails its CRC'));
    const ended = log.filter((e) => e.kind === 'transferEnded');
    assert.deepEqual(ended, [{ kind: 'transferEnded', outcome: 'failed', message: 'the line closed during the transfer' }]);
    for (const name of ['FLIPOV1.RES', 'FLIPOV1.THE', 'FLIPOV1.ZIP']) assert.ok(!fs.existsSync(path.join(store, name)), name);
  });
});

describe('the game directory, shipped by the door', () => {
  it('arrives in an empty store, and every screen of a visit draws from those files alone', { skip: !fs.existsSync(UPLOAD) && `no upload helper at ${UPLOAD}` }, async () => {
    const dir = makeGameDir();
    const store = tempDir('shipped');
    const session = Session.startDoor(UPLOAD, ['$QK$T001.ZIP', ...RESOURCE_FILES], { cwd: dir, store, stdio: 'pipe', env: { FLIPO_DRIVES: 'C=/' } });
    await session.closed;
    const t = session.terminal;
    for (const name of RESOURCE_FILES) {
      const size = fs.statSync(path.join(dir, name)).size;
      assert.equal(fileSignature(t.store, name), `${size},2026,12,1,12,0,0`, `${name}: the signature the door computes for its copy`);
    }
    const problems: string[] = [];
    t.on((e) => e.kind === 'problem' && problems.push(e.message));
    t.receive(recordedVisit());
    assert.deepEqual(problems, []);
  });
});
