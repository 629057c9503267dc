// Uploads against the S3 test server through a fault proxy of this file's own: the automatic
// upload after a capture, one PUT for two requests of the same capture, a retry after a failure,
// the notice for an older capture's failed upload, the upload held for the editor's Save, and the
// editor's Get link with real keys. One application start serves every case; the settings file
// is rewritten between them, as the core reads it afresh each time.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { App, drag, foldersOf, newHome, readClipboard, run, waitFor, xdotool } from './support/app';
import { Control } from './support/control';
import { ED, EDITOR } from './support/editor';
import { readPng, type Picture } from './support/png';

const env = (name: string) => process.env[name] ?? '';
const SERVICE = 'com.tamsworthy.kinbolt';
const BASE = 'https://links.kinbolt.test';
const AREA = { x: 300, y: 200, w: 400, h: 300 };
// A page's command call as the page layer makes it: JSON through the message handler, a raw body
// with its headers through the lane.
const IPC = `const invoke = async (cmd, args, headers) => {
  if (args instanceof ArrayBuffer) {
    const lane = window.__KINBOLT_LANE__;
    const r = await fetch(lane.origin + '/ipc/' + cmd, { method: 'POST', body: args, headers: { ...headers, 'x-kinbolt-token': lane.token } });
    const text = await r.text();
    let value = text;
    try { value = text === '' ? null : JSON.parse(text); } catch {}
    if (r.status !== 200) throw value;
    return value;
  }
  const reply = await window.webkit.messageHandlers.kinbolt.postMessage({ cmd, args: args ?? null });
  if ('err' in reply) throw reply.err;
  return reply.ok ?? null;
};`;

let app: App;
let control: Control;
let home: string;
let proxy = 0;

// ---------------------------------------------------------------- the fault proxy
const controlUrl = (path: string) => `http://${env('KINBOLT_TEST_S3_PROXY_CONTROL')}${path}`;
async function proxyCall<T>(method: string, path: string, body?: unknown): Promise<T> {
  const r = await fetch(controlUrl(path), { method, body: body === undefined ? undefined : JSON.stringify(body) });
  if (!r.ok) throw new Error(`proxy ${method} ${path}: ${r.status}`);
  return (await r.json()) as T;
}
const puts = async () => (await proxyCall<Record<string, number>>('GET', `/proxies/${proxy}/counts`)).PUT ?? 0;
const addRules = (rules: unknown[]) => proxyCall('POST', `/proxies/${proxy}/rules`, rules);
const release = () => proxyCall<{ released: number }>('POST', `/proxies/${proxy}/release`);

// ---------------------------------------------------------------- the storage and the app
function writeSettings(general: Record<string, unknown>, autoUpload: boolean): void {
  const config = foldersOf(home).config;
  mkdirSync(config, { recursive: true });
  const storage = {
    provider: 's3',
    account_id: 'us-east-1',
    bucket: env('KINBOLT_TEST_S3_BUCKET'),
    access_key: env('KINBOLT_TEST_S3_ACCESS_KEY'),
    public_base_url: BASE,
    auto_upload: autoUpload,
  };
  writeFileSync(join(config, 'settings.json'), JSON.stringify({ general, storage }));
}

/** The object's picture, read back with the aws CLI straight from the server. */
function objectOf(link: string): Picture {
  expect(link.startsWith(`${BASE}/`)).toBe(true);
  const key = link.slice(BASE.length + 1);
  const out = join(mkdtempSync(join(tmpdir(), 'kinbolt-get-')), 'object.png');
  const r = spawnSync(
    '/usr/bin/aws',
    ['s3api', '--endpoint-url', `https://localhost:${env('KINBOLT_TEST_S3_PORT')}`, '--region', 'us-east-1'].concat([
      'get-object',
      '--bucket',
      env('KINBOLT_TEST_S3_BUCKET'),
      '--key',
      key,
      out,
    ]),
    {
      env: {
        ...process.env,
        AWS_ACCESS_KEY_ID: env('KINBOLT_TEST_S3_ACCESS_KEY'),
        AWS_SECRET_ACCESS_KEY: env('KINBOLT_TEST_S3_SECRET'),
        AWS_CA_BUNDLE: env('KINBOLT_TEST_S3_CA'),
        AWS_CONFIG_FILE: '/dev/null',
        AWS_SHARED_CREDENTIALS_FILE: '/dev/null',
        AWS_PAGER: '',
      },
    },
  );
  expect(r.status, r.stderr?.toString()).toBe(0);
  return readPng(readFileSync(out));
}

const count = (text: string) => app.log().split('\n').filter((l) => l.includes(text)).length;
const clipboardText = () => readClipboard('UTF8_STRING').toString();

