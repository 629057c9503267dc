// Large transfers timed from the page: performance marks around the fetch and the reading of its
// answer (or the posting of its body), through the core's loopback lane and through plain loopback
// servers in the same web view, each way of reading side by side.
const lane = () => window.__KINBOLT_LANE__;
const laneHeaders = (args) => ({ 'x-kinbolt-token': lane().token, 'x-kinbolt-args': JSON.stringify(args) });

// The ways a page can take an answer's bytes.
async function whole(res) {
  if (res.status !== 200) throw `status ${res.status}`;
  return res.arrayBuffer();
}
// Streamed into one buffer made at the answer's length.
async function filled(res) {
  if (res.status !== 200) throw `status ${res.status}`;
  const out = new Uint8Array(Number(res.headers.get('content-length')));
  const reader = res.body.getReader();
  let at = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    out.set(value, at);
    at += value.length;
  }
  if (at !== out.length) throw `short answer: ${at} of ${out.length}`;
  return out.buffer;
}

// The routes; each takes the size and answers an ArrayBuffer.
const ROUTES = {
  'lane arrayBuffer': (size) => fetch(lane().origin + '/ipc/test_bytes', { method: 'POST', headers: laneHeaders({ size }) }).then(whole),
  'lane reader': (size) => fetch(lane().origin + '/ipc/test_bytes', { method: 'POST', headers: laneHeaders({ size }) }).then(filled),
  'lane helper': (size) => window.laneHelper('test_bytes', { size }),
  'node arrayBuffer': (size, base) => fetch(`${base.node}/bytes?size=${size}`).then(whole),
  'node reader': (size, base) => fetch(`${base.node}/bytes?size=${size}`).then(filled),
  'node 2 ranges': (size, base) => ranges(`${base.node}/bytes?size=${size}`, size, 2),
  'node 4 ranges': (size, base) => ranges(`${base.node}/bytes?size=${size}`, size, 4),
  'python file': (size, base) => fetch(`${base.python}/${size}.bin`).then(whole),
  'ipc scheme': (size) => fetch('ipc://localhost/test_bytes', { method: 'POST', headers: { 'x-kinbolt-args': JSON.stringify({ size }) } }).then(whole),
};

// The answer fetched as `n` byte ranges at once, each written into its place in one buffer.
async function ranges(url, size, n) {
  const out = new Uint8Array(size);
  const step = Math.ceil(size / n);
  await Promise.all(
    Array.from({ length: n }, async (_, i) => {
      const from = i * step;
      const to = Math.min(size, from + step) - 1;
      const res = await fetch(url, { headers: { Range: `bytes=${from}-${to}` } });
      if (res.status !== 206) throw `status ${res.status}`;
      out.set(new Uint8Array(await res.arrayBuffer()), from);
    }),
  );
  return out.buffer;
}

const BODIES = {
  'lane': (body) => fetch(lane().origin + '/ipc/test_echo', { method: 'POST', body, headers: laneHeaders({}) }).then((r) => r.json()).then((j) => j.bodySize),
  'lane helper': (body) => window.laneHelper('test_echo', body).then((j) => j.bodySize),
  'lane blob': (body) => fetch(lane().origin + '/ipc/test_echo', { method: 'POST', body: new Blob([body]), headers: laneHeaders({}) }).then((r) => r.json()).then((j) => j.bodySize),
  'node blob': (body, base) => fetch(`${base.node}/sink`, { method: 'POST', body: new Blob([body]) }).then((r) => r.json()),
  'node': (body, base) => fetch(`${base.node}/sink`, { method: 'POST', body }).then((r) => r.json()),
  'node 2 parts': (body, base) => parts(`${base.node}/sink`, body, 2),
  'ipc scheme': (body) => fetch('ipc://localhost/test_echo', { method: 'POST', body, headers: { 'x-kinbolt-args': '{}' } }).then((r) => r.json()).then((j) => j.bodySize),
};

async function parts(url, body, n) {
  const step = Math.ceil(body.byteLength / n);
  const sizes = await Promise.all(
    Array.from({ length: n }, (_, i) => fetch(url, { method: 'POST', body: body.slice(i * step, (i + 1) * step) }).then((r) => r.json())),
  );
  return sizes.reduce((a, b) => a + b, 0);
}

function check(buffer, size) {
  const x = new Uint8Array(buffer);
  if (x.length !== size) throw `${x.length} bytes for ${size}`;
  for (let i = 0; i < size; i += 4099) if (x[i] !== ((i * 31) & 0xff)) throw `byte ${i} differs`;
  if (x[size - 1] !== (((size - 1) * 31) & 0xff)) throw 'the last byte differs';
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// The page's clock is coarse (about 1 ms): a small transfer is timed over a batch of calls.
const batch = (size) => (size < 1e6 ? 20 : 1);

// Rounds go route after route (one of each, then the next round), so a change in the machine's
// load falls on every route alike. Answers `{route: median ms}`.
window.answers = async (size, rounds, names, base) => {
  const times = Object.fromEntries(names.map((n) => [n, []]));
  for (const n of names) {
    try {
      check(await ROUTES[n](size, base), size);
    } catch (e) {
      throw `${n}: ${e}`;
    }
  }
  for (let r = 0; r < rounds; r++) {
    for (const n of names) {
      performance.mark(`${n} asked`);
      for (let i = 0; i < batch(size); i++) {
        const got = await ROUTES[n](size, base);
        if (got.byteLength !== size) throw `${n}: ${got.byteLength} bytes`;
      }
      performance.mark(`${n} in`);
      times[n].push(performance.measure(n, `${n} asked`, `${n} in`).duration / batch(size));
    }
  }
  performance.clearMarks();
  performance.clearMeasures();
  return Object.fromEntries(names.map((n) => [n, median(times[n])]));
};

window.bodies = async (size, rounds, names, base) => {
  const body = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) body[i] = i & 0xff;
  const times = Object.fromEntries(names.map((n) => [n, []]));
  for (const n of names) {
    const got = await BODIES[n](body.buffer, base).catch((e) => {
      throw `${n}: ${e}`;
    });
    if (got !== size) throw `${n}: a body of ${size} bytes arrived as ${got}`;
  }
  for (let r = 0; r < rounds; r++) {
    for (const n of names) {
      performance.mark(`${n} sent`);
      for (let i = 0; i < batch(size); i++) await BODIES[n](body.buffer, base);
      performance.mark(`${n} taken`);
      times[n].push(performance.measure(n, `${n} sent`, `${n} taken`).duration / batch(size));
    }
  }
  performance.clearMarks();
  performance.clearMeasures();
  return Object.fromEntries(names.map((n) => [n, median(times[n])]));
};

// The pages' own helper, bundled beside this page by the runner.
const ipc = await import('/__test__/ipc.js');
window.laneHelper = (cmd, args) => (args instanceof ArrayBuffer ? ipc.invoke(cmd, args) : ipc.invokeBytes(cmd, args));
