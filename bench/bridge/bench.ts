// Runs the bridge benchmark: no-op round trip and a 59 MB raw answer (a 5K display's RGBA
// frame) through the command bridge, against the same page fetching the same bytes from a
// loopback HTTP server. Run by `run` from tests/e2e with vite-node.
import { createServer } from 'node:http';
import { join } from 'node:path';
import { App, newHome } from '../../tests/e2e/support/app';
import { Control } from '../../tests/e2e/support/control';

const SIZE = 5120 * 2880 * 4;
const ROUNDS = 1000;
const BYTES_ROUNDS = 9;

const pattern = Buffer.alloc(SIZE);
for (let i = 0; i < SIZE; i++) pattern[i] = (i * 31) & 0xff;

const server = createServer((req, res) => {
  const body = req.url === '/bytes' ? pattern : Buffer.alloc(0);
  res.writeHead(200, {
    'Content-Type': req.url === '/bytes' ? 'application/octet-stream' : 'application/json',
    'Content-Length': body.length,
    'Access-Control-Allow-Origin': '*',
  });
  res.end(body);
});
await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
const port = (server.address() as { port: number }).port;

const home = newHome();
const app = await App.start({
  home,
  env: {
    KINBOLT_TEST_PAGES: join(import.meta.dirname, 'pages'),
    KINBOLT_TEST_CONTROL: join(home, 'control.sock'),
    KINBOLT_TEST_PAGE_POLICY: '',
  },
});
try {
  const control = await Control.connect(join(home, 'control.sock'));
  await control.open('test-bench', '__test__/bench.html', { width: 400, height: 300 });
  type T = { median: number; best: number };
  const r = await control.eval<{ noop: T; noopHttp: T; bytes: T; bytesHttp: T; same: boolean }>(
    'test-bench',
    `return await bench('http://127.0.0.1:${port}', ${SIZE}, ${ROUNDS}, ${BYTES_ROUNDS})`,
  );
  control.end();
  if (!r.same) throw new Error('the bridge and the server answered different bytes');
  const mbps = (ms: number) => ((SIZE / 1e6) / (ms / 1000)).toFixed(0);
  console.log(`no-op round trip     bridge ${r.noop.median.toFixed(3)} ms   loopback HTTP ${r.noopHttp.median.toFixed(3)} ms   ratio ${(r.noop.median / r.noopHttp.median).toFixed(2)}`);
  console.log(`59 MB raw answer     bridge ${r.bytes.median.toFixed(1)} ms (${mbps(r.bytes.median)} MB/s)   loopback HTTP ${r.bytesHttp.median.toFixed(1)} ms (${mbps(r.bytesHttp.median)} MB/s)   ratio ${(r.bytes.median / r.bytesHttp.median).toFixed(2)}   (goal ≤ 1.20)`);
} finally {
  await app.stop();
  server.close();
}
