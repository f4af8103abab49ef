// The BBS against far ends that open lines and leave them idle, connect and
// hang up in a loop, or ping without end: the lines at the name prompt stay
// bounded, a call that finds no descriptor is lost alone, and the page and a
// caller are served throughout.

import assert from 'node:assert/strict';
import { ChildProcess, spawn } from 'node:child_process';
import * as http from 'node:http';
import * as net from 'node:net';
import * as path from 'node:path';
import { describe, it } from 'node:test';
import { WebSocket } from 'ws';
import { FIXTURE_DOOR, gameDir, startBbs, TOP, until, WebCaller, WEB } from './helpers.js';

const MAIN = path.join(TOP, 'bbs', 'dist', 'src', 'main.js');

/** The BBS from its command line, under a descriptor limit, with what it logs kept. */
class BbsProcess {
  readonly child: ChildProcess;
  log = '';
  readonly ports: Promise<{ web: number; telnet: number }>;
  exited = false;

  constructor(descriptors: number, args: string[]) {
    const game = gameDir(2);
    this.child = spawn('prlimit', [`--nofile=${descriptors}`, process.execPath, MAIN, '--door', FIXTURE_DOOR, '--game', game, '--web', WEB, '--port', '0', ...args], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child.stdout!.on('data', (d: Buffer) => (this.log += d.toString('latin1')));
    this.child.stderr!.on('data', (d: Buffer) => (this.log += d.toString('latin1')));
    this.child.once('exit', () => (this.exited = true));
    this.ports = until(() => /listening: /.test(this.log) || this.exited, 'the BBS listening').then(() => {
      const m = /listening: browser http:\/\/127\.0\.0\.1:(\d+)\/ {2}telnet 127\.0\.0\.1 (\d+)/.exec(this.log);
      if (!m) throw new Error(`the BBS did not start: ${this.log}`);
      return { web: Number(m[1]), telnet: Number(m[2]) };
    });
  }

  stop(): Promise<void> {
    if (this.exited) return Promise.resolve();
    return new Promise((resolve) => {
      this.child.once('exit', () => resolve());
      this.child.kill('SIGTERM');
    });
  }
}

/**
 * n connections from a loopback address of their own that send nothing, opened 200 at a time as
 * a flood would (more at once only overflows the kernel's queue of the listening socket, whose
 * connections then wait on its retries); each batch is done once each of its connections is open
 * (or, `answered`, has the BBS's first bytes) or is closed.
 */
async function idle(port: number, n: number, from: string, answered = false): Promise<net.Socket[]> {
  const sockets: net.Socket[] = [];
  for (let batch = 0; batch < n; batch += 200) {
    const settled: Promise<void>[] = [];
    for (let k = batch; k < Math.min(n, batch + 200); k++) {
      const s = net.connect({ port, host: '127.0.0.1', localAddress: from });
      s.on('error', () => {});
      s.on('data', () => {});
      sockets.push(s);
      settled.push(new Promise((resolve) => {
        s.once(answered ? 'data' : 'connect', () => resolve());
        s.once('close', () => resolve());
      }));
    }
    await Promise.all(settled);
  }
  return sockets;
}

function getPage(port: number): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/', agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode ?? 0));
    });
    req.on('error', reject);
  });
}

async function webCall(port: number, name: string): Promise<WebCaller> {
  const c = new WebCaller(port);
  await c.waitFor('Your name: ');
  c.send(`${name}\r`);
  await c.waitFor('door node=');
  return c;
}

/** A telnet caller by hand: the prompt, a name, the door. */
async function telnetCall(port: number, name: string): Promise<net.Socket> {
  const s = net.connect({ port, host: '127.0.0.1' });
  let text = '';
  s.on('data', (d: Buffer) => (text += d.toString('latin1')));
  await until(() => text.includes('Your name: '), 'the telnet prompt');
  s.write(`${name}\r\n`);
  await until(() => text.includes('door node='), `the door for ${name}`);
  return s;
}

