// Speaks the page ↔ core wire protocol directly, for the end-to-end tests of the bridge.
window.moduleRan = true;

window.invoke = async (cmd, args) => {
  const reply = await window.webkit.messageHandlers.kinbolt.postMessage({ cmd, args: args ?? null });
  if (reply && 'err' in reply) throw reply.err;
  return reply.ok;
};

// Posts to the core's loopback lane as a page does: <lane origin>/ipc/<cmd> with this document's token.
window.laneFetch = (cmd, init = {}) => {
  const lane = window.__KINBOLT_LANE__;
  const headers = { ...init.headers, 'x-kinbolt-token': lane.token };
  return fetch(lane.origin + '/ipc/' + encodeURIComponent(cmd), { method: 'POST', ...init, headers });
};

// Calls a command over the lane; resolves with bytes or JSON, rejects with the error value.
window.invokeRaw = async (cmd, body, headers = {}, args) => {
  const h = { ...headers };
  if (args !== undefined) h['x-kinbolt-args'] = JSON.stringify(args);
  const res = await window.laneFetch(cmd, { body, headers: h });
  if (res.status !== 200) throw await res.json();
  const type = res.headers.get('content-type') ?? '';
  return type.includes('json') ? res.json() : new Uint8Array(await res.arrayBuffer());
};

// Settles a call as {ok} or {err} so that a test reads either.
window.settle = async (promise) => {
  try {
    return { ok: await promise };
  } catch (e) {
    return { err: e instanceof Error ? `Error: ${e.message}` : e };
  }
};

window.events = [];
window.__kinbolt_event = (name, payload) => window.events.push({ name, payload });

document.getElementById('state').textContent = 'ready';
