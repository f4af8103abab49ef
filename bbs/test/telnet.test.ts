// The BBS's telnet side: what it asks a caller's terminal and how it reads the answers, the
// door's text in UTF-8 for a client that shows it, and a plain telnet client in a UTF-8 terminal
// (tmux) told where the game is played.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, it } from 'node:test';
import { cp437ToUtf8, TelnetPrompt } from '../src/telnet.js';
import { startBbs } from './helpers.js';

const IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
const BINARY = 0, TTYPE = 24, NEW_ENVIRON = 39, CHARSET = 42;
const text = (s: string) => [...Buffer.from(s, 'latin1')];
const sub = (...b: number[]) => [IAC, SB, ...b, IAC, SE];

function prompt() {
  const sent: number[] = [];
  const p = new TelnetPrompt((b) => sent.push(...b));
  p.greeting();
  return { p, sent };
}

describe("the BBS's telnet side", () => {
  it('reads what the terminal says of itself: its type, its language, its character set', () => {
    const cases: { name: string; answers: number[][]; qkterm: boolean; utf8: boolean }[] = [
      { name: 'qkterm', answers: [[IAC, WILL, TTYPE], sub(TTYPE, 0, ...text('QKTERM')), [IAC, WONT, NEW_ENVIRON], [IAC, DONT, CHARSET]], qkterm: true, utf8: false },
      { name: 'a UTF-8 language', answers: [[IAC, WILL, TTYPE], sub(TTYPE, 0, ...text('XTERM')), sub(TTYPE, 0, ...text('XTERM')), [IAC, WILL, NEW_ENVIRON], sub(NEW_ENVIRON, 0, 0, ...text('LANG'), 1, ...text('en_US.UTF-8'))], qkterm: false, utf8: true },
      { name: 'a language of another set', answers: [[IAC, WILL, NEW_ENVIRON], sub(NEW_ENVIRON, 0, 0, ...text('LANG'), 1, ...text('de_DE.ISO-8859-1'))], qkterm: false, utf8: false },
      { name: 'CHARSET accepted', answers: [[IAC, DO, CHARSET], sub(CHARSET, 2, ...text('UTF-8'))], qkterm: false, utf8: true },
      { name: 'MTTS with its UTF-8 bit', answers: [[IAC, WILL, TTYPE], sub(TTYPE, 0, ...text('MUDLET')), sub(TTYPE, 0, ...text('ANSI-256COLOR')), sub(TTYPE, 0, ...text('MTTS 141'))], qkterm: false, utf8: true },
      { name: 'MTTS without it', answers: [[IAC, WILL, TTYPE], sub(TTYPE, 0, ...text('X')), sub(TTYPE, 0, ...text('Y')), sub(TTYPE, 0, ...text('MTTS 137'))], qkterm: false, utf8: false },
      { name: 'a type not asked for', answers: [sub(TTYPE, 0, ...text('QKTERM'))], qkterm: false, utf8: false },
    ];
    for (const c of cases) {
      const { p } = prompt();
      for (const a of c.answers) assert.deepEqual([...p.decode(Uint8Array.from(a))], [], c.name);
      assert.equal(p.caller.qkterm, c.qkterm, c.name);
      assert.equal(p.caller.utf8, c.utf8, c.name);
    }
  });

  it('asks again for the next terminal type until the list repeats, and refuses what it does not do', () => {
    const { p, sent } = prompt();
    p.decode(Uint8Array.from([IAC, WILL, TTYPE]));
    assert.deepEqual(sent.splice(0), sub(TTYPE, 1));
    p.decode(Uint8Array.from(sub(TTYPE, 0, ...text('XTERM'))));
    assert.deepEqual(sent.splice(0), sub(TTYPE, 1));
    p.decode(Uint8Array.from(sub(TTYPE, 0, ...text('XTERM'))));
    assert.deepEqual(sent.splice(0), [], 'the list has come round');
    // qkterm's greeting: binary mode both ways, refused while the BBS itself talks.
    assert.deepEqual([...p.decode(Uint8Array.from([65, IAC, WILL, BINARY, IAC, DO, BINARY, 66, IAC, IAC]))], [65, 66, IAC]);
    assert.deepEqual(sent.splice(0), [IAC, DONT, BINARY, IAC, WONT, BINARY]);
    p.decode(Uint8Array.from([IAC, DO, 1, IAC, DO, 3]));
    assert.deepEqual(sent.splice(0), [], 'echo and go-ahead were offered: these are the answers');
  });

  it("turns the door's CP437 into UTF-8 and leaves its telnet commands whole, split anywhere", () => {
    const door = [0xc9, 0xcd, 0xbb, 65, IAC, WILL, BINARY, 0xb0, IAC, IAC, IAC, SB, TTYPE, 0xc9, IAC, SE, 0xdb];
    const want = Buffer.concat([Buffer.from('╔═╗A'), Buffer.from([IAC, WILL, BINARY]), Buffer.from('░\u00a0'), Buffer.from([IAC, SB, TTYPE, 0xc9, IAC, SE]), Buffer.from('█')]);
    for (const size of [1, 2, 100]) {
      const t = cp437ToUtf8();
      const out: Buffer[] = [];
      for (let i = 0; i < door.length; i += size) out.push(t(Uint8Array.from(door.slice(i, i + size))));
      assert.deepEqual(Buffer.concat(out), want, `chunks of ${size}`);
    }
  });
});

