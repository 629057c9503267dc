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
  /** The editor page itself (WebKitGTK only: it needs the core). */
  page?: number;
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

/**
 * The editor page itself in its window (1280×800) with the same picture and marks: a rectangle
 * dragged by pointer events, one move a frame, through the page's whole path (pointer, tool,
 * drawing, the display canvas and the view's update).
 */
const EDITOR_DRAG = `
  const ed = document.getElementById('app').__k.props.children[0].props.ed;
  const W = 5120, H = 2880;
  const src = document.createElement('canvas'); src.width = W; src.height = H;
  const s = src.getContext('2d');
  s.fillStyle = '#f4f4f5'; s.fillRect(0, 0, W, H);
  for (let i = 0; i < 400; i++) {
    s.fillStyle = 'hsl(' + ((i * 37) % 360) + ' 40% ' + (60 + (i % 30)) + '%)';
    s.fillRect((i * 613) % W, (i * 311) % H, 200 + (i % 7) * 60, 40 + (i % 5) * 30);
    s.fillStyle = '#18181b'; s.font = '28px sans-serif';
    s.fillText('Line ' + i + ' of some window text', (i * 613) % W + 12, (i * 311) % H + 30);
  }
  const mk = (id, kind, from, to, extra = {}) => ({ id, kind, color: '#ef4444', width: 8, from, to, ...extra });
  ed.empty = false;
  ed.doc.load(await createImageBitmap(src));
  ed.doc.marks = [
    mk(1, 'arrow', { x: 400, y: 400 }, { x: 1400, y: 900 }),
    mk(2, 'redact', { x: 2000, y: 300 }, { x: 2600, y: 420 }),
    mk(3, 'blur', { x: 2400, y: 350 }, { x: 3400, y: 800 }, { strength: 6 }),
    mk(4, 'step', { x: 4000, y: 2000 }, { x: 4000, y: 2000 }, { n: 1 }),
    mk(5, 'text', { x: 600, y: 2400 }, { x: 600, y: 2370 }, { text: 'Look here' }),
  ];
  ed.chooseTool('rect');
  ed.refit();
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  for (let i = 0; i < 10 && ed.holder.hidden; i++) await frame();
  const at = (p) => ed.clientPointOf(p);
  const a = at({ x: 800, y: 1000 });
  ed.onCanvasDown(new MouseEvent('mousedown', { button: 0, clientX: a.x, clientY: a.y }));
  await frame();
  const FRAMES = 120;
  const start = performance.now();
  for (let i = 0; i < FRAMES; i++) {
    const b = at({ x: 1200 + i * 25, y: 1400 + i * 10 });
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: b.x, clientY: b.y }));
    await frame();
  }
  const fps = FRAMES / ((performance.now() - start) / 1000);
  window.dispatchEvent(new MouseEvent('mouseup', {}));
  if (ed.doc.marks.length !== 6) throw new Error('the drag made no rectangle');
  return fps;
`;

async function inWebView(dir: string): Promise<Result> {
  const home = newHome();
  const app = await App.start({ home, env: { KINBOLT_TEST_PAGES: dir, KINBOLT_TEST_CONTROL: join(home, 'control.sock') } });
  try {
    const control = await Control.connect(join(home, 'control.sock'));
    await control.open('test-editor-bench', '__test__/bench.html', { width: 1280, height: 800 });
    await waitFor(() => control.eval<boolean>('test-editor-bench', 'return !!(window.editorRender && window.runBench)'), 'bench page');
    const r = await control.eval<Result>('test-editor-bench', 'return await window.runBench()');
    await control.open('editor', 'editor.html?empty', { width: 1280, height: 800 });
    await waitFor(() => control.eval<boolean>('editor', "return !!document.querySelector('.ed-status')"), 'the editor page');
    r.page = await control.eval<number>('editor', EDITOR_DRAG);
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
console.log(`WebKitGTK  the editor page itself, same picture and drag: ${ours.page!.toFixed(1)} fps`);
console.log(
  `ratios (WebKitGTK / Chromium): frame time ${(peer.shown.fps / ours.shown.fps).toFixed(2)}× (5K canvas shown ${(peer.whole.fps / ours.whole.fps).toFixed(2)}×), ` +
    `export ${(ours.exportMs / peer.exportMs).toFixed(2)}×   goals: above 30 fps (${ours.shown.fps >= 30 ? 'met' : 'missed'}), within 1.5×`,
);
