// The page's files: only those found in the page's folder when the BBS starts
// are served, by an exact table of paths, so no request can name anything else.

import * as fs from 'node:fs';
import * as http from 'node:http';
import * as path from 'node:path';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
};

const POLICY = [
  "default-src 'self'",
  // the music player compiles its WebAssembly inside the page
  "script-src 'self' 'wasm-unsafe-eval'",
  "connect-src 'self'",
  "style-src 'self'",
  "img-src 'self' data:",
  "object-src 'none'",
  "base-uri 'none'",
  "frame-ancestors 'none'",
].join('; ');

export class PageFiles {
  private readonly files = new Map<string, string>();

  constructor(readonly folder: string) {
    const walk = (dir: string, url: string) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) walk(full, `${url}${entry.name}/`);
        else if (entry.isFile() && TYPES[path.extname(entry.name)]) this.files.set(`${url}${entry.name}`, full);
      }
    };
    walk(folder, '/');
    if (!this.files.has('/index.html')) throw new Error(`no index.html in ${folder} (build the page first: cd qkterm && npm run build)`);
  }

  serve(req: http.IncomingMessage, res: http.ServerResponse): void {
    const url = (req.url ?? '/').split('?')[0];
    const file = this.files.get(url === '/' ? '/index.html' : url);
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain' }).end('method not allowed\n');
      return;
    }
    if (!file) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(500, { 'Content-Type': 'text/plain' }).end('could not read the file\n');
        return;
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)],
        'Content-Length': data.length,
        'Cache-Control': 'no-cache',
        'X-Content-Type-Options': 'nosniff',
        'Content-Security-Policy': POLICY,
        // Cross-origin isolated, the page may share memory with the worker that holds its line.
        // Everything it loads is its own, so nothing is shut out by it.
        'Cross-Origin-Opener-Policy': 'same-origin',
        'Cross-Origin-Embedder-Policy': 'require-corp',
        'Referrer-Policy': 'no-referrer',
      });
      res.end(req.method === 'HEAD' ? undefined : data);
    });
  }
}
