// The editor renderer on a 5120×2880 picture: the real web view against Debian's Chromium, one run.
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { App, ROOT, newHome, waitFor } from '../../tests/e2e/support/app';
import { Control } from '../../tests/e2e/support/control';

interface Drag {
  fps: number;
  composeMedianMs: number;
  composeP95Ms: number;
}

interface Result {
  /** The full-resolution canvas shown on the page. */
  whole: Drag;
  /** The display canvas at the window's device resolution, as the editor draws. */
  shown: Drag;
  exportMs: number;
  toBlobMs: number;
}

function bundle(): string {
  const dir = mkdtempSync(join(tmpdir(), 'kinbolt-editor-bench-'));
  writeFileSync(
    join(dir, 'entry.ts'),
    `import * as render from ${JSON.stringify(join(ROOT, 'web/src/editor/render.ts'))};\n(window as any).editorRender = render;\n`,
  );
  const built = spawnSync(
    join(ROOT, 'web/node_modules/.bin/esbuild'),
    [join(dir, 'entry.ts'), '--bundle', '--format=esm', '--minify', '--target=safari15', `--outfile=${join(dir, 'render.js')}`],
    { encoding: 'utf8' },
  );
  if (built.status !== 0) throw new Error(built.stderr);
  copyFileSync(join(import.meta.dirname, 'page.js'), join(dir, 'bench.js'));
  writeFileSync(
    join(dir, 'bench.html'),
    '<!doctype html><html><head><meta charset="UTF-8"><script type="module" src="render.js"></script>' +
      '<script type="module" src="bench.js"></script></head><body></body></html>',
  );
  return dir;
}

async function inWebView(dir: string): Promise<Result> {
  const home = newHome();
  const app = await App.start({ home, env: { KINBOLT_TEST_PAGES: dir, KINBOLT_TEST_CONTROL: join(home, 'control.sock') } });
  try {
    const control = await Control.connect(join(home, 'control.sock'));
    await control.open('test-editor-bench', '__test__/bench.html', { width: 1280, height: 800 });
    await waitFor(() => control.eval<boolean>('test-editor-bench', 'return !!(window.editorRender && window.runBench)'), 'bench page');
    const r = await control.eval<Result>('test-editor-bench', 'return await window.runBench()');
    control.end();
    return r;
  } finally {
    await app.stop();
  }
}

async function inChromium(dir: string): Promise<Result> {
  let done: (r: Result) => void;
  const result = new Promise<Result>((r) => (done = r));
  const server = createServer((req, res) => {
    if (req.method === 'POST') {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        res.end();
        done(JSON.parse(body));
      });
      return;
    }
    const name = (req.url ?? '/').split('?')[0].replace(/^\//, '') || 'bench.html';
    const file = join(dir, name === 'bench.html' ? 'chromium.html' : name);
    if (!['chromium.html', 'render.js', 'bench.js'].includes(basename(file))) {
      res.statusCode = 404;
      res.end();
      return;
    }
    res.setHeader('content-type', name.endsWith('.js') ? 'text/javascript' : 'text/html');
    res.end(readFileSync(file));
  });
  writeFileSync(
    join(dir, 'chromium.html'),
    readFileSync(join(dir, 'bench.html'), 'utf8').replace(
      '</body>',
      '<script type="module">await new Promise((r) => setTimeout(r, 100)); const r = await window.runBench(); ' +
        "await fetch('/result', { method: 'POST', body: JSON.stringify(r) });</script></body>",
    ),
  );
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const port = (server.address() as { port: number }).port;
  const chromium = spawn(
    'chromium',
    ['--headless=new', '--no-sandbox', '--no-first-run', '--window-size=1280,800', `--user-data-dir=${mkdtempSync(join(tmpdir(), 'chromium-'))}`, `http://127.0.0.1:${port}/bench.html`],
    { stdio: 'ignore' },
  );
  try {
    return await result;
  } finally {
    chromium.kill();
    server.close();
  }
}

const dir = bundle();
const ours = await inWebView(dir);
const peer = await inChromium(dir);
const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const drag = (d: Drag) => `${d.fps.toFixed(1).padStart(6)} fps (paint ${d.composeMedianMs.toFixed(1)} ms, p95 ${d.composeP95Ms.toFixed(1)})`;
const row = (name: string, r: Result) =>
  `${name.padEnd(10)} 5K canvas shown ${drag(r.whole)}   display canvas ${drag(r.shown)}   export ${r.exportMs.toFixed(0)} ms (toBlob ${r.toBlobMs.toFixed(0)} ms)`;
console.log(`editor: dragging a mark on 5120×2880, and its export for Save (toBlob: the browser's own PNG encoder); load ${load}`);
console.log(row('WebKitGTK', ours));
console.log(row('Chromium', peer));
console.log(
  `ratios (WebKitGTK / Chromium): frame time ${(peer.shown.fps / ours.shown.fps).toFixed(2)}× (5K canvas shown ${(peer.whole.fps / ours.whole.fps).toFixed(2)}×), ` +
    `export ${(ours.exportMs / peer.exportMs).toFixed(2)}×   goals: above 30 fps (${ours.shown.fps >= 30 ? 'met' : 'missed'}), within 1.5×`,
);
