// Runs the lane benchmark: answers and bodies of 8 MB (a 1080p RGBA frame) and 59 MB (a 5K
// frame), timed from a test page in the real web view, over the core's loopback lane (fetched
// directly, read whole or streamed into one buffer, and through the pages' own helper), against
// a plain loopback Node server (whole, streamed, and in byte ranges at once), a static file from
// `python3 -m http.server`, and the ipc scheme. Run by `run` from tests/e2e with vite-node.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { cpSync, mkdtempSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { App, newHome } from '../../tests/e2e/support/app';
import { Control } from '../../tests/e2e/support/control';
import { countBody, pattern } from '../support/loopback';

const ROUNDS = Number(process.env.KINBOLT_BENCH_LANE_ROUNDS ?? 7);
const SIZES: [string, number][] = [
  ['16 B', 16],
  ['8 MB', 1920 * 1080 * 4],
  ['59 MB', 5120 * 2880 * 4],
].filter(([label]) => !process.env.KINBOLT_BENCH_LANE_SIZES || process.env.KINBOLT_BENCH_LANE_SIZES.split(',').includes(label as string)) as [string, number][];
// Which routes run (comma-separated names from the page), and which sizes.
const ANSWER_ROUTES = (process.env.KINBOLT_BENCH_LANE_ANSWERS ??
  'lane arrayBuffer,lane reader,lane helper,node arrayBuffer,node reader,node 4 ranges,python file,ipc scheme').split(',');
const BODY_ROUTES = (process.env.KINBOLT_BENCH_LANE_BODIES ?? 'lane,lane helper,lane blob,node,node 2 parts,ipc scheme').split(',');

const patterns = new Map(SIZES.map(([, size]) => [size, pattern(size)]));

const server = createServer((req, res) => {
  const url = new URL(req.url ?? '/', 'http://127.0.0.1');
  const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'range' };
  if (req.method === 'OPTIONS') {
    res.writeHead(204, cors);
    res.end();
    return;
  }
  if (url.pathname === '/sink') {
    countBody(req, res, cors);
    return;
  }
  const whole = patterns.get(Number(url.searchParams.get('size'))) ?? Buffer.alloc(0);
  const range = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range ?? '');
  const body = range ? whole.subarray(Number(range[1]), Number(range[2]) + 1) : whole;
  res.writeHead(range ? 206 : 200, {
    ...cors,
    'Access-Control-Expose-Headers': 'content-length',
    'Content-Type': 'application/octet-stream',
    'Content-Length': body.length,
  });
  res.end(body);
});
await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
const node = `http://127.0.0.1:${(server.address() as { port: number }).port}`;

// python3 -m http.server over a folder of the same bytes.
const files = mkdtempSync(join(tmpdir(), 'lane-bench-'));
for (const [size, bytes] of patterns) writeFileSync(join(files, `${size}.bin`), bytes);
const pyPort = 20000 + Math.floor(Math.random() * 20000);
// http.server's own handler, with the header that lets the page's origin read the answer.
const PY = `
import functools, http.server, sys
class H(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header('Access-Control-Allow-Origin', '*')
        super().end_headers()
    def log_message(self, *a):
        pass
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), functools.partial(H, directory=sys.argv[2])).serve_forever()
`;
const python = spawn('python3', ['-c', PY, String(pyPort), files], { stdio: 'ignore' });
for (let i = 0; i < 100; i++) {
  try {
    await fetch(`http://127.0.0.1:${pyPort}/`);
    break;
  } catch {
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The test page and the pages' helper bundled beside it.
const pages = mkdtempSync(join(tmpdir(), 'lane-bench-pages-'));
cpSync(join(import.meta.dirname, 'pages'), pages, { recursive: true });
const web = join(import.meta.dirname, '../../web');
execFileSync(join(web, 'node_modules/.bin/esbuild'), [
  join(web, 'src/shared/ipc.ts'),
  '--bundle',
  '--format=esm',
  `--outfile=${join(pages, 'ipc.js')}`,
  '--log-level=warning',
]);

const home = newHome();
const app = await App.start({
  home,
  env: {
    KINBOLT_TEST_PAGES: pages,
    KINBOLT_TEST_CONTROL: join(home, 'control.sock'),
    KINBOLT_TEST_PAGE_POLICY: '',
  },
});
const base = JSON.stringify({ node, python: `http://127.0.0.1:${pyPort}` });
const load = () => loadavg()[0].toFixed(1);
try {
  const control = await Control.connect(join(home, 'control.sock'));
  await control.open('test-bench', '__test__/bench.html', { width: 400, height: 300 });
  for (let i = 0; i < 100; i++) {
    if (await control.eval<boolean>('test-bench', 'return typeof window.bodies === "function"')) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  console.log(`rounds ${ROUNDS} (medians), load ${load()} at start`);
  for (const [label, size] of SIZES) {
    for (const [what, fn, names] of [
      ['answer', 'answers', ANSWER_ROUTES],
      ['body', 'bodies', BODY_ROUTES],
    ] as const) {
      if (names.length === 0 || names[0] === '') continue;
      const t = await control.eval<Record<string, number>>(
        'test-bench',
        `return await ${fn}(${size}, ${ROUNDS}, ${JSON.stringify(names)}, ${base})`,
      );
      const peer = t['node arrayBuffer'] ?? t['node'];
      const cells = names.map((n) => {
        const rate = size >= 1e6 ? `${(size / 1e6 / (t[n] / 1000)).toFixed(0)} MB/s, ` : '';
        return `${n} ${t[n].toFixed(size >= 1e6 ? 0 : 2)} ms (${rate}${peer ? `${(t[n] / peer).toFixed(2)}× the Node peer` : ''})`;
      });
      console.log(`${label} ${what}, load ${load()}:\n  ${cells.join('\n  ')}`);
    }
  }
  control.end();
} finally {
  await app.stop();
  server.close();
  python.kill();
}