describe('the BBS under idle connections', { timeout: 120_000 }, () => {
  it('holds 2,000 idle lines with 1,024 descriptors: the prompt is bounded per address, the page and callers are served', async () => {
    const bbs = new BbsProcess(1024, []);
    const held: net.Socket[] = [];
    try {
      const ports = await bbs.ports;
      held.push(...(await idle(ports.telnet, 2000, '127.0.0.2', true)));
      held.push(...(await idle(ports.web, 500, '127.0.0.3')));
      await until(() => /refused via=telnet address=127\.0\.0\.2 reason="Too many lines from your address/.test(bbs.log), 'the refusals logged');
      assert.equal(await getPage(ports.web), 200);
      const web = await webCall(ports.web, 'Ann');
      const telnet = await telnetCall(ports.telnet, 'Ben');
      assert.ok(!bbs.exited, bbs.log);
      // A flood is a few lines of the log, not one a connection.
      assert.ok(bbs.log.split('\n').length < 50, bbs.log);
      web.ws.close();
      telnet.destroy();
    } finally {
      for (const s of held) s.destroy();
      await bbs.stop();
    }
  });

  it('loses only the calls that find no descriptor, and serves again once they hang up', async () => {
    // Bounds above the descriptors: the accepts themselves fail.
    const bbs = new BbsProcess(1024, ['--max-waiting', '5000', '--max-waiting-per-address', '5000']);
    let held: net.Socket[] = [];
    try {
      const ports = await bbs.ports;
      held = await idle(ports.telnet, 2000, '127.0.0.2', true);
      // Past its descriptors the BBS cannot keep a line: those are closed as they come.
      assert.ok(held.filter((s) => s.destroyed).length > 500, 'lines past the descriptors were closed');
      assert.ok(!bbs.exited, bbs.log);
      for (const s of held) s.destroy();
      held = [];
      // The BBS sees the hang-ups as they come; the page is there once descriptors are free.
      let status = 0;
      for (const end = Date.now() + 15_000; status !== 200 && Date.now() < end; ) status = await getPage(ports.web).catch(() => 0);
      assert.equal(status, 200);
      const web = await webCall(ports.web, 'Ann');
      assert.ok(!bbs.exited, bbs.log);
      web.ws.close();
    } finally {
      for (const s of held) s.destroy();
      await bbs.stop();
    }
  });
});

/** A WebSocket to the line, held until `release`: what the BBS said, its close code, or the HTTP refusal. */
function heldCall(port: number, release: Promise<void>): { answered: Promise<void>; ended: Promise<{ text: string; code: number; error: string }> } {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/line`);
  let text = '';
  let error = '';
  let answer: () => void = () => {};
  const answered = new Promise<void>((resolve) => (answer = resolve));
  ws.on('message', (d: Buffer) => {
    text += d.toString('latin1');
    if (text.includes('Your name: ')) answer();
  });
  ws.on('error', (e) => (error = e.message));
  void release.then(() => ws.close());
  const ended = new Promise<{ text: string; code: number; error: string }>((resolve) =>
    ws.on('close', (code) => {
      answer();
      resolve({ text, code, error });
    }),
  );
  return { answered, ended };
}

describe('the BBS against what hostile callers tried before', { timeout: 120_000 }, () => {
  it('takes 500 WebSockets at once: a few to the prompt, the rest refused at once; a caller after them is served', async () => {
    const r = await startBbs({ door: FIXTURE_DOOR });
    try {
      let most = 0;
      const watch = setInterval(() => (most = Math.max(most, r.bbs.waitingLines())), 1);
      let release: () => void = () => {};
      const released = new Promise<void>((resolve) => (release = resolve));
      const calls = Array.from({ length: 500 }, () => heldCall(r.bbs.port, released));
      await Promise.all(calls.map((c) => c.answered));
      release();
      const ends = await Promise.all(calls.map((c) => c.ended));
      clearInterval(watch);
      assert.ok(most <= 8, `${most} lines at the prompt at once`);
      const prompted = ends.filter((e) => e.text.includes('Your name: ')).length;
      const told = ends.filter((e) => e.text.includes('Too many lines from your address are at the name prompt.') && e.code === 1013).length;
      const turnedAway = ends.filter((e) => /503/.test(e.error)).length;
      assert.equal(prompted + told + turnedAway, 500, JSON.stringify(ends.find((e) => !e.text && !/503/.test(e.error))));
      assert.ok(prompted >= 8 && told > 0, `${prompted} prompted, ${told} told`);
      await until(() => r.bbs.waitingLines() === 0, 'every place at the prompt given back');
      const c = await webCall(r.bbs.port, 'Ann');
      c.ws.close();
    } finally {
      await r.stop();
    }
  });

  it('gives back every place of 200 lines that connect and hang up at once, telnet and web', async () => {
    const r = await startBbs({ door: FIXTURE_DOOR });
    try {
      for (let k = 0; k < 200; k++) {
        const s = net.connect({ port: r.bbs.telnetPort, host: '127.0.0.1' });
        s.on('error', () => {});
        await new Promise((resolve) => s.once('connect', resolve));
        s.destroy();
        const ws = new WebSocket(`ws://127.0.0.1:${r.bbs.port}/line`);
        ws.on('error', () => {});
        if (k % 2) await new Promise((resolve) => ws.once('open', resolve));
        ws.terminate();
      }
      await until(() => r.bbs.waitingLines() === 0, 'every place at the prompt given back');
      const telnet = await telnetCall(r.bbs.telnetPort, 'Ann');
      const web = await webCall(r.bbs.port, 'Ben');
      assert.deepEqual(r.bbs.busyNodes(), [1, 2]);
      telnet.destroy();
      web.ws.close();
    } finally {
      await r.stop();
    }
  });

  it('drops only the line of a ping flood at the prompt, and takes the next caller', async () => {
    const r = await startBbs({ door: FIXTURE_DOOR });
    try {
      const flood = new WebCaller(r.bbs.port);
      await flood.waitFor('Your name: ');
      // The WebSocket library answers some and then drops the line; either way nothing else is touched.
      for (let k = 0; k < 20_000 && flood.ws.readyState === WebSocket.OPEN; k++) flood.ws.ping(Buffer.alloc(125, k & 255));
      const other = await webCall(r.bbs.port, 'Ann');
      flood.ws.terminate();
      await until(() => r.bbs.waitingLines() === 0, 'the flooding line gone from the prompt');
      other.ws.close();
    } finally {
      await r.stop();
    }
  });
});
