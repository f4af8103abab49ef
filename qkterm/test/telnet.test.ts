import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { IAC, TelnetCodec } from '../src/core/telnet.js';

const WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
const BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24;
const bytes = (...b: number[]) => Uint8Array.from(b);

describe('telnet', () => {
  it('answers each offer and request once, agreeing to binary mode and refusing what it does not speak', () => {
    const cases: { name: string; input: number[]; data: number[]; replies: number[] }[] = [
      // The far side's offers may answer our greeting or cross it (a BBS in between kept it):
      // answered once either way, and never again.
      { name: 'binary agreed', input: [IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, BINARY], data: [], replies: [IAC, WILL, BINARY, IAC, DO, BINARY] },
      { name: 'binary refused', input: [IAC, DONT, BINARY, IAC, WONT, BINARY], data: [], replies: [] },
      { name: 'go-ahead suppressed both ways', input: [IAC, WILL, SGA, IAC, DO, SGA], data: [], replies: [IAC, DO, SGA, IAC, WILL, SGA] },
      { name: 'the door echoes', input: [IAC, WILL, ECHO], data: [], replies: [IAC, DO, ECHO] },
      { name: 'we do not echo', input: [IAC, DO, ECHO], data: [], replies: [IAC, WONT, ECHO] },
      { name: 'its terminal type', input: [IAC, DO, TTYPE, IAC, SB, TTYPE, 1, IAC, SE], data: [], replies: [IAC, WILL, TTYPE, IAC, SB, TTYPE, 0, ...Buffer.from('QKTERM'), IAC, SE] },
      { name: 'no type told before it is agreed', input: [IAC, SB, TTYPE, 1, IAC, SE], data: [], replies: [] },
      { name: 'no status option', input: [IAC, DO, 5, IAC, WILL, 5], data: [], replies: [IAC, WONT, 5, IAC, DONT, 5] },
      { name: 'a repeated request changes nothing', input: [IAC, WILL, SGA, IAC, WILL, SGA], data: [], replies: [IAC, DO, SGA] },
      { name: 'binary switched off', input: [IAC, DO, BINARY, IAC, DONT, BINARY, IAC, DONT, BINARY], data: [], replies: [IAC, WILL, BINARY, IAC, WONT, BINARY] },
      { name: 'data around a subnegotiation', input: [65, IAC, SB, TTYPE, 1, IAC, IAC, IAC, SE, 66], data: [65, 66], replies: [] },
      { name: 'a doubled 255 is a data byte', input: [1, IAC, IAC, 2], data: [1, IAC, 2], replies: [] },
      { name: 'one-byte commands carry nothing', input: [IAC, 241, 7, IAC, 249], data: [7], replies: [] },
    ];
    for (const c of cases) {
      const codec = new TelnetCodec();
      codec.greeting();
      const out = codec.decode(bytes(...c.input));
      assert.deepEqual([...out.data], c.data, c.name);
      assert.deepEqual([...out.replies], c.replies, c.name);
    }
  });

  it('keeps its state across chunks, one byte at a time', () => {
    const codec = new TelnetCodec();
    codec.greeting();
    const stream = [0x1d, 0x7b, IAC, IAC, IAC, WILL, SGA, 0x7d, IAC, SB, 31, IAC];
    const data: number[] = [];
    const replies: number[] = [];
    for (const b of stream) {
      const out = codec.decode(bytes(b));
      data.push(...out.data);
      replies.push(...out.replies);
    }
    const end = codec.decode(bytes(SE, 0x41));
    assert.deepEqual(data.concat([...end.data]), [0x1d, 0x7b, IAC, 0x7d, 0x41]);
    assert.deepEqual(replies, [IAC, DO, SGA]);
  });

  it('doubles 255 on the way out, and outside binary mode follows CR with NUL both ways', () => {
    const codec = new TelnetCodec();
    assert.deepEqual([...codec.greeting()], [IAC, WILL, BINARY, IAC, DO, BINARY]);
    // Binary mode begins when the far side agrees, not when we ask for it.
    assert.deepEqual([...codec.encode(bytes(13))], [13, 0]);
    assert.deepEqual([...codec.decode(bytes(13, 0)).data], [13]);
    codec.decode(bytes(IAC, DO, BINARY, IAC, WILL, BINARY));
    assert.equal(codec.binary, true);
    assert.deepEqual([...codec.decode(bytes(13, 0)).data], [13, 0]);
    // An answer to the door ends in 255; ZMODEM data holds any byte.
    assert.deepEqual([...codec.encode(bytes(0x51, IAC, 13, 0))], [0x51, IAC, IAC, 13, 0]);
    const text = new TelnetCodec();
    assert.deepEqual([...text.encode(bytes(13, 10))], [13, 0, 10]);
    assert.deepEqual([...text.decode(bytes(13, 0, 13, 10)).data], [13, 13, 10]);
  });
});
