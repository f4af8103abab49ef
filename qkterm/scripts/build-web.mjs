// Builds the browser terminal into dist/web: the page, its style, one bundle of
// the core and the browser host, the line's worker, and the music player's worklet files, which
// the bundle loads from beside itself.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(top, 'dist', 'web');
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
await build({
  entryPoints: [join(top, 'src', 'browser', 'main.ts')],
  bundle: true,
  format: 'esm',
  platform: 'browser',
  target: 'es2022',
  minify: true,
  sourcemap: false,
  outfile: join(out, 'qkterm.js'),
  logLevel: 'warning',
});
// The worker that holds the line's socket (src/browser/line.ts), a classic script beside the page's.
await build({
  entryPoints: [join(top, 'src', 'browser', 'lineworker.ts')],
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: 'es2022',
  minify: true,
  sourcemap: false,
  outfile: join(out, 'line.js'),
  logLevel: 'warning',
});
for (const f of ['index.html', 'qkterm.css']) copyFileSync(join(top, 'web', f), join(out, f));
const player = join(top, 'node_modules', 'chiptune3');
for (const f of ['chiptune3.worklet.js', 'libopenmpt.worklet.js']) copyFileSync(join(player, f), join(out, f));
