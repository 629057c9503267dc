// Runs the bridge benchmark: the no-op round trip, and raw answers and raw bodies of 8 MB (a
// 1080p RGBA frame), 59 MB (a 5K frame) and 200 MB through the core's loopback lane, the old ipc
// scheme and a plain loopback HTTP server, from the same page in the same web view. Run by `run`
// from tests/e2e with vite-node.
import { createServer } from 'node:http';
import { join } from 'node:path';
import { App, newHome } from '../../tests/e2e/support/app';
import { Control } from '../../tests/e2e/support/control';
import { countBody, pattern } from '../support/loopback';

const SIZES: [string, number, number, number][] = [
  // label, bytes, rounds, rounds of the ipc scheme's answers
  ['8 MB', 1920 * 1080 * 4, 9, 5],
  ['59 MB', 5120 * 2880 * 4, 7, 3],
  ['200 MB', 200_000_000, 5, 3],
];
const NOOP_ROUNDS = 1000;

// The core's test_bytes pattern, made once per size.
const patterns = new Map<number, Buffer>();
function patternOf(size: number): Buffer {
  let p = patterns.get(size);
  if (!p) {
    p = pattern(size);
    patterns.set(size, p);
  }
  return p;
}

const server = createServer((req, res) => {
  const url = new URL(req.url ?? '/', 'http://127.0.0.1');
  const cors = { 'Access-Control-Allow-Origin': '*' };
  if (url.pathname === '/sink') {
    countBody(req, res, cors);
    return;
  }
  const body = url.pathname === '/bytes' ? patternOf(Number(url.searchParams.get('size'))) : Buffer.alloc(0);
  res.writeHead(200, {
    ...cors,
    'Content-Type': url.pathname === '/bytes' ? 'application/octet-stream' : 'application/json',
    'Content-Length': body.length,
  });
  res.end(body);
});
await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;

const home = newHome();
const app = await App.start({
  home,
  env: {
    KINBOLT_TEST_PAGES: join(import.meta.dirname, 'pages'),
    KINBOLT_TEST_CONTROL: join(home, 'control.sock'),
    KINBOLT_TEST_PAGE_POLICY: '',
  },
});
const ms = (v: number) => `${v.toFixed(1)} ms`;
const mbps = (size: number, v: number) => `${(size / 1e6 / (v / 1000)).toFixed(0)} MB/s`;
try {
  const control = await Control.connect(join(home, 'control.sock'));
  await control.open('test-bench', '__test__/bench.html', { width: 400, height: 300 });
  const noop = await control.eval<{ bridge: number; http: number }>('test-bench', `return await noop('${base}', ${NOOP_ROUNDS})`);
  console.log(
    `no-op round trip      bridge ${noop.bridge.toFixed(3)} ms   loopback HTTP ${noop.http.toFixed(3)} ms   ratio ${(noop.bridge / noop.http).toFixed(2)}`,
  );
  type Three = { lane: number; http: number; ipc: number };
  for (const [label, size, rounds, ipcRounds] of SIZES) {
    const r = await control.eval<{ answer: Three; body: Three }>(
      'test-bench',
      `return await sized('${base}', ${size}, ${rounds}, ${ipcRounds})`,
    );
    for (const [what, t] of [['raw answer', r.answer], ['raw body', r.body]] as const) {
      console.log(
        `${`${label} ${what}`.padEnd(20)}  lane ${ms(t.lane)} (${mbps(size, t.lane)})   loopback HTTP ${ms(t.http)}   ipc ${ms(t.ipc)}   ` +
          `lane/HTTP ${(t.lane / t.http).toFixed(2)} (goal ≤ 1.20)   ipc/lane ${(t.ipc / t.lane).toFixed(2)}` +
          (label === '59 MB' && what === 'raw answer' ? ' (goal ≥ 3)' : ''),
      );
    }
  }
  control.end();
} finally {
  await app.stop();
  server.close();
}
