// The bridge against a loopback HTTP server, from the same page in the same web view: raw answers
// and raw bodies over the core's lane, over the old ipc scheme (testing builds keep it as this
// baseline), and from a plain loopback HTTP server.
const invoke = async (cmd, args) => {
  const reply = await window.webkit.messageHandlers.kinbolt.postMessage({ cmd, args: args ?? null });
  if ('err' in reply) throw reply.err;
  return reply.ok;
};
const viaLane = async (cmd, args, body) => {
  const lane = window.__KINBOLT_LANE__;
  const res = await fetch(lane.origin + '/ipc/' + cmd, {
    method: 'POST',
    body,
    headers: { 'x-kinbolt-token': lane.token, 'x-kinbolt-args': JSON.stringify(args) },
  });
  if (res.status !== 200) throw await res.text();
  return res.arrayBuffer();
};
const viaIpc = async (cmd, args, body) => {
  const res = await fetch('ipc://localhost/' + cmd, { method: 'POST', body, headers: { 'x-kinbolt-args': JSON.stringify(args) } });
  if (res.status !== 200) throw await res.text();
  return res.arrayBuffer();
};

// The page's clock is coarse (about 1 ms): short calls are timed in batches.
async function batched(n, fn) {
  const t = performance.now();
  for (let i = 0; i < n; i++) await fn();
  return (performance.now() - t) / n;
}

async function median(n, fn) {
  const times = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await fn();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(n / 2)];
}

function same(a, b) {
  const x = new Uint8Array(a);
  const y = new Uint8Array(b);
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i += 4099) if (x[i] !== y[i]) return false;
  return x[x.length - 1] === y[y.length - 1];
}

window.noop = async (base, rounds) => {
  await invoke('test_noop');
  await fetch(base + '/noop');
  return {
    bridge: await batched(rounds, () => invoke('test_noop')),
    http: await batched(rounds, () => fetch(base + '/noop').then((r) => r.arrayBuffer())),
  };
};

// One size: answers of `size` bytes, then bodies of `size` bytes, each way `rounds` times
// (the ipc scheme's answers `ipcRounds` times: they are slow).
window.sized = async (base, size, rounds, ipcRounds) => {
  const args = { size };
  const lane = await viaLane('test_bytes', args);
  const ipc = await viaIpc('test_bytes', args);
  const http = await fetch(`${base}/bytes?size=${size}`).then((r) => r.arrayBuffer());
  if (!same(lane, http) || !same(ipc, http)) throw 'the lane, the ipc scheme and the server answered different bytes';
  const answer = {
    lane: await median(rounds, () => viaLane('test_bytes', args)),
    http: await median(rounds, () => fetch(`${base}/bytes?size=${size}`).then((r) => r.arrayBuffer())),
    ipc: await median(ipcRounds, () => viaIpc('test_bytes', args)),
  };
  const body = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) body[i] = i & 0xff;
  const told = async (p) => {
    const r = await p;
    const n = typeof r === 'number' ? r : JSON.parse(new TextDecoder().decode(r)).bodySize;
    if (n !== size) throw `a body of ${size} bytes arrived as ${n}`;
  };
  const sink = () => fetch(`${base}/sink`, { method: 'POST', body: body.buffer }).then((r) => r.json());
  await told(viaLane('test_echo', {}, body.buffer));
  await told(viaIpc('test_echo', {}, body.buffer));
  await told(sink());
  const sent = {
    lane: await median(rounds, () => told(viaLane('test_echo', {}, body.buffer))),
    http: await median(rounds, () => told(sink())),
    ipc: await median(rounds, () => told(viaIpc('test_echo', {}, body.buffer))),
  };
  return { answer, body: sent };
};
