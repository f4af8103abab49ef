#!/usr/bin/env node
// flipo-bbs: the small BBS in front of the door, from the command line.

import * as fs from 'node:fs';
import * as path from 'node:path';
import { Bbs } from './bbs.js';

const USAGE = `usage: flipo-bbs --door PATH [options]

  --door PATH            the door program (flipo)
  --game DIR             the game directory, holding SETUP.DAT (default: here)
  --web DIR              the browser terminal's page (qkterm/dist/web)
  --listen ADDRESS       address to listen on (default 127.0.0.1, the loopback)
  --port P               HTTP and WebSocket port (default 8023)
  --telnet-port P        telnet port (default: P + 1; "off" for none)
  --minutes N            minutes granted to each call (default 60)
  --login-timeout S      seconds a caller has to give a name (default 60)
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
    opts[a.slice(2)] = argv[++i];
  }
  const known = ['door', 'game', 'web', 'listen', 'port', 'telnet-port', 'minutes', 'login-timeout', 'daily-limit', 'log'];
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
  const logFile = opts.log ? path.resolve(opts.log) : null;
  const log = (line: string) => {
    const stamped = `${new Date().toISOString()} ${line}`;
    console.log(stamped);
    if (logFile) fs.appendFileSync(logFile, `${stamped}\n`);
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
