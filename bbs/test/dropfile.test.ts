import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { describe, it } from 'node:test';
import { cleanName, doorSys } from '../src/dropfile.js';
import { dropFolder, parseDrives } from '../src/setup.js';

/** Line n (from 1) the way the door reads the file: text up to each line end. */
function doorLine(file: Buffer, n: number): string {
  return file.toString('latin1').split(/\r\n|\r|\n/)[n - 1] ?? '';
}

describe('the caller name in DOOR.SYS', () => {
  const cases: [string, string, string][] = [
    ['line ends cannot add lines', 'Eve\r\n1\r\n', 'Eve1'],
    ['every control byte goes', 'A\x00l\x07i\x1bc\x7fe\xff', 'Alice'],
    ['blanks trimmed and made one', '  Bob   the  Builder  ', 'Bob the Builder'],
    ['cut to the 50 characters the door keeps', 'x'.repeat(70), 'x'.repeat(50)],
    ['CP437 letters kept', 'J\x81rgen', 'J\x81rgen'],
    ['nothing but control bytes is no name', '\r\n\t', ''],
  ];
  for (const [what, typed, kept] of cases) {
    it(what, () => {
      const name = cleanName(Buffer.from(typed, 'latin1'));
      assert.equal(name.toString('latin1'), kept);
      const file = doorSys({ node: 3, name, seconds: 1800, via: 'Web caller', now: new Date(2026, 11, 24, 9, 5) });
      assert.equal(file.toString('latin1').split('\r\n').length - 1, 52, '52 lines, each ended by CR LF');
      assert.equal(doorLine(file, 1), 'COM1:');
      assert.equal(doorLine(file, 10), kept);
      assert.equal(doorLine(file, 18), '1800', 'the granted seconds stay on line 18');
      assert.equal(doorLine(file, 19), '30');
    });
  }
});

describe('where a node drop file goes', () => {
  const game = fs.mkdtempSync(path.join(os.tmpdir(), 'flipo-drop-'));
  fs.mkdirSync(path.join(game, 'Nodes', 'One'), { recursive: true });
  const drives = parseDrives(`C=/;G=${game}`);
  const cases: [string, string][] = [
    ['n/a', game],
    ['N/A', game],
    ['NODE2', path.join(game, 'NODE2')],
    ['NODES\\ONE\\', path.join(game, 'Nodes', 'One')],
    ['G:\\NODES\\ONE\\DOOR.SYS', path.join(game, 'Nodes', 'One')],
    [`C:${game.replace(/\//g, '\\')}\\NODE1`, path.join(game, 'NODE1')],
    ['DOOR.SYS', game],
  ];
  for (const [location, folder] of cases) it(location, () => assert.equal(dropFolder(location, game, drives), folder));

  it('says so when the drive is not mapped', () => assert.throws(() => dropFolder('Q:\\BBS', game, drives), /drive Q/));
});
