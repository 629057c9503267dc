// The command bridge, the permission table, events and window operations, through real pages
// in the real application: test pages speak the wire protocol directly.
import { existsSync, readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { request } from 'node:http';
import { connect } from 'node:net';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, newHome, standInHandler, waitFor, xdotool } from './support/app';
import { Control, TEST_PAGES } from './support/control';

let app: App;
let control: Control;
const BRIDGE = '__test__/bridge.html';

// A stand-in browser: the default handler of https addresses writes what it was given.
const fakeBrowser = (home: string) =>
  standInHandler(home, 'fake-browser', ['x-scheme-handler/https', 'x-scheme-handler/http']);
let opened: string;

beforeAll(async () => {
  const home = newHome();
  opened = fakeBrowser(home);
  app = await App.start({
    home,
    env: { KINBOLT_TEST_PAGES: TEST_PAGES, KINBOLT_TEST_CONTROL: join(home, 'control.sock') },
  });
  control = await Control.connect(join(home, 'control.sock'));
});

afterAll(async () => {
  control?.end();
  if (app) await app.stop();
});

/** Calls a JSON command from a window's page; gives {ok} or {err}. */
function call(label: string, cmd: string, args?: unknown) {
  return control.eval<{ ok?: unknown; err?: unknown }>(
    label,
    `return await settle(invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args ?? null)}))`,
  );
}

describe('pages and their policy', () => {
  it('runs the module script and not an inline script without its hash; the label is injected', async () => {
    await control.open('test-page', BRIDGE);
    const seen = await control.eval('test-page', 'return {module: !!window.moduleRan, inline: !!window.inlineRan, label: window.__KINBOLT_LABEL__}');
    expect(seen).toEqual({ module: true, inline: false, label: 'test-page' });
  });

  it('serves the starter page with its style sheet and runs a window page\'s modules', async () => {
    await control.open('test-starter', 'index.html');
    const seen = await control.eval(
      'test-starter',
      'return {title: document.title, heading: document.querySelector("h1")?.textContent, sheets: document.styleSheets.length}',
    );
    expect(seen).toMatchObject({ title: 'Kinbolt', heading: 'Kinbolt' });
    expect((seen as { sheets: number }).sheets).toBeGreaterThan(0);
    await control.destroy('test-starter');
    // A window page's modules set the event entry point as they run.
    await control.open('test-built', 'settings.html');
    await waitFor(() => control.eval<boolean>('test-built', "return typeof window.__kinbolt_event === 'function'"), 'its modules');
    await control.destroy('test-built');
  });

  it('a page that tries to navigate to file:/// stays on its page', async () => {
    await control.open('test-nav', BRIDGE);
    await control.eval('test-nav', 'location.href = "file:///"; return null');
    // A later navigation that reaches the view's policy shows that the first one was settled.
    await control.eval('test-nav', 'setTimeout(() => { location.href = "kinbolt://localhost/index.html"; }, 50); return null');
    await app.waitForLog('webshell: test-nav refused to navigate to kinbolt://localhost/index.html');
    const w = await control.window('test-nav');
    expect(w?.url).toBe('kinbolt://localhost/__test__/bridge.html');
    expect(await control.eval('test-nav', 'return document.getElementById("state").textContent')).toBe('ready');
    // Nor does it open other windows.
    const before = (await control.windows()).length;
    expect(await control.eval('test-nav', 'return window.open("index.html") === null')).toBe(true);
    expect((await control.windows()).length).toBe(before);
    await control.destroy('test-nav');
  });
});

