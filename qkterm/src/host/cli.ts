#!/usr/bin/env node
// The command-line caller: connects to a door, answers every question, plays
// from a script (a file, or standard input), and prints the scene as text.

import * as fs from 'node:fs';
import * as readline from 'node:readline';
import { Terminal } from '../core/index.js';
import { DirectoryStore } from './dirstore.js';
import { writeScreenshot } from './png.js';
import { Session, screenText } from './session.js';

const USAGE = `usage: qkterm [options] tcp:HOST:PORT | telnet:HOST:PORT
       qkterm [options] --door [--cwd DIR] -- COMMAND [ARGS...]
       qkterm [options] --replay FILE

options:
  --store DIR      resource store directory (default ./qkterm-store)
  --script FILE    play from FILE instead of standard input
  --music NAME     the music the terminal says it plays
  --theme NAME     the theme the terminal says it shows
  --sound-off      answer that the sound is off
  --escape-controls  ask the door's ZMODEM sender to escape every control character (ESCCTL),
                   for a BBS whose line is not binary-safe (one that turns LF into CR LF)
  --verbose        print every command and answer as it comes
  --record FILE    keep every byte the door sends in FILE
  --replay FILE    feed a recorded stream to the terminal and print the scene
  --screenshot FILE  at the end, write what the caller sees as a PNG

script lines (one per line, "#" starts a comment):
  wait TEXT        until TEXT shows on the screen (10 s)
  command PREFIX   until a command starting with PREFIX arrives (10 s)
  sleep MS         pause
  key K            a key: one character, or a byte as a number (13, 27)
  scan N           an extended key by scan code, through the key mappings
  line TEXT        a typed line
  square C R       pick board square column C, row R
  click ID|TEXT    click a region or push button, by id or by its text
  at X Y           click at a screen point
  print            print the scene and the text screen
  screenshot FILE  write what the caller sees now as a PNG
  quit             hang up`;

interface Args {
  endpoint?: string;
  door?: string[];
  cwd?: string;
  store?: string;
  script?: string;
  music?: string;
  theme?: string;
  soundOff?: boolean;
  escapeControls?: boolean;
  verbose?: boolean;
  record?: string;
  replay?: string;
  screenshot?: string;
}

function parseArgs(argv: string[]): Args {
  const a: Args = {};
  for (let k = 0; k < argv.length; k++) {
    const arg = argv[k];
    const value = () => {
      if (k + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++k];
    };
    if (arg === '--') {
      a.door = argv.slice(k + 1);
      break;
    } else if (arg === '--door') a.door = [];
    else if (arg === '--cwd') a.cwd = value();
    else if (arg === '--store') a.store = value();
    else if (arg === '--script') a.script = value();
    else if (arg === '--music') a.music = value();
    else if (arg === '--theme') a.theme = value();
    else if (arg === '--sound-off') a.soundOff = true;
    else if (arg === '--escape-controls') a.escapeControls = true;
    else if (arg === '--verbose') a.verbose = true;
    else if (arg === '--record') a.record = value();
    else if (arg === '--replay') a.replay = value();
    else if (arg === '--screenshot') a.screenshot = value();
    else if (arg === '--help' || arg === '-h') throw new Error(USAGE);
    else if (!arg.startsWith('--') && !a.endpoint) a.endpoint = arg;
    else throw new Error(`unknown argument ${arg}\n${USAGE}`);
  }
  if (a.door && a.door.length === 0) throw new Error(`--door needs a command after --\n${USAGE}`);
  if (!a.door && !a.endpoint && !a.replay) throw new Error(USAGE);
  return a;
}

function print(session: Session): void {
  const t = session.terminal;
  process.stdout.write(`--- scene\n${t.scene.describe()}\n--- text screen\n${t.screen.text().replace(/\n+$/, '')}\n---\n`);
}