/** An area capture with the shortcut and a real drag; gives the id of the capture it made. */
async function capture(): Promise<number> {
  const before = count('commit: remembered capture');
  xdotool('key', 'ctrl+shift+2');
  await waitFor(
    async () => (await control.windows()).some((w) => w.label.startsWith('overlay-') && w.visible && w.x > -10000),
    'the overlays on screen',
  );
  for (let attempt = 0; attempt < 3 && count('commit: remembered capture') === before; attempt++) {
    drag(AREA.x, AREA.y, AREA.x + AREA.w, AREA.y + AREA.h);
    await waitFor(() => count('commit: remembered capture') > before, 'the selection committed', 4000).catch(() => {});
  }
  const ids = [...app.log().matchAll(/commit: remembered capture (\d+)/g)].map((m) => Number(m[1]));
  if (ids.length === before) throw new Error('the selection was never committed');
  return ids.at(-1)!;
}

/** Runs script in the card's page (which may have faded out since, but is kept). */
async function fromCard<T>(script: string): Promise<T> {
  await waitFor(async () => (await control.window('preview')) !== undefined, 'the card');
  return control.eval<T>('preview', `${IPC}\n${script}`);
}

function inEditor<T>(body: string): Promise<T> {
  return control.eval<T>(EDITOR, `${ED}\n${IPC}\n${body}`);
}

/** The editor's export as the page makes it, decoded. */
async function exported(): Promise<Picture> {
  const bytes = await inEditor<number[]>('return Array.from(new Uint8Array(await ed.picture()))');
  return readPng(Buffer.from(bytes));
}

/** Puts the pointer on the editor's picture and waits until the window has held the focus. */
async function focusEditor(): Promise<void> {
  const win = (await control.window(EDITOR))!;
  const r = await inEditor<{ left: number; top: number; width: number; height: number }>(
    'const r = ed.holder.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }',
  );
  xdotool('mousemove', String(Math.round(win.x + r.left + r.width / 2)), String(Math.round(win.y + r.top + r.height / 2)));
  await waitFor(() => inEditor<boolean>('return ed.focused && performance.now() - ed.focusedAt > 250'), 'the editor focused');
  return;
}

const samePixels = (a: Picture, b: Picture) =>
  a.width === b.width && a.height === b.height && Buffer.compare(Buffer.from(a.rgba), Buffer.from(b.rgba)) === 0;

beforeAll(async () => {
  if (!env('KINBOLT_TEST_S3_PROXY_CONTROL')) throw new Error('run under scripts/test-env: the S3 test server is missing');
  run('xsetroot', ['-mod', '16', '16', '-fg', '#3a9ad9', '-bg', '#e0c040']);
  spawnSync('secret-tool', ['store', '--label=Kinbolt test', 'service', SERVICE, 'account', 'storage-secret'], {
    input: env('KINBOLT_TEST_S3_SECRET'),
  });
  proxy = (await proxyCall<{ port: number }>('POST', '/proxies')).port;
  home = newHome();
  writeSettings({ after_capture: 'preview' }, true);
  const sock = join(home, 'control.sock');
  app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: sock, KINBOLT_TEST_S3_CONNECT: `127.0.0.1:${proxy}` } });
  control = await Control.connect(sock);
  await waitFor(() => (app.log().match(/: standing by/g) ?? []).length >= 1, 'the overlays made in advance');
});

afterAll(async () => {
  control?.end();
  await app?.kill();
  if (proxy) await proxyCall('DELETE', `/proxies/${proxy}`).catch(() => {});
  spawnSync('secret-tool', ['clear', 'service', SERVICE, 'account', 'storage-secret']);
  run('xsetroot', ['-solid', 'black']);
});

afterEach((ctx) => {
  if (ctx.task.result?.state === 'fail') console.log(app.log());
});