function hasTmux(): boolean {
  try {
    execFileSync('tmux', ['-V']);
    execFileSync('sh', ['-c', 'command -v telnet']);
    return true;
  } catch {
    return false;
  }
}

describe('a plain telnet caller', { timeout: 120_000, skip: !hasTmux() && 'no tmux or telnet' }, () => {
  it('is told where the game is played, with borders drawn right in his UTF-8 terminal', async () => {
    const r = await startBbs({ nodes: 1 });
    const socket = `flipo-telnet-${process.pid}`;
    const tmux = (...args: string[]) => execFileSync('tmux', ['-L', socket, '-f', '/dev/null', '-u', ...args], { encoding: 'utf8' });
    // With what scrolled away or was cleared: the door clears the screen for its own page.
    const screen = () => tmux('capture-pane', '-p', '-S', '-200', '-t', 'caller');
    const waitFor = async (wanted: string, ms: number) => {
      const end = Date.now() + ms;
      while (!screen().includes(wanted)) {
        if (Date.now() > end) throw new Error(`no ${JSON.stringify(wanted)} on the caller's screen:\n${screen()}`);
        await new Promise((res) => setTimeout(res, 100));
      }
    };
    try {
      tmux('new-session', '-d', '-x', '100', '-y', '45', '-s', 'caller', '-e', 'LANG=C.UTF-8', '-e', 'LC_ALL=C.UTF-8', 'telnet; sleep 60');
      await waitFor('telnet>', 10_000);
      // The caller's client tells his language when the BBS asks for it.
      tmux('send-keys', '-t', 'caller', 'environ export LANG', 'Enter');
      tmux('send-keys', '-t', 'caller', `open 127.0.0.1 ${r.bbs.telnetPort}`, 'Enter');
      await waitFor('Your name:', 10_000);
      const ended = r.nextCall();
      tmux('send-keys', '-t', 'caller', 'Ted Plain', 'Enter');
      await waitFor('Returning you to the BBS', 60_000);
      const shown = screen();
      assert.match(shown, new RegExp(`http://127\\.0\\.0\\.1:${r.bbs.port}/`));
      assert.match(shown, new RegExp(`qkterm telnet:127\\.0\\.0\\.1:${r.bbs.telnetPort}`));
      assert.match(shown, /╔═{20,}╗/, shown);
      assert.match(shown, /║ +Your terminal did not answer as QK-TERM does\. +║/);
      assert.equal((await ended).exit, '0');
    } finally {
      try {
        tmux('kill-server');
      } catch {
        // gone already
      }
      await r.stop();
    }
  });
});