/** Runs one script line; returns false on quit. */
export async function runLine(session: Session, raw: string): Promise<boolean> {
  const line = raw.replace(/^\s+/, '');
  if (line === '' || line.startsWith('#')) return true;
  const space = line.indexOf(' ');
  const verb = space < 0 ? line : line.slice(0, space);
  const rest = space < 0 ? '' : line.slice(space + 1);
  const t = session.terminal;
  switch (verb) {
    case 'wait':
      await session.waitFor((term) => screenText(term).includes(rest), 10_000, JSON.stringify(rest));
      return true;
    case 'command':
      await session.waitFor((term) => term.log.some((e) => e.kind === 'command' && e.text.startsWith(rest)), 10_000, `command ${rest}`);
      return true;
    case 'sleep':
      await new Promise((r) => setTimeout(r, Number(rest) || 0));
      return true;
    case 'key':
      t.key(/^\d+$/.test(rest) && rest.length > 1 ? Number(rest) : rest === '' ? ' ' : rest);
      return true;
    case 'scan':
      if (!t.scanKey(Number(rest))) throw new Error(`no key mapping for scan code ${rest}`);
      return true;
    case 'line':
      t.typeLine(rest);
      return true;
    case 'square': {
      const [c, r] = rest.split(/[\s,]+/).map(Number);
      t.pickSquare(c, r);
      return true;
    }
    case 'click':
      t.click(/^\d+$/.test(rest) ? Number(rest) : rest);
      return true;
    case 'at': {
      const [x, y] = rest.split(/[\s,]+/).map(Number);
      t.clickAt(x, y);
      return true;
    }
    case 'print':
      print(session);
      return true;
    case 'screenshot':
      if (!rest) throw new Error('screenshot needs a file name');
      writeScreenshot(t, rest);
      return true;
    case 'quit':
      return false;
    default:
      throw new Error(`unknown script line: ${raw}`);
  }
}

function replay(args: Args): void {
  const terminal = new Terminal({
    store: new DirectoryStore(args.store ?? 'qkterm-store'),
    music: args.music,
    theme: args.theme,
    soundOn: !args.soundOff,
    send: () => {},
  });
  terminal.on((e) => {
    if (e.kind === 'unknown') process.stderr.write(`qkterm: unknown command ${JSON.stringify(e.text)} (${e.reason})\n`);
    else if (e.kind === 'problem') process.stderr.write(`qkterm: ${e.message}\n`);
  });
  terminal.receive(new Uint8Array(fs.readFileSync(args.replay!)));
  terminal.idle();
  if (args.screenshot) writeScreenshot(terminal, args.screenshot);
  process.stdout.write(`--- scene\n${terminal.scene.describe()}\n--- text screen\n${terminal.screen.text().replace(/\n+$/, '')}\n---\n`);
}

async function main(): Promise<void> {
  const args = parseArgs(process.argv.slice(2));
  if (args.replay) return replay(args);
  const options = { store: args.store, music: args.music, theme: args.theme, soundOn: !args.soundOff, escapeControls: args.escapeControls };
  const session = args.door
    ? Session.startDoor(args.door[0], args.door.slice(1), { ...options, cwd: args.cwd, stdio: 'inherit' })
    : await Session.connect(args.endpoint!, options);
  if (args.record) {
    const out = fs.openSync(args.record, 'w');
    session.onReceive((bytes) => fs.writeSync(out, bytes));
    session.closed.then(() => fs.closeSync(out));
  }
  session.terminal.on((e) => {
    if (e.kind === 'unknown') process.stderr.write(`qkterm: unknown command ${JSON.stringify(e.text)} (${e.reason})\n`);
    else if (e.kind === 'problem') process.stderr.write(`qkterm: ${e.message}\n`);
    else if (e.kind === 'fileReceived') process.stderr.write(`qkterm: received ${e.name} ${e.signature}\n`);
    else if (e.kind === 'transferEnded') process.stderr.write(`qkterm: transfer ${e.outcome}: ${e.message}\n`);
    else if (args.verbose && e.kind === 'query') process.stderr.write(`qkterm: ${e.text} -> ${e.answer}\n`);
    else if (args.verbose && e.kind === 'command') process.stderr.write(`qkterm: ${e.text}\n`);
  });

  const input = args.script ? fs.createReadStream(args.script) : process.stdin;
  const lines = readline.createInterface({ input, crlfDelay: Infinity });
  let failed = false;
  const play = (async () => {
    for await (const line of lines) {
      if (!(await runLine(session, line))) {
        session.close();
        break;
      }
    }
  })().catch((e: Error) => {
    failed = true;
    process.stderr.write(`qkterm: ${e.message}\n`);
    session.close();
  });
  await session.closed;
  await play;
  lines.close();
  print(session);
  if (args.screenshot) writeScreenshot(session.terminal, args.screenshot);
  process.exitCode = failed ? 1 : 0;
  if (session.child && session.child.exitCode === null) session.child.kill('SIGHUP');
}

if (require.main === module) {
  main().catch((e: Error) => {
    process.stderr.write(`${e.message}\n`);
    process.exit(2);
  });
}
