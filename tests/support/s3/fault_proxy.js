// A TLS proxy in front of the S3 test server that can misbehave on request. Each test makes its
// own listener through the control port, so tests running at once do not see each other's rules.
//
// Control (plain HTTP on loopback):
//   POST   /proxies               -> {"port": N}   a new TLS listener forwarding to the server
//   POST   /proxies/N/rules       body: [rule...]  rules are tried in order for each request
//   GET    /proxies/N/counts      -> {"PUT": 2, "DELETE": 1, ...} requests seen, by method
//   POST   /proxies/N/release     lets every held request go on -> {"released": n}
//   DELETE /proxies/N
// A rule: {"method": "PUT" (optional), "times": n (optional, default always),
//          and one of "status": code (with optional "body" and "headers"),
//          "drop_after_bytes": n (close the connection after n request body bytes), "stall": true}
//          With "hold": true the request waits for a release, then gets the rule's status or, without
//          one, goes on to the server.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const { parseArgs } = require('util');

const { values: o } = parseArgs({
  options: {
    cert: { type: 'string' }, key: { type: 'string' }, ca: { type: 'string' },
    upstream: { type: 'string' }, 'port-file': { type: 'string' },
  },
});
const tlsOptions = { cert: fs.readFileSync(o.cert), key: fs.readFileSync(o.key) };
const ca = fs.readFileSync(o.ca);
const [upstreamHost, upstreamPort] = o.upstream.split(':');
const proxies = new Map();

function forward(req, res) {
  const up = https.request({
    host: upstreamHost, port: Number(upstreamPort), method: req.method, path: req.url,
    headers: req.headers, ca, servername: (req.headers.host || '').split(':')[0] || undefined,
  }, (upRes) => {
    res.writeHead(upRes.statusCode, upRes.headers);
    upRes.pipe(res);
  });
  up.on('error', () => res.destroy());
  req.pipe(up);
}

function apply(rule, req, res) {
  if (rule.stall) {
    req.resume();
    return;
  }
  if (rule.drop_after_bytes !== undefined) {
    let seen = 0;
    const drop = () => req.socket.destroy();
    if (rule.drop_after_bytes === 0) return drop();
    req.on('data', (chunk) => {
      seen += chunk.length;
      if (seen >= rule.drop_after_bytes) drop();
    });
    req.on('end', drop);
    return;
  }
  req.resume();
  req.on('end', () => {
    res.writeHead(rule.status, { 'content-type': 'application/xml', ...(rule.headers || {}) });
    res.end(rule.body || '');
  });
}

function makeProxy() {
  const state = { counts: {}, rules: [], sockets: new Set(), held: [] };
  const server = https.createServer(tlsOptions, (req, res) => {
    state.counts[req.method] = (state.counts[req.method] || 0) + 1;
    const rule = state.rules.find((r) => (!r.method || r.method === req.method) && r.times !== 0);
    if (!rule) return forward(req, res);
    if (typeof rule.times === 'number') rule.times -= 1;
    if (rule.hold) {
      state.held.push(() => (rule.status ? apply(rule, req, res) : forward(req, res)));
      return;
    }
    apply(rule, req, res);
  });
  server.requestTimeout = 0;
  server.on('connection', (s) => {
    state.sockets.add(s);
    s.on('close', () => state.sockets.delete(s));
  });
  state.server = server;
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(state)));
}

function readJson(req) {
  return new Promise((resolve, reject) => {
    let text = '';
    req.on('data', (c) => (text += c));
    req.on('end', () => { try { resolve(text ? JSON.parse(text) : null); } catch (e) { reject(e); } });
  });
}

const control = http.createServer(async (req, res) => {
  const reply = (status, value) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(value));
  };
  try {
    const parts = req.url.split('/').filter(Boolean);
    if (req.method === 'POST' && parts.length === 1 && parts[0] === 'proxies') {
      const state = await makeProxy();
      const port = state.server.address().port;
      proxies.set(port, state);
      return reply(200, { port });
    }
    const state = parts[0] === 'proxies' ? proxies.get(Number(parts[1])) : undefined;
    if (!state) return reply(404, { error: 'no such proxy' });
    if (req.method === 'POST' && parts[2] === 'rules') {
      state.rules.push(...(await readJson(req)));
      return reply(200, { rules: state.rules.length });
    }
    if (req.method === 'GET' && parts[2] === 'counts') return reply(200, state.counts);
    if (req.method === 'POST' && parts[2] === 'release') {
      const held = state.held.splice(0);
      for (const go of held) go();
      return reply(200, { released: held.length });
    }
    if (req.method === 'DELETE' && parts.length === 2) {
      proxies.delete(Number(parts[1]));
      state.server.close();
      for (const s of state.sockets) s.destroy();
      return reply(200, {});
    }
    reply(404, { error: 'unknown request' });
  } catch (e) {
    reply(500, { error: String(e) });
  }
});
control.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(o['port-file'] + '.tmp', String(control.address().port));
  fs.renameSync(o['port-file'] + '.tmp', o['port-file']);
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
