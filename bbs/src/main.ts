#!/usr/bin/env node
// flipo-bbs: the small BBS in front of the door, from the command line.

import * as fs from 'node:fs';
import * as path from 'node:path';
import { Bbs } from './bbs.js';
import { DEFAULT_MAX_WAITING, DEFAULT_MAX_WAITING_PER_ADDRESS } from './limits.js';

const USAGE = `usage: flipo-bbs --door PATH [options]

  --door PATH            the door program (flipo)
  --game DIR             the game directory, holding SETUP.DAT (default: here)
  --web DIR              the browser terminal's page (qkterm/dist/web)
  --listen ADDRESS       address to listen on (default 127.0.0.1, the loopback)
  --port P               HTTP and WebSocket port (default 8023)
  --telnet-port P        telnet port (default: P + 1; "off" for none)
  --minutes N            minutes granted to each call (default 60)
  --login-timeout S      seconds a caller has to give a name (default 60)
  --max-waiting N        lines at the name prompt at once (default 64)
  --max-waiting-per-address N
                         of those, lines from one address (default 8)
  --host NAME            a host name the page is reached by, besides the listen
                         address and localhost (repeat it, or NAME,NAME)
  --daily-limit N        passed to the door after the node number
  --log FILE             also append the log lines to FILE

The nodes are those of SETUP.DAT; each call takes the lowest free one.`;

function main(argv: string[]): void {
  const opts: Record<string, string> = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--help' || a === '-h') {
      console.log(USAGE);
      return;
    }
    if (!a.startsWith('--') || i + 1 >= argv.length) {
      console.error(`flipo-bbs: ${a.startsWith('--') ? `${a} needs a value` : `unexpected ${a}`}\n${USAGE}`);
      process.exit(2);
    }
    const key = a.slice(2);
    const value = argv[++i];
    opts[key] = key === 'host' && opts[key] !== undefined ? `${opts[key]},${value}` : value;
  }
  const known = ['door', 'game', 'web', 'listen', 'port', 'telnet-port', 'minutes', 'login-timeout', 'daily-limit', 'log', 'max-waiting', 'max-waiting-per-address', 'host'];
  for (const k of Object.keys(opts)) {
    if (!known.includes(k)) {
      console.error(`flipo-bbs: unknown option --${k}\n${USAGE}`);
      process.exit(2);
    }
  }
  if (!opts.door) {
    console.error(`flipo-bbs: --door is needed\n${USAGE}`);
    process.exit(2);
  }
  const number = (name: string, fallback: number, min = 0) => {
    if (opts[name] === undefined) return fallback;
    const n = Number(opts[name]);
    if (!Number.isInteger(n) || n < min) {
      console.error(`flipo-bbs: --${name} wants a whole number of at least ${min}`);
      process.exit(2);
    }
    return n;
  };
  const port = number('port', 8023);
  // The log file is opened once: a line is written even while the descriptors are used up.
  let logFd: number | null = null;
  if (opts.log) {
    try {
      logFd = fs.openSync(path.resolve(opts.log), 'a');
    } catch (e) {
      console.error(`flipo-bbs: cannot open the log ${opts.log}: ${(e as Error).message}`);
      process.exit(1);
    }
  }
  const log = (line: string) => {
    const stamped = `${new Date().toISOString()} ${line}`;
    console.log(stamped);
    if (logFd === null) return;
    try {
      fs.writeSync(logFd, `${stamped}\n`);
    } catch {
      // a full disk loses the line from the file; it is on the standard output still
    }
  };
  const bbs = new Bbs({
    door: path.resolve(opts.door),
    gameDir: path.resolve(opts.game ?? '.'),
    web: opts.web ? path.resolve(opts.web) : undefined,
    listen: opts.listen ?? '127.0.0.1',
    port,
    telnetPort: opts['telnet-port'] === 'off' ? null : number('telnet-port', port === 0 ? 0 : port + 1),
    minutes: number('minutes', 60, 1),
    loginTimeoutMs: number('login-timeout', 60, 1) * 1000,
    maxWaiting: number('max-waiting', DEFAULT_MAX_WAITING, 1),
    maxWaitingPerAddress: number('max-waiting-per-address', DEFAULT_MAX_WAITING_PER_ADDRESS, 1),
    hosts: (opts.host ?? '').split(',').filter((h) => h.trim() !== ''),
    doorArgs: opts['daily-limit'] ? [String(number('daily-limit', 10, 1))] : [],
    log,
  });
  bbs.start().then(
    () => {
      const host = bbs.options.listen.includes(':') ? `[${bbs.options.listen}]` : bbs.options.listen;
      log(`listening: browser http://${host}:${bbs.port}/${bbs.telnetPort ? `  telnet ${bbs.options.listen} ${bbs.telnetPort}` : ''}  nodes ${bbs.nodeCount()}`);
    },
    (e: Error) => {
      console.error(`flipo-bbs: ${e.message}`);
      process.exit(1);
    },
  );
  let stopping = false;
  const stop = () => {
    if (stopping) process.exit(1);
    stopping = true;
    log('stopping: hanging up every caller');
    void bbs.stop().then(() => process.exit(0));
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

main(process.argv.slice(2));
