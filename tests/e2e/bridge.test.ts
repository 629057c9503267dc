// The command bridge, the permission table, events and window operations, through real pages
// in the real application: test pages speak the wire protocol directly.
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, newHome, waitFor } from './support/app';
import { Control, TEST_PAGES } from './support/control';

let app: App;
let control: Control;
const BRIDGE = '__test__/bridge.html';

beforeAll(async () => {
  const home = newHome();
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

  it('serves a built-in page whose module script runs under the policy', async () => {
    await control.open('test-starter', 'index.html');
    const text = await control.eval('test-starter', 'return document.getElementById("app").textContent');
    expect(text).toBe('Kinbolt');
    await control.destroy('test-starter');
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
    expect(await call('editor', 'editor_save')).toEqual({ err: 'Command editor_save not found' });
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
      `const res = await fetch('ipc://localhost/test_bytes', {method: 'POST', headers: {'x-kinbolt-args': '{"size": "5"}'}});
       return {status: res.status, body: await res.json()};`,
    );
    expect(r).toEqual({
      status: 400,
      body: 'invalid args `size` for command `test_bytes`: invalid type: string "5", expected u64',
    });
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
    await control.eval('pin-9', 'window.events = []; return await invoke("plugin:event|listen", {event: "kinbolt://close-requested", target: "pin-9"})');
    await control.close('pin-9');
    await waitFor(async () => (await control.eval<unknown[]>('pin-9', 'return window.events')).length === 1, 'close-requested');
    expect(await control.window('pin-9')).toBeDefined();
    await control.eval('pin-9', 'invoke("plugin:window|destroy"); return null');
    await waitFor(async () => !(await control.window('pin-9')), 'pin-9 destroyed');
    // Without a take-over the close goes ahead.
    await control.open('pin-10', BRIDGE);
    await control.close('pin-10');
    await waitFor(async () => !(await control.window('pin-10')), 'pin-10 closed');
  });
});
