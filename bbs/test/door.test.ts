// The BBS in front of the real door, with a real telnet client and with the
// terminal core as a WebSocket caller.

import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { describe, it } from 'node:test';
import { createWebSocketStream } from 'ws';
import { startBbs, TelnetCaller, TOP, until, WebCaller } from './helpers.js';

type QkEvent = { kind: string; text?: string; outcome?: string };
interface QkSession {
  terminal: {
    log: QkEvent[];
    screen: { text(): string };
    scene: { visibleTexts(): { text: string }[] };
    on(listener: (e: QkEvent) => void): void;
    key(k: string | number): void;
  };
  closed: Promise<void>;
  waitFor(check: (t: unknown) => boolean, ms: number, what: string): Promise<void>;
}
// eslint-disable-next-line @typescript-eslint/no-require-imports
const { Session, MemoryStore } = require(path.join(TOP, 'qkterm')) as {
  Session: (new (line: unknown, options: { store: unknown }) => QkSession) & { connect(endpoint: string, options: { store: unknown }): Promise<QkSession> };
  MemoryStore: new () => unknown;
};

describe('the real door behind the BBS', { timeout: 90_000 }, () => {
  it('takes a telnet caller: the name prompt, then the door on his socket, and the node is free after', async () => {
    const r = await startBbs({ nodes: 1 });
    try {
      for (const name of ['Tom', 'Tina']) {
        const caller = new TelnetCaller(r.bbs.telnetPort);
        await caller.waitFor('Your name: ');
        const ended = r.nextCall();
        caller.type(`${name}\r\n`);
        const record = await ended;
        await caller.closed;
        assert.equal(record.node, 1, 'the same node again: the first call freed it');
        assert.equal(record.exit, '0');
        const door = caller.text.slice(caller.text.indexOf(`Your name: ${name}`) + 11 + name.length);
        assert.match(door, /\x1d\{|QK-TERM/, `the door's own output reached the caller: ${JSON.stringify(door)}`);
        assert.match(caller.text, /Connection closed by foreign host/);
        assert.deepEqual(r.bbs.busyNodes(), []);
      }
      assert.equal(r.log.filter((l) => l.startsWith('call node=1 via=telnet')).length, 2);
    } finally {
      await r.stop();
    }
  });

  it("lets qkterm's own telnet client play through the telnet port: an empty store, the upload, the lobby and back", async () => {
    const r = await startBbs({ nodes: 1 });
    try {
      const session = await Session.connect(`telnet:127.0.0.1:${r.bbs.telnetPort}`, { store: new MemoryStore() });
      const events: QkEvent[] = [];
      session.terminal.on((e) => events.push(e));
      await until(() => session.terminal.screen.text().includes('Your name:'), 'the name prompt');
      const ended = r.nextCall();
      session.terminal.key('Telly\r');
      await until(() => events.some((e) => e.text === '*MAIN.FX1'), 'the title after the upload', 120_000);
      const transfers = events.filter((e) => e.kind === 'transferEnded').map((e) => e.outcome);
      assert.ok(transfers.length > 0 && transfers.every((o) => o === 'done'), `every upload done: ${transfers.join(' ')}`);
      assert.ok(!session.terminal.screen.text().includes('graphical terminal, and this telnet client is not'), 'qkterm is not told to find one');
      session.terminal.key(13);
      await until(() => session.terminal.scene.visibleTexts().some((t) => t.text.includes('FLIPTON GAMES CURRENTLY BEING PLAYED')), 'the lobby', 60_000);
      session.terminal.key('q');
      const record = await ended;
      await session.closed;
      assert.equal(record.exit, '0');
      assert.deepEqual(r.bbs.busyNodes(), []);
    } finally {
      await r.stop();
    }
  });

  it('starts the door for a name holding line ends with the granted seconds in place', async () => {
    const r = await startBbs({ nodes: 1, minutes: 7 });
    try {
      const caller = new WebCaller(r.bbs.port);
      await caller.opened;
      const session = new Session(createWebSocketStream(caller.ws), { store: new MemoryStore() });
      await caller.waitFor('Your name: ');
      const ended = r.nextCall();
      caller.send('Eve\r\n1\r\n');
      // The door accepted the caller: it asks for the terminal (or, as a door without its
      // bring-up does, hands the terminal back at once).
      await until(() => session.terminal.log.some((e) => e.text === 'dQKTERM' || e.text === '2GEXIT'), 'the door to take the caller', 60_000);
      const sys = fs.readFileSync(path.join(r.game, 'NODE1', 'DOOR.SYS'), 'latin1').split('\r\n');
      assert.deepEqual([sys.length, sys[9], sys[17]], [53, 'Eve', '420']);
      assert.ok(!fs.readFileSync(path.join(r.game, 'SCREEN1.TXT'), 'utf8').includes('NO CARRIER'));
      caller.ws.close();
      const record = await ended;
      assert.equal(record.name, 'Eve');
      assert.equal(record.exit, '0');
    } finally {
      await r.stop();
    }
  });
});