describe('uploads of captures', () => {
  it('a capture with automatic upload on is stored, its link copied, remembered and shown on the card', async () => {
    const id = await capture();
    await waitFor(() => count('auto-upload ok: link ready') === 1, 'the automatic upload');
    expect(await puts()).toBe(1);
    const status = await fromCard<{ state: string; url: string; copied: boolean }>(
      `return await invoke('upload_status', { captureId: ${id} })`,
    );
    expect(status).toMatchObject({ capture_id: id, state: 'uploaded', copied: true, error: null });
    expect(clipboardText()).toBe(status.url);
    expect(objectOf(status.url)).toMatchObject({ width: AREA.w, height: AREA.h });
    const links = JSON.parse(readFileSync(join(foldersOf(home).config, 'links.json'), 'utf8'));
    expect(JSON.stringify(links)).toContain(status.url);
    await waitFor(() => fromCard<boolean>(`return document.body.textContent.includes('Link copied to clipboard')`), 'the card');
  });

  it('two requests for one capture make one PUT; after a failure a retry makes a new one', async () => {
    writeSettings({ after_capture: 'preview' }, false);
    const id = await capture();
    const before = await puts();
    await addRules([{ method: 'PUT', status: 500, body: '<Error>boom</Error>', times: 1 }]);
    const failed = await fromCard<string>(
      `try { await invoke('upload_capture', { captureId: ${id} }); return 'answered'; } catch (e) { return String(e); }`,
    );
    expect(failed).toContain('500');
    expect(await puts()).toBe(before + 1);

    const both = await fromCard<{ url: string; copied: boolean }[]>(
      `return await Promise.all([invoke('upload_capture', { captureId: ${id} }), invoke('upload_capture', { captureId: ${id} })])`,
    );
    expect(await puts()).toBe(before + 2);
    expect(both[0].url).toMatch(/^https:\/\/links\.kinbolt\.test\/\d{4}\/\d{2}\/[0-9a-f]{32}\.png$/);
    expect(both).toEqual([
      { url: both[0].url, copied: true },
      { url: both[0].url, copied: true },
    ]);
    expect(count(`capture ${id} was already uploaded; reusing it`)).toBe(1);
    await fromCard(`return await invoke('copy_link', { captureId: ${id} })`);
    expect(clipboardText()).toBe(both[0].url);
  });

  it('a failed automatic upload of an older capture gives exactly one "Upload failed" notice', async () => {
    writeSettings({ after_capture: 'preview' }, true);
    await addRules([{ method: 'PUT', status: 500, body: '<Error>boom</Error>', hold: true, times: 1 }]);
    const before = await puts();
    const older = await capture();
    await waitFor(async () => (await puts()) === before + 1, 'the older upload held at the proxy');
    const newer = await capture();
    await waitFor(() => count('auto-upload ok') === 2, 'the newer capture uploaded');
    await release();
    await waitFor(() => count('auto-upload failed') === 1, 'the older upload failed');
    await waitFor(async () => (await control.window('dialog'))?.visible, 'the notice shown');
    expect(count('notice: Upload failed: An earlier capture couldn’t be uploaded. It’s still saved on this computer.')).toBe(1);
    const statuses = await fromCard<{ state: string }[]>(
      `return [await invoke('upload_status', { captureId: ${older} }), await invoke('upload_status', { captureId: ${newer} })]`,
    );
    expect(statuses.map((s) => s.state)).toEqual(['failed', 'uploaded']);
    await control.close('dialog');
    await waitFor(() => count('dialog "Upload failed"') === 1, 'the notice answered');
    expect(count('notice: Upload failed')).toBe(1);
  });
});

describe('uploads from the editor', () => {
  it('with the editor after a capture, nothing uploads until Save, and a second Save does not upload again', async () => {
    writeSettings({ after_capture: 'edit' }, true);
    const before = await puts();
    const id = await capture();
    await waitFor(() => count(`capture ${id}: upload waits for the editor's Save`) === 1, 'the upload held');
    await waitFor(async () => (await control.window(EDITOR))?.visible, 'the editor window shown');
    await waitFor(() => inEditor<boolean>(`return ed.hasPicture && ed.info.capture_id === ${id}`), 'the capture in the editor');
    expect(await puts()).toBe(before);

    const save = `const png = await ed.picture();
      return await invoke('editor_save', png, { 'x-capture-id': String(ed.info.capture_id) })`;
    const first = await inEditor<{ uploading: boolean }>(save);
    expect(first.uploading).toBe(true);
    await waitFor(() => count('auto-uploaded the edited capture') === 1, 'the edited upload');
    expect(await puts()).toBe(before + 1);
    const second = await inEditor<{ uploading: boolean }>(save);
    expect(second.uploading).toBe(false);
    expect(await puts()).toBe(before + 1);
  });

  it('Get link uploads the exported picture and copies its link; drawing during the upload is told', async () => {
    writeSettings({ after_capture: 'edit' }, false);
    await focusEditor();
    // The first upload waits at the proxy while a mark is drawn.
    await addRules([{ method: 'PUT', hold: true, times: 1 }]);
    const before = await puts();
    xdotool('key', 'ctrl+u');
    await waitFor(async () => (await puts()) === before + 1, 'the upload at the proxy');
    expect(await inEditor<string>('return ed.link.state')).toBe('busy');
    xdotool('key', 'r');
    const win = (await control.window(EDITOR))!;
    const r = await inEditor<{ left: number; top: number }>('const r = ed.holder.getBoundingClientRect(); return { left: r.left, top: r.top }');
    drag(win.x + r.left + 40, win.y + r.top + 40, win.x + r.left + 140, win.y + r.top + 120);
    await waitFor(() => inEditor<boolean>('return ed.doc.marks.length === 1'), 'the rectangle drawn');
    await release();
    await waitFor(
      () => inEditor<boolean>(`return ed.link.state === 'idle' && ed.notice === 'Uploaded, but you’ve edited since. Get link again to update it.'`),
      'the edited-since notice',
    );

    await focusEditor();
    xdotool('key', 'ctrl+u');
    await waitFor(() => inEditor<boolean>(`return ed.link.state === 'copied' || ed.link.state === 'done'`), 'the link');
    const link = clipboardText();
    expect(link.startsWith(`${BASE}/`)).toBe(true);
    expect(await puts()).toBe(before + 2);
    expect(samePixels(objectOf(link), await exported())).toBe(true);
    await inEditor(`return await invoke('editor_copy_link', { captureId: ed.info.capture_id })`);
    expect(clipboardText()).toBe(link);
  });
});