describe('permissions', () => {
  beforeAll(async () => {
    for (const label of ['pin-4', 'overlay', 'Settings', 'editor']) await control.open(label, BRIDGE, { visible: false });
  });

  it('pin-4 logs through log_frontend but may not call editor_save or a test command', async () => {
    expect(await call('pin-4', 'log_frontend', { source: 'pin', message: 'hello' })).toEqual({ ok: null });
    await app.waitForLog(/ \[pin\] hello$/);
    expect(await call('pin-4', 'editor_save')).toEqual({ err: 'Command editor_save not allowed by ACL' });
    expect(await call('pin-4', 'test_echo', { value: 1 })).toEqual({ err: 'Command test_echo not allowed by ACL' });
    expect(app.log()).not.toContain('test: echo from pin-4');
  });

  it('labels overlay and Settings match no glob: not even log_frontend', async () => {
    for (const label of ['overlay', 'Settings']) {
      expect(await call(label, 'log_frontend', { source: label, message: 'x' })).toEqual({
        err: 'Command log_frontend not allowed by ACL',
      });
    }
  });

  it('the settings window opens addresses on the product site only, and no other window may', async () => {
    await control.open('settings', BRIDGE, { visible: false });
    for (const url of ['http://kinbolt.app/privacy', 'https://kinbolt.app', 'https://example.com/']) {
      expect(await call('settings', 'plugin:opener|open_url', { url })).toEqual({ err: `Not allowed to open url ${url}` });
    }
    expect(await call('settings', 'plugin:opener|open_url', { url: 'https://kinbolt.app/privacy', with: 'firefox' })).toEqual({
      err: 'Not allowed to open url https://kinbolt.app/privacy with firefox',
    });
    expect(await call('pin-4', 'plugin:opener|open_url', { url: 'https://kinbolt.app/privacy' })).toEqual({
      err: 'Command plugin:opener|open_url not allowed by ACL',
    });
    expect(existsSync(opened)).toBe(false);
    expect(await call('settings', 'plugin:opener|open_url', { url: 'https://kinbolt.app/privacy', with: null })).toEqual({ ok: null });
    expect(await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8'), 'the browser')).toBe('https://kinbolt.app/privacy\n');
    await control.destroy('settings');
  });

  it('a page off the asset origin can call nothing, whatever its label', async () => {
    await control.open('pin-5', BRIDGE, { visible: false, html: '<p>elsewhere</p>', base: 'http://remote.invalid/' });
    expect((await control.window('pin-5'))?.url).toBe('http://remote.invalid/');
    const r = await control.eval(
      'pin-5',
      'return await window.webkit.messageHandlers.kinbolt.postMessage({cmd: "log_frontend", args: {source: "pin", message: "x"}})',
    );
    expect(r).toEqual({ err: 'Command log_frontend not allowed by ACL' });
    await control.destroy('pin-5');
  });

  it('refuses plugin:event|emit everywhere', async () => {
    for (const label of ['pin-4', 'editor', 'test-page']) {
      expect(await call(label, 'plugin:event|emit', { event: 'x', payload: 1 })).toEqual({
        err: 'Command plugin:event|emit not allowed by ACL',
      });
    }
  });

  it('the raw channel is checked the same way, before its body is read', async () => {
    const r = await control.eval('pin-4', 'return await settle(invokeRaw("editor_save", new ArrayBuffer(8)))');
    expect(r).toEqual({ err: 'Command editor_save not allowed by ACL' });
  });
});

describe('arguments and answers', () => {
  it('gives the exact texts for a missing key, a wrong type and a command without a handler', async () => {
    expect(await call('pin-4', 'log_frontend', { source: 'pin' })).toEqual({
      err: 'command log_frontend missing required key message',
    });
    expect(await call('pin-4', 'log_frontend', { source: 'pin', message: 5 })).toEqual({
      err: 'invalid args `message` for command `log_frontend`: invalid type: integer `5`, expected a string',
    });
    // Allowed by the table but not built yet in this tree: the dispatcher's own text.
    await control.open('report', BRIDGE, { visible: false });
    expect(await call('report', 'report_info')).toEqual({ err: 'Command report_info not found' });
    await control.destroy('report');
    expect(await call('test-page', 'plugin:window|nope')).toEqual({ err: 'Command plugin:window|nope not allowed by ACL' });
  });

  it('a lone surrogate in a page text is logged as U+FFFD', async () => {
    expect(await control.eval('pin-4', 'return await settle(invoke("log_frontend", {source: "pin", message: "cut \\ud83d"}))')).toEqual({ ok: null });
    await app.waitForLog(/ \[pin\] cut \uFFFD$/);
  });

  it('a command without arguments answers null: hud_show shows the countdown window', async () => {
    await control.open('countdown', BRIDGE, { visible: false });
    expect((await control.window('countdown'))?.visible).toBe(false);
    expect(await call('countdown', 'hud_show')).toEqual({ ok: null });
    expect((await control.window('countdown'))?.visible).toBe(true);
    await control.destroy('countdown');
  });

  it('carries 30 MB of raw bytes page → core → page intact, with headers and arguments', async () => {
    const r = await control.eval(
      'test-page',
      `const sent = new Uint8Array(30 * 1024 * 1024);
       for (let i = 0; i < sent.length; i += 65536) crypto.getRandomValues(sent.subarray(i, i + 65536));
       const back = await invokeRaw('test_raw_echo', sent.buffer);
       let same = back.length === sent.length;
       for (let i = 0; same && i < sent.length; i++) same = back[i] === sent[i];
       const echo = await invokeRaw('test_echo', new Uint8Array([1, 2, 3]).buffer, {'x-capture-id': '42'}, {value: {a: [1, 'b']}});
       const empty = await invokeRaw('test_echo', undefined);
       return {length: back.length, same, echo, empty};`,
    );
    expect(r).toEqual({
      length: 30 * 1024 * 1024,
      same: true,
      echo: { args: { value: { a: [1, 'b'] } }, label: 'test-page', bodySize: 3, headers: { 'x-capture-id': '42' } },
      empty: { args: {}, label: 'test-page' },
    });
  });

  it('answers errors of the raw channel with status 400 and the error value', async () => {
    const r = await control.eval(
      'test-page',
      `const res = await laneFetch('test_bytes', {headers: {'x-kinbolt-args': '{"size": "5"}'}});
       return {status: res.status, body: await res.json()};`,
    );
    expect(r).toEqual({
      status: 400,
      body: 'invalid args `size` for command `test_bytes`: invalid type: string "5", expected u64',
    });
  });
});

describe('the loopback lane', () => {
  type Lane = { origin: string; token: string };
  const laneOf = (label: string) => control.eval<Lane>(label, 'return window.__KINBOLT_LANE__');
  beforeAll(async () => {
    await control.open('test-raw', BRIDGE, { visible: false });
  });

  /** A request from outside any page, headers as given (Host and Origin included). */
  function outside(origin: string, path: string, headers: Record<string, string>, body?: Buffer) {
    const url = new URL(origin);
    return new Promise<{ status: number; body: string }>((resolve, reject) => {
      const req = request(
        { host: url.hostname, port: url.port, path, method: 'POST', headers, setHost: !('Host' in headers) },
        (res) => {
          let text = '';
          res.on('data', (c: Buffer) => (text += c.toString()));
          res.on('end', () => resolve({ status: res.statusCode ?? 0, body: text }));
        },
      );
      req.on('error', reject);
      req.end(body);
    });
  }

  it('carries a 200 MB raw answer and a 100 MB PNG body byte-identical', async () => {
    // A second answer made while the first is still on its way: each keeps its own bytes.
    const r = await control.eval(
      'test-raw',
      `const size = 200000000;
       const [back, other] = await Promise.all([
         invokeRaw('test_bytes', undefined, {}, {size, seed: 7}),
         new Promise((r) => setTimeout(r, 5)).then(() => invokeRaw('test_bytes', undefined, {}, {size: 1000003, seed: 9})),
       ]);
       let wrong = back.length === size ? 0 : -1;
       for (let i = 0; wrong === 0 && i < size; i++) if (back[i] !== ((i * 31 + 7) & 0xff)) wrong = i + 1;
       if (other.length !== 1000003) wrong = -2;
       for (let i = 0; wrong === 0 && i < other.length; i++) if (other[i] !== ((i * 31 + 9) & 0xff)) wrong = -3;
       const png = new Uint8Array(100 * 1024 * 1024);
       for (let i = 0; i < png.length; i += 65536) crypto.getRandomValues(png.subarray(i, i + 65536));
       png.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
       const echoed = await invokeRaw('test_raw_echo', png.buffer, {'x-capture-id': '5'});
       let same = echoed.length === png.length;
       for (let i = 0; same && i < png.length; i++) same = echoed[i] === png[i];
       return {wrong, same};`,
    );
    expect(r).toEqual({ wrong: 0, same: true });
  });

  it('turns away every request from outside a living page, and nothing runs', async () => {
    await control.open('test-lane', BRIDGE, { visible: false });
    await control.open('test-gone', BRIDGE, { visible: false });
    const lane = await laneOf('test-lane');
    const gone = await laneOf('test-gone');
    expect(lane.token).toMatch(/^[0-9a-f]{32}$/);
    expect(gone.token).not.toBe(lane.token);
    await control.destroy('test-gone');
    const host = new URL(lane.origin).host;
    const page = { Host: host, Origin: 'kinbolt://localhost', 'x-kinbolt-args': '{"value":1}' };
    const refused = [
      { ...page },
      { ...page },
      { ...page, 'x-kinbolt-token': '0123456789abcdef0123456789abcdef' },
      { ...page, 'x-kinbolt-token': gone.token },
      { ...page, 'x-kinbolt-token': lane.token, Host: `rebound.example:${new URL(lane.origin).port}` },
      { ...page, 'x-kinbolt-token': lane.token, Origin: 'null' },
      { ...page, 'x-kinbolt-token': lane.token, Origin: 'https://example.com' },
    ];
    for (const headers of refused) {
      expect((await outside(lane.origin, '/ipc/test_echo', headers, Buffer.from('x'))).status).toBe(403);
    }
    // The same request with the page's own token, Host and Origin runs: the refusals were the checks'.
    const ran = await outside(lane.origin, '/ipc/test_echo', { ...page, 'x-kinbolt-token': lane.token }, Buffer.from('xy'));
    expect(ran.status).toBe(200);
    expect(JSON.parse(ran.body)).toEqual({ args: { value: 1 }, label: 'test-lane', bodySize: 2, headers: {} });
    const log = app.log();
    expect(log.match(/test: echo from test-lane/g)).toHaveLength(1);
    expect(log).not.toContain('test: echo from test-gone');
    for (const cause of ['without a token', 'with an unknown token', 'for another host', 'from another origin']) {
      expect(log.match(new RegExp(`the lane refused a request ${cause}`, 'g'))).toHaveLength(1);
    }
    for (const token of [lane.token, gone.token]) expect(log).not.toContain(token);
  });

  it('takes a worker command while the main thread is busy; a main-thread command waits for it', async () => {
    await control.open('test-held', BRIDGE, { visible: false });
    const lane = await laneOf('test-held');
    const page = { Host: new URL(lane.origin).host, Origin: 'kinbolt://localhost', 'x-kinbolt-token': lane.token };
    // The hold starts once this evaluation has answered (its answer also passes the main thread).
    await control.eval('test-held', `setTimeout(() => invoke('test_hold_main', { ms: 2500 }).catch(() => {}), 50); return null`);
    await waitFor(() => app.log().includes('test: the main thread is held'), 'the main thread held');
    const freed = () => app.log().includes('test: the main thread is free again');
    const answered = (request: Promise<{ status: number; body: string }>) =>
      request.then((r) => ({ status: r.status, body: r.body === '' ? null : JSON.parse(r.body), whileHeld: !freed() }));
    const [echo, noop] = await Promise.all([
      answered(outside(lane.origin, '/ipc/test_echo', { ...page, 'x-kinbolt-args': '{"value":"held"}' })),
      answered(outside(lane.origin, '/ipc/test_noop', page)),
    ]);
    expect(echo).toEqual({ status: 200, body: { args: { value: 'held' }, label: 'test-held' }, whileHeld: true });
    expect(noop).toEqual({ status: 200, body: null, whileHeld: false });
    await control.destroy('test-held');
  });

  it('gives a reloaded page a new token and ends the old one', async () => {
    const before = await laneOf('test-lane');
    await control.eval('test-lane', 'location.reload(); return null');
    const after = await waitFor(async () => {
      const l = await laneOf('test-lane').catch(() => undefined);
      return l && l.token !== before.token ? l : undefined;
    }, 'a new token');
    const page = { Host: new URL(before.origin).host, Origin: 'kinbolt://localhost' };
    expect((await outside(before.origin, '/ipc/test_noop', { ...page, 'x-kinbolt-token': before.token })).status).toBe(403);
    expect((await outside(before.origin, '/ipc/test_noop', { ...page, 'x-kinbolt-token': after.token })).status).toBe(200);
    expect(await control.eval('test-lane', 'return await settle(invokeRaw("test_echo", new Uint8Array(3).buffer))')).toEqual({
      ok: { args: {}, label: 'test-lane', bodySize: 3, headers: {} },
    });
    await control.destroy('test-lane');
  });

  it('refuses a body over 512 MiB without keeping it, and forgets a body cut off midway', async () => {
    const echoesBefore = (app.log().match(/test: echo from test-raw/g) ?? []).length;
    const lane = await laneOf('test-raw');
    const { hostname, port, host } = new URL(lane.origin);
    const head = (length: number) =>
      `POST /ipc/test_echo HTTP/1.1\r\nHost: ${host}\r\nOrigin: kinbolt://localhost\r\n` +
      `x-kinbolt-token: ${lane.token}\r\nContent-Length: ${length}\r\n\r\n`;
    // The body is refused from its length alone; what the client still sends is dropped unread.
    const tooLarge = await new Promise<string>((resolve, reject) => {
      const piece = Buffer.alloc(64 * 1024 * 1024);
      const socket = connect(Number(port), hostname, async () => {
        socket.write(head(512 * 1024 * 1024 + 1));
        for (let i = 0; i < 8; i++) await new Promise((done) => socket.write(piece, done));
        socket.write('x');
      });
      let text = '';
      socket.on('data', (c) => {
        text += c.toString();
        if (text.includes('\r\n\r\n') && text.endsWith('"')) socket.destroy();
      });
      socket.on('close', () => resolve(text));
      socket.on('error', reject);
    });
    expect(tooLarge).toMatch(/^HTTP\/1\.1 413 /);
    expect(tooLarge).toContain('"the request body is larger than 512 MiB"');
    // A client that goes away after 8 of 64 MiB: nothing runs, and the lane goes on answering.
    await new Promise<void>((resolve, reject) => {
      const socket = connect(Number(port), hostname, () => {
        socket.write(head(64 * 1024 * 1024));
        socket.write(Buffer.alloc(8 * 1024 * 1024), () => {
          socket.destroy();
          resolve();
        });
      });
      socket.on('error', reject);
    });
    expect(await control.eval('test-raw', 'return await settle(invokeRaw("test_echo", new Uint8Array(1).buffer))')).toEqual({
      ok: { args: {}, label: 'test-raw', bodySize: 1, headers: {} },
    });
    expect(app.log().match(/test: echo from test-raw/g)?.length).toBe(echoesBefore + 1);
  });

  it('keeps no connection open that its client has closed', async () => {
    const { hostname, port, host } = new URL((await laneOf('test-raw')).origin);
    const sockets = () =>
      readdirSync(`/proc/${app.proc.pid}/fd`).filter((fd) => {
        try {
          return readlinkSync(`/proc/${app.proc.pid}/fd/${fd}`).startsWith('socket:');
        } catch {
          return false; // closed meanwhile
        }
      }).length;
    const before = sockets();
    for (let i = 0; i < 20; i++) {
      // One request answered, then the client goes away.
      const answer = await new Promise<string>((resolve, reject) => {
        const socket = connect(Number(port), hostname, () => {
          socket.write(`GET /nothing HTTP/1.1\r\nHost: ${host}\r\n\r\n`);
        });
        let text = '';
        socket.on('data', (c: Buffer) => {
          text += c.toString();
          if (text.includes('\r\n\r\n')) {
            socket.end();
            resolve(text);
          }
        });
        socket.on('error', reject);
      });
      expect(answer).toMatch(/^HTTP\/1\.1 404 /);
    }
    await waitFor(() => sockets() <= before + 3, 'the core to close the connections its clients closed', 5000);
  });
});

describe('events and window operations', () => {
  it('delivers events to one label or to every window, by listener kind', async () => {
    await control.open('pin-7', BRIDGE, { visible: false });
    await control.eval('pin-4', 'window.events = []; return await invoke("plugin:event|listen", {event: "tick", target: {kind: "WebviewWindow", label: "pin-4"}})');
    await control.eval('pin-7', 'window.events = []; return await invoke("plugin:event|listen", {event: "tick", target: {kind: "Any"}})');
    await control.emit('pin-4', 'tick', { n: 1, text: '"); alert(1); ("' });
    await control.emit(null, 'tick', 2);
    await control.emit('editor', 'tick', 3);
    const events = async (label: string) => control.eval<{ name: string; payload: unknown }[]>(label, 'return window.events');
    await waitFor(async () => (await events('pin-7')).length === 3, 'pin-7 hears three events');
    expect(await events('pin-4')).toEqual([
      { name: 'tick', payload: { n: 1, text: '"); alert(1); ("' } },
      { name: 'tick', payload: 2 },
    ]);
    expect((await events('pin-7')).map((e) => e.payload)).toEqual([{ n: 1, text: '"); alert(1); ("' }, 2, 3]);
    // A page may bind a listener to its own window only.
    expect(await call('pin-4', 'plugin:event|listen', { event: 'tick', target: { kind: 'WebviewWindow', label: 'pin-7' } })).toEqual({
      err: 'a page listens only on its own window',
    });
  });

  it('window operations act on the calling window only', async () => {
    await control.open('pin-8', BRIDGE);
    expect(await call('pin-4', 'plugin:window|hide', { label: 'pin-8' })).toEqual({ err: 'a page works only its own window' });
    expect((await control.window('pin-8'))?.visible).toBe(true);
    expect(await call('pin-8', 'plugin:window|set_title', { value: 'Pinned' })).toEqual({ ok: null });
    expect(await call('pin-8', 'plugin:window|title')).toEqual({ ok: 'Pinned' });
    expect(await call('pin-8', 'plugin:window|is_fullscreen')).toEqual({ ok: false });
    expect(await call('pin-8', 'plugin:window|hide')).toEqual({ ok: null });
    expect((await control.window('pin-8'))?.visible).toBe(false);
    expect(await call('pin-8', 'plugin:window|show')).toEqual({ ok: null });
    expect((await control.window('pin-8'))?.visible).toBe(true);
    await control.eval('pin-8', 'invoke("plugin:window|destroy"); return null');
    await waitFor(async () => !(await control.window('pin-8')), 'pin-8 destroyed');
  });

  it('a page that took over close requests hears them and decides', async () => {
    await control.open('pin-9', BRIDGE);
    await control.open('pin-11', BRIDGE, { visible: false });
    await control.eval('pin-9', 'window.events = []; return await invoke("plugin:event|listen", {event: "kinbolt://close-requested", target: "pin-9"})');
    await control.eval('pin-11', 'window.events = []; return await invoke("plugin:event|listen", {event: "kinbolt://close-requested"})');
    await control.close('pin-9');
    await waitFor(async () => (await control.eval<unknown[]>('pin-9', 'return window.events')).length === 1, 'close-requested');
    expect(await control.window('pin-9')).toBeDefined();
    // Another window's page never hears it.
    expect(await control.eval('pin-11', 'return window.events')).toEqual([]);
    await control.eval('pin-9', 'invoke("plugin:window|destroy"); return null');
    await waitFor(async () => !(await control.window('pin-9')), 'pin-9 destroyed');
    // Without a take-over the close goes ahead, also for a window never shown.
    await control.open('pin-10', BRIDGE);
    await control.close('pin-10');
    await waitFor(async () => !(await control.window('pin-10')), 'pin-10 closed');
    await control.open('pin-12', BRIDGE, { visible: false });
    expect(await call('pin-12', 'plugin:window|close')).toEqual({ ok: null });
    await waitFor(async () => !(await control.window('pin-12')), 'pin-12 closed');
  });
});

describe('focus and dragging', () => {
  it('tells a page when its window gains and loses focus', async () => {
    await control.open('pin-20', BRIDGE);
    await control.open('pin-21', BRIDGE);
    await control.eval('pin-20', `window.events = [];
      await invoke('plugin:event|listen', {event: 'kinbolt://focus', target: 'pin-20'});
      await invoke('plugin:event|listen', {event: 'kinbolt://blur', target: 'pin-20'});
      return null`);
    const names = () => control.eval<string[]>('pin-20', 'return events.map((e) => e.name)');
    await call('pin-20', 'plugin:window|set_focus');
    await waitFor(async () => (await names()).includes('kinbolt://focus'), 'focus');
    await call('pin-21', 'plugin:window|set_focus');
    await waitFor(async () => (await names()).includes('kinbolt://blur'), 'blur');
    await control.destroy('pin-20');
    await control.destroy('pin-21');
  });

  it('start_dragging moves the window with the pointer from the press', async () => {
    await control.open('pin-30', BRIDGE, { x: 300, y: 300, width: 300, height: 200, popup: true });
    await control.eval('pin-30', `window.dragging = null;
      addEventListener('mousedown', () => invoke('plugin:window|start_dragging').then(() => (window.dragging = 'started'), (e) => (window.dragging = e)));
      return null`);
    const before = await waitFor(async () => {
      const w = await control.window('pin-30');
      return w && w.visible && w.x === 300 ? w : undefined;
    }, 'pin-30 placed');
    xdotool('mousemove', '400', '350');
    xdotool('mousedown', '1');
    expect(await waitFor(() => control.eval('pin-30', 'return window.dragging'), 'the drag to start')).toBe('started');
    for (const x of [420, 460, 500, 520]) xdotool('mousemove', String(x), String(350 + (x - 400) / 2));
    xdotool('mouseup', '1');
    const after = await waitFor(async () => {
      const w = await control.window('pin-30');
      return w && w.x !== before.x ? w : undefined;
    }, 'pin-30 moved');
    expect(after.x - before.x).toBe(120);
    expect(after.y - before.y).toBe(60);
    await control.destroy('pin-30');
  });
});

describe('bad input', () => {
  beforeAll(async () => {
    await control.open('test-bad', BRIDGE, { visible: false });
  });

  it('ipc addresses that are not UTF-8 or name nothing are refused, from any origin, and the application lives', async () => {
    await control.open('pin-40', BRIDGE, { visible: false, html: '<p>elsewhere</p>', base: 'http://remote.invalid/' });
    const fetchAll = (label: string) =>
      control.eval<unknown[]>(
        label,
        `const out = [];
         for (const path of ['%ff', '%C3%28', '']) {
           try {
             const res = await fetch('ipc://localhost/' + path, {method: 'POST'});
             out.push({status: res.status, body: await res.json()});
           } catch (e) {
             out.push({failed: String(e)});
           }
         }
         return out;`,
      );
    const refused = [
      { status: 400, body: 'Command \uFFFD not allowed by ACL' },
      { status: 400, body: 'Command \uFFFD( not allowed by ACL' },
      { status: 400, body: 'the request names no command' },
    ];
    expect(await fetchAll('test-bad')).toEqual(refused);
    // The page of another origin may be stopped before the request leaves it; it never gets an answer it should not.
    for (const r of await fetchAll('pin-40')) expect([...refused, expect.objectContaining({ failed: expect.any(String) })]).toContainEqual(r);
    expect(app.proc.exitCode).toBeNull();
    expect((await control.windows()).some((w) => w.label === 'test-bad')).toBe(true);
    await control.destroy('pin-40');
  });

  // The core refuses the message by its size before writing or parsing it (it once took 26 s).
  // WebKit itself still holds the main thread while it hands over the 100 MB value (about 2 s
  // on this machine), before the core sees the message: the pings show that time.
  it('a 100 MB message is refused without being read, in seconds', async () => {
    const started = Date.now();
    let answer: { err?: unknown } | undefined;
    const sent = control
      .eval<{ err?: unknown }>('test-bad', `return await settle(invoke('log_frontend', {source: 'pin', message: 'a'.repeat(100 * 1024 * 1024)}))`)
      .then((r) => (answer = r));
    // Pings of the main thread for as long as the message is on its way and being read.
    let slowest = 0;
    let pings = 0;
    while (answer === undefined && Date.now() - started < 60_000) {
      const asked = performance.now();
      await control.windows();
      slowest = Math.max(slowest, performance.now() - asked);
      pings++;
      await new Promise((r) => setTimeout(r, 10));
    }
    await sent;
    console.log(`refused after ${Date.now() - started} ms; ${pings} pings, the slowest answered in ${slowest.toFixed(1)} ms`);
    expect(answer?.err).toMatch(/^the message is too large: \d+ bytes, at most 16 MB are accepted$/);
    expect(Date.now() - started).toBeLessThan(10_000);
  });
});
