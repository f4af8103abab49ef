// The BBS with a stand-in door: node choice, the drop file, refusals and
// hang-ups. The real door's visits are in door.test.ts.

import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as http from 'node:http';
import * as os from 'node:os';
import * as path from 'node:path';
import { describe, it } from 'node:test';
import { FIXTURE_DOOR, startBbs, until, WebCaller } from './helpers.js';

function get(port: number, url: string, method = 'GET', headers: http.OutgoingHttpHeaders = {}): Promise<{ status: number; body: string; headers: http.IncomingHttpHeaders }> {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: url, method, headers }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, body, headers: res.headers }));
    });
    req.on('error', reject);
    req.end();
  });
}

async function call(port: number, name: string): Promise<WebCaller> {
  const c = new WebCaller(port);
  await c.opened;
  await c.waitFor('Your name: ');
  c.send(`${name}\r`);
  return c;
}

describe('the BBS', { timeout: 60_000 }, () => {
  it('gives each caller the lowest free node and that node its drop file', async () => {
    const r = await startBbs({ door: FIXTURE_DOOR, nodes: 3 });
    try {
      const a = await call(r.bbs.port, 'Ann');
      await a.waitFor('door node=1');
      const b = await call(r.bbs.port, 'Ben');
      await b.waitFor('door node=2');
      assert.match(a.text, /lines=52 name="Ann" seconds=3600 port=COM1:/);
      // Told what happens while the door starts, before its first screen.
      assert.match(b.text, /Your name: Ben\r\nStarting FLIPO on node 2\.\.\.\r\ndoor node=2/);
      const ended = r.nextCall();
      a.ws.close();
      assert.equal((await ended).node, 1);
      const c = await call(r.bbs.port, 'Cid');
      await c.waitFor('door node=1', 15_000);
      assert.deepEqual(r.bbs.busyNodes(), [1, 2]);
      b.send('keys');
      await b.waitFor('got 4');
    } finally {
      await r.stop();
    }
  });

  it('keeps a name with line ends from setting any other drop-file line', async () => {
    const r = await startBbs({ door: FIXTURE_DOOR, nodes: 1, minutes: 5 });
    try {
      // The first CR ends the name; what follows it in the same message is not taken for anything.
      const c = new WebCaller(r.bbs.port);
      await c.waitFor('Your name: ');
      c.send('Eve\x01\x1b[2J\r\n1\r\n');
      await c.waitFor('door node=1');
      assert.match(c.text, /lines=52 name="Eve\[2J" seconds=300 /);
      const sys = fs.readFileSync(path.join(r.game, 'NODE1', 'DOOR.SYS'), 'latin1').split('\r\n');
      assert.equal(sys.length, 53);
      assert.equal(sys[17], '300');
    } finally {
      await r.stop();
    }
  });

  it('keeps a name to one node: a second caller is asked again, the same caller calling back waits for his last call', async () => {
    const r = await startBbs({ door: FIXTURE_DOOR, hangupGraceMs: 500, env: { FIXTURE_STUBBORN: '1' } });
    try {
      const first = await call(r.bbs.port, 'Ann');
      await first.waitFor('door node=1');
      const other = await call(r.bbs.port, 'ANN');
      await other.waitFor('ANN is playing on node 1 already.\r\nYour name: ');
      other.ws.close();
      first.ws.close(); // a reloaded page: the old line goes, the new one calls at once
      const again = await call(r.bbs.port, 'Ann');
      await again.waitFor('Your last call on node 1 is ending, one moment...');
      await again.waitFor('door node=1 ');
      assert.equal(r.log.filter((l) => l.startsWith('call node=1')).length, 1);
    } finally {
      await r.stop();
    }
  });

  it('tells the caller when every node is busy and closes the line, the others playing on', async () => {
    const r = await startBbs({ door: FIXTURE_DOOR, nodes: 1 });
    try {
      const a = await call(r.bbs.port, 'Ann');
      await a.waitFor('door node=1');
      const b = new WebCaller(r.bbs.port);
      await b.closed;
      assert.match(b.text, /All 1 node is busy\. Please call again later\./);
      assert.equal(b.closeCode, 1008);
      a.send('still here');
      await a.waitFor('got 10');
      assert.ok(r.log.some((l) => /^refused via=web reason="All 1 node is busy/.test(l)));
    } finally {
      await r.stop();
    }
  });

  it('hangs up on a caller who gives no name in time', async () => {
    const r = await startBbs({ door: FIXTURE_DOOR, loginTimeoutMs: 300 });
    try {
      const c = new WebCaller(r.bbs.port);
      await c.closed;
      assert.match(c.text, /No name was given within 0 seconds\. Goodbye\./);
      assert.deepEqual(r.bbs.busyNodes(), []);
    } finally {
      await r.stop();
    }
  });

  it('closes the line of a caller whose message is too large, before the door and while in it', async () => {
    const r = await startBbs({ door: FIXTURE_DOOR, maxMessage: 1000 });
    try {
      const early = new WebCaller(r.bbs.port);
      await early.opened;
      early.send(Buffer.alloc(1001, 0x41));
      await early.closed;
      assert.equal(early.closeCode, 1009);
      assert.match(early.text, /message too large \(1001 bytes, at most 1000\)/);

      const other = await call(r.bbs.port, 'Ann');
      await other.waitFor('door node=1');
      const late = await call(r.bbs.port, 'Ben');
      await late.waitFor('door node=2');
      const ended = r.nextCall();
      late.send(Buffer.alloc(5000));
      await late.closed;
      assert.equal(late.closeCode, 1009);
      assert.equal((await ended).node, 2, 'the door of that caller was hung up');
      other.send('ok');
      await other.waitFor('got 2');
    } finally {
      await r.stop();
    }
  });

  it('lets a flooding caller wait on his own door, not the others', async () => {
    const r = await startBbs({ door: FIXTURE_DOOR, env: { FIXTURE_DEAF: '1' } });
    try {
      const flood = await call(r.bbs.port, 'Flo');
      await flood.waitFor('door node=1');
      const chunk = Buffer.alloc(4000, 0x42);
      for (let i = 0; i < 2000; i++) flood.send(chunk); // 8 MB the door never reads
      const other = await call(r.bbs.port, 'Ann');
      await other.waitFor('door node=2');
      assert.ok(process.memoryUsage().rss < 1024 * 1024 * 1024);
    } finally {
      await r.stop();
    }
  });

  it("gathers a door's stream of small writes into few messages, every byte in order", async () => {
    const pieces = 2000;
    const r = await startBbs({ door: FIXTURE_DOOR, nodes: 1, env: { FIXTURE_STREAM: String(pieces) } });
    try {
      const c = await call(r.bbs.port, 'Ann');
      let messages = 0;
      c.ws.on('message', () => messages++);
      await c.waitFor('door node=1');
      const expected = Array.from({ length: pieces }, (_, k) => String.fromCharCode(0x41 + (k % 26)).repeat(1024)).join('');
      const from = c.text.indexOf('\r\n', c.text.indexOf('door node=1')) + 2;
      await until(() => c.text.length >= from + expected.length, 'the stream');
      assert.ok(c.text.slice(from) === expected, 'the stream arrives whole and in order');
      // 200 ms of writes at most one message every 2 ms apart: far fewer messages than writes.
      assert.ok(messages < pieces / 5, `${messages} messages for ${pieces} writes`);
      c.send('k');
      await c.waitFor('got 1');
    } finally {
      await r.stop();
    }
  });

  it('sends SIGHUP on a hang-up and SIGTERM after the grace time to a door that stays', async () => {
    const signals = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'flipo-sig-')), 'signals');
    const r = await startBbs({ door: FIXTURE_DOOR, hangupGraceMs: 500, env: { FIXTURE_SIGNALS: signals, FIXTURE_STUBBORN: '1' } });
    try {
      const c = await call(r.bbs.port, 'Ann');
      await c.waitFor('door node=1');
      const ended = r.nextCall();
      c.ws.terminate();
      const record = await ended;
      assert.deepEqual(fs.readFileSync(signals, 'latin1').trim().split('\n'), ['started 1', 'SIGHUP', 'SIGTERM']);
      assert.equal(record.exit, '0');
      const line = r.log.find((l) => l.startsWith('call '))!;
      assert.match(line, /^call node=1 via=web name="Ann" start=\S+Z end=\S+Z exit=0$/);
    } finally {
      await r.stop();
    }
  });

  it("serves only its page's own files, and the line only to its own page", async () => {
    const r = await startBbs({ door: FIXTURE_DOOR });
    try {
      const port = r.bbs.port;
      const page = await get(port, '/');
      assert.equal(page.status, 200);
      assert.match(page.body, /<canvas id="screen"/);
      assert.match(String(page.headers['content-security-policy']), /default-src 'self'/);
      assert.equal((await get(port, '/qkterm.js')).status, 200);
      for (const url of ['/../package.json', '/%2e%2e/package.json', '/..%2f..%2fSETUP.DAT', '/SETUP.DAT', '/etc/passwd'])
        assert.equal((await get(port, url)).status, 404, url);
      assert.equal((await get(port, '/', 'POST')).status, 405);
      const foreign = new WebCaller(port, { Origin: 'http://evil.example' });
      await assert.rejects(foreign.opened, /403/);
      const own = new WebCaller(port, { Origin: `http://127.0.0.1:${port}` });
      await own.opened;
      own.ws.close();
      await until(() => r.bbs.busyNodes().length === 0, 'no node taken');
    } finally {
      await r.stop();
    }
  });

  it('answers only to its own host names: another Host gets 403 for the page and the line, whatever its Origin says', async () => {
    const r = await startBbs({ door: FIXTURE_DOOR, hosts: ['bbs.example'] });
    try {
      const port = r.bbs.port;
      // A page on a name rebound to this machine is same-origin with itself: only its Host tells.
      for (const host of [`evil.example:${port}`, 'evil.example', `127.0.0.1.evil.example:${port}`, `localhost.evil.example:${port}`])
        assert.equal((await get(port, '/', 'GET', { Host: host })).status, 403, host);
      const rebound = new WebCaller(port, { Host: `evil.example:${port}`, Origin: `http://evil.example:${port}` });
      await assert.rejects(rebound.opened, /403/);
      for (const host of [`127.0.0.1:${port}`, `localhost:${port}`, `LOCALHOST:${port}`, `bbs.example:${port}`, 'BBS.Example.'])
        assert.equal((await get(port, '/', 'GET', { Host: host })).status, 200, host);
      const named = new WebCaller(port, { Host: `bbs.example:${port}`, Origin: `http://bbs.example:${port}` });
      await named.waitFor('Your name: ');
      named.ws.close();
      assert.deepEqual(r.bbs.busyNodes(), []);
    } finally {
      await r.stop();
    }
  });
});
