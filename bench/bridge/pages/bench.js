// The bridge against a loopback HTTP server, from the same page in the same web view.
const invoke = async (cmd, args) => {
  const reply = await window.webkit.messageHandlers.kinbolt.postMessage({ cmd, args: args ?? null });
  if ('err' in reply) throw reply.err;
  return reply.ok;
};
const raw = async (cmd, args) => {
  const res = await fetch('ipc://localhost/' + cmd, { method: 'POST', headers: { 'x-kinbolt-args': JSON.stringify(args) } });
  if (res.status !== 200) throw await res.json();
  return new Uint8Array(await res.arrayBuffer());
};
const http = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer());

// The page's clock is coarse (about 1 ms): short calls are timed in batches.
async function batched(n, fn) {
  const t = performance.now();
  for (let i = 0; i < n; i++) await fn();
  const each = (performance.now() - t) / n;
  return { median: each, best: each };
}

async function timed(n, fn) {
  const times = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await fn();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(n / 2)], best: times[0] };
}

window.bench = async (base, size, rounds, bytesRounds) => {
  await invoke('test_noop');
  await fetch(base + '/noop');
  const noop = await batched(rounds, () => invoke('test_noop'));
  const noopHttp = await batched(rounds, () => fetch(base + '/noop').then((r) => r.arrayBuffer()));
  const first = await raw('test_bytes', { size });
  const fromHttp = await http(base + '/bytes');
  let same = first.length === size && fromHttp.length === size;
  for (let i = 0; same && i < size; i += 4099) same = first[i] === fromHttp[i];
  const bytes = await timed(bytesRounds, () => raw('test_bytes', { size }));
  const bytesHttp = await timed(bytesRounds, () => http(base + '/bytes'));
  return { noop, noopHttp, bytes, bytesHttp, same };
};
