import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { parseCommand } from '../src/core/index.js';

// The door's golden list of wire texts (tests/terminal/wire_texts.tsv): each text its typed
// builders make, and what this terminal must read from it. The door's tests check the same list
// against its builders, so the two sides cannot drift apart unseen.
const GOLDEN = path.join(__dirname, '../../../tests/terminal/wire_texts.tsv');

describe('wire texts shared with the door', () => {
  const cases = fs
    .readFileSync(GOLDEN, 'latin1')
    .split('\n')
    .filter((line) => line !== '' && !line.startsWith('#'))
    .map((line) => line.split('\t'));

  it('lists the cases', () => {
    assert.ok(cases.length > 40, `only ${cases.length} cases`);
    for (const fields of cases) assert.equal(fields.length, 3, fields.join(' | '));
  });

  it('parses every text the door builds as the list says', () => {
    for (const [name, text, parsed] of cases) {
      assert.deepEqual(parseCommand(text), JSON.parse(parsed), `${name}: ${text}`);
    }
  });
});
