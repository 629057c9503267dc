// The settings window with real key presses: auto-save, storage providers against the S3 test
// server and the keyring, recording shortcuts, a save that fails, and opening at a pane.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { App, BINARY, newHome, waitFor, xdotool } from './support/app';
import { Control, TEST_PAGES } from './support/control';
import { click as clickItem, findByLabel, kinboltItem, menuLayout, probe } from './support/tray';

const BRIDGE = '__test__/bridge.html';
const ACCOUNTS = ['storage-secret', 'storage-secret-r2', 'storage-secret-s3', 'storage-secret-b2'];

const started: { app: App; control: Control }[] = [];
const helpers: ChildProcess[] = [];
afterEach(async () => {
  for (const { app, control } of started.splice(0)) {
    control.end();
    await app.kill();
  }
  for (const h of helpers.splice(0)) h.kill();
});

function keyringItem(account: string): string | null {
  const r = spawnSync('secret-tool', ['lookup', 'service', 'com.tamsworthy.kinbolt', 'account', account]);
  return r.status === 0 ? r.stdout.toString() : null;
}
function clearKeyring(): void {
  for (const a of ACCOUNTS) spawnSync('secret-tool', ['clear', 'service', 'com.tamsworthy.kinbolt', 'account', a]);
}

async function start(): Promise<{ app: App; control: Control }> {
  clearKeyring();
  const home = newHome();
  const app = await App.start({
    home,
    env: { KINBOLT_TEST_PAGES: TEST_PAGES, KINBOLT_TEST_CONTROL: join(home, 'control.sock') },
  });
  const control = await Control.connect(join(home, 'control.sock'));
  // A page under a label that may ask for the settings window, as the editor's page does.
  await control.open('editor', BRIDGE, { visible: false });
  const s = { app, control };
  started.push(s);
  return s;
}

let settingsWindow = '';

/** Opens the settings window from a page and waits until its page has drawn and shown it. */
async function openSettings(control: Control, pane: string | null = null): Promise<void> {
  const answer = await control.eval('editor', `return await settle(invoke("open_settings", {pane: ${JSON.stringify(pane)}}))`);
  expect(answer).toEqual({ ok: null });
  await waitFor(async () => (await control.window('settings'))?.visible, 'the settings window to show');
  await waitFor(() => q(control, 'return !!document.querySelector(".settings")'), 'the settings page to draw');
  // Real key presses go to the window that has the focus.
  settingsWindow = xdotool('search', '--name', '^Settings$').trim().split('\n')[0];
  xdotool('windowfocus', '--sync', settingsWindow);
}

function q<T = unknown>(control: Control, script: string): Promise<T> {
  return control.eval<T>('settings', script);
}
const text = (control: Control, selector: string) =>
  q<string | null>(control, `return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`);

function storedSettings(app: App) {
  const file = join(app.folders.config, 'settings.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : undefined;
}

/** Types into a field of the page the way an input event reports it. */
async function fill(control: Control, selector: string, value: string): Promise<void> {
  await q(
    control,
    `const el = document.querySelector(${JSON.stringify(selector)}); el.focus(); el.value = ${JSON.stringify(value)};
     el.dispatchEvent(new Event('input', {bubbles: true})); return null`,
  );
}
const click = (control: Control, selector: string) =>
  q(control, `document.querySelector(${JSON.stringify(selector)}).click(); return null`);

describe('the form panes save as they go', () => {
  it('a template typed just before closing is saved; a switch flipped from the keyboard is saved', async () => {
    const { app, control } = await start();
    await openSettings(control);
    await q(control, 'const f = document.getElementById("fname"); f.focus(); f.select(); return null');
    xdotool('type', '--delay', '5', 'Shot {date}');
    xdotool('key', 'Escape');
    await waitFor(async () => !(await control.window('settings')), 'the window to close');
    expect(storedSettings(app).image.filename_template).toBe('Shot {date}');

    await openSettings(control);
    expect(await q(control, 'return document.getElementById("fname").value')).toBe('Shot {date}');
    await q(control, 'document.querySelector("[aria-label=\'Play a shutter sound\']").focus(); return null');
    xdotool('key', 'space');
    await waitFor(() => storedSettings(app)?.general.play_sound === false, 'play_sound to be saved off');
    expect(await q(control, 'return document.querySelector("[aria-label=\'Play a shutter sound\']").getAttribute("aria-checked")')).toBe('false');
  });

  it('a new pane starts at its top with the highlight on its item; Ctrl+A selects no label; a rising footer keeps the touched switch in view', async () => {
    const { app, control } = await start();
    await openSettings(control, 'general');
    // The window carries the application's icon for the task bar: 32 by 32 pixels.
    expect(spawnSync('xprop', ['-id', settingsWindow, '_NET_WM_ICON']).stdout.toString()).toMatch(
      /^_NET_WM_ICON\(CARDINAL\) = \s*(Icon \(32 x 32\)|32, 32,)/,
    );
    const scrolled = () => q<number>(control, 'return document.getElementById("content").scrollTop');
    // The recording pane scrolled to its end; the images pane, also taller than the window, opens at its top.
    await click(control, '[data-pane="recording"]');
    await q(control, 'const c = document.getElementById("content"); c.scrollTop = c.scrollHeight; return null');
    expect(await scrolled()).toBeGreaterThan(100);
    await click(control, '[data-pane="images"]');
    await waitFor(async () => (await text(control, 'h1')) === 'Images', 'the images pane');
    expect(await q<number>(control, 'const c = document.getElementById("content"); return c.scrollHeight - c.clientHeight')).toBeGreaterThan(0);
    expect(await scrolled()).toBe(0);
    // The highlight comes to rest behind the chosen item.
    await waitFor(
      () =>
        q<boolean>(
          control,
          `const i = document.querySelector('.nav-indicator').getBoundingClientRect();
           const n = document.querySelector('.nav.current').getBoundingClientRect();
           return Math.abs(i.top - n.top) < 0.5 && Math.abs(i.height - n.height) < 0.5`,
        ),
      'the highlight on Images',
    );

    await q(
      control,
      `document.activeElement?.blur(); getSelection().removeAllRanges();
       window.pressed = []; addEventListener('keyup', (e) => window.pressed.push(e.key)); return null`,
    );
    xdotool('key', 'ctrl+a');
    await waitFor(() => q<boolean>(control, 'return window.pressed.includes("a")'), 'the key to arrive');
    expect(await q(control, 'return getSelection().toString()')).toBe('');

    // The footer rises over the pane when a change cannot be saved: the switch just flipped at the
    // foot of the scrolled pane stays in view above it.
    mkdirSync(join(app.folders.config, 'settings.json.tmp'));
    await click(control, '[data-pane="recording"]');
    await waitFor(async () => (await text(control, 'h1')) === 'Recording', 'the recording pane');
    const box = () =>
      q<{ top: number; bottom: number; areaTop: number; areaBottom: number; footTop: number | null; scroll: number }>(
        control,
        `const c = document.getElementById('content');
         const area = c.getBoundingClientRect();
         const b = window.lastSwitch.getBoundingClientRect();
         const f = document.getElementById('footer');
         return { top: b.top, bottom: b.bottom, areaTop: area.top, areaBottom: area.bottom,
                  footTop: f ? f.getBoundingClientRect().top : null, scroll: c.scrollTop }`,
      );
    await q(
      control,
      `const c = document.getElementById('content');
       const s = (window.lastSwitch = [...c.querySelectorAll('[role="switch"]')].at(-1));
       c.scrollTop += s.getBoundingClientRect().bottom - (c.getBoundingClientRect().bottom - 6);
       s.focus({ preventScroll: true }); return null`,
    );
    const before = await box();
    expect(before.scroll).toBeGreaterThan(0);
    expect(before.footTop).toBeNull();
    expect(before.areaBottom - before.bottom).toBeLessThan(12);
    xdotool('key', 'space');
    await waitFor(async () => (await text(control, '#foot-text'))?.includes('Couldn’t save.'), 'the footer to rise');
    // The pane has settled when two readings 50 ms apart agree.
    let last = -1;
    await waitFor(async () => {
      const now = (await box()).scroll;
      const settled = now === last;
      last = now;
      return settled;
    }, 'the pane to settle');
    const after = await box();
    expect(after.bottom).toBeLessThanOrEqual(after.footTop!);
    expect(after.top).toBeGreaterThanOrEqual(after.areaTop);
  });

  it('the tray item and a second launch open the one settings window', async () => {
    const { app, control } = await start();
    const item = await kinboltItem();
    clickItem(item, findByLabel(menuLayout(item), 'Settings…')!.id);
    await waitFor(async () => (await control.window('settings'))?.visible, 'the settings window to show');
    const second = spawnSync(BINARY, [], {
      env: { ...process.env, HOME: app.home, XDG_CONFIG_HOME: join(app.home, '.config'), XDG_STATE_HOME: join(app.home, '.local/state') },
      // A launch still starting when the wait ends must not live on and take the bus name once
      // this instance is gone: it is killed outright.
      timeout: 30_000,
      killSignal: 'SIGKILL',
    });
    expect(second.status).toBe(0);
    await app.waitForLog('second instance launched — focusing settings instead');
    expect((await control.windows()).filter((w) => w.label === 'settings')).toHaveLength(1);
    await control.close('settings');
    await waitFor(async () => !(await control.window('settings')), 'the window to close');
  });

  it('opening at "storage" while the window is open switches the pane in the same window', async () => {
    const { control } = await start();
    await openSettings(control, 'shortcuts');
    expect(await text(control, 'h1')).toBe('Shortcuts');
    await q(control, 'window.sameDocument = true; return null');
    await openSettings(control, 'storage');
    await waitFor(async () => (await text(control, 'h1')) === 'Storage', 'the storage pane');
    expect(await q(control, 'return window.sameDocument === true')).toBe(true);
    expect((await control.windows()).filter((w) => w.label === 'settings')).toHaveLength(1);
    await openSettings(control, 'Storage');
    expect(await text(control, 'h1')).toBe('Storage');
  });
});

describe('the folder chooser', () => {
  it('opens with its own title over the settings window, on that window\'s monitor', async () => {
    const { control } = await start();
    await openSettings(control, 'capture');
    // The settings window moves to the right-hand monitor.
    xdotool('windowmove', '--sync', settingsWindow, '2300', '200');
    await waitFor(async () => ((await control.window('settings'))?.x ?? 0) >= 1920, 'the window on the right monitor');
    const settings = (await control.window('settings'))!;
    await q(control, `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Choose').click(); return null`);
    const chooser = await waitFor(
      () => spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Select a Folder$']).stdout.toString().trim(),
      'the folder chooser',
    );
    const geometry = xdotool('getwindowgeometry', '--shell', chooser.split('\n')[0]);
    const value = (k: string) => Number(new RegExp(`^${k}=(-?\\d+)$`, 'm').exec(geometry)![1]);
    const centreX = value('X') + value('WIDTH') / 2;
    const centreY = value('Y') + value('HEIGHT') / 2;
    expect(centreX).toBeGreaterThanOrEqual(1920);
    expect(Math.abs(centreX - (settings.x + settings.width / 2))).toBeLessThan(2);
    expect(Math.abs(centreY - (settings.y + settings.height / 2))).toBeLessThan(2);
    xdotool('windowfocus', '--sync', chooser.split('\n')[0]);
    xdotool('key', 'Escape');
    await waitFor(
      () => !spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Select a Folder$']).stdout.toString().trim(),
      'the chooser to close',
    );
    expect(await q(control, 'return document.getElementById("folder").value')).toBe('');
  });
});

describe('storage providers', () => {
  const env = (name: string) => process.env[name] ?? '';
  const serverUp = () => env('KINBOLT_TEST_S3_CONNECT') !== '';

  it('set up, test, save, switch away and back, and remove', async () => {
    if (!serverUp()) throw new Error('run under scripts/test-env: the S3 test server is missing');
    const { app, control } = await start();
    await openSettings(control, 'storage');
    await click(control, '[data-card="s3"]');
    await fill(control, '#st-account', 'us-east-1');
    await fill(control, '#st-bucket', env('KINBOLT_TEST_S3_BUCKET'));
    await fill(control, '#st-access-key', env('KINBOLT_TEST_S3_ACCESS_KEY'));
    await fill(control, '#st-secret', env('KINBOLT_TEST_S3_SECRET'));
    await click(control, '#st-test');
    await waitFor(async () => (await text(control, '#st-result'))?.includes('Connected'), 'Connected');

    xdotool('key', 'ctrl+s');
    await waitFor(async () => (await text(control, '#storage-status'))?.includes('Uploads go to Amazon S3'), 'S3 in use');
    expect(keyringItem('storage-secret')).toBe(env('KINBOLT_TEST_S3_SECRET'));
    expect(storedSettings(app).storage.provider).toBe('s3');

    // To R2 with its own secret: the S3 secret is kept for later.
    await click(control, '[data-card="r2"]');
    await fill(control, '#st-account', '0123456789abcdef0123456789abcdef');
    await fill(control, '#st-bucket', 'other-bucket');
    await fill(control, '#st-access-key', 'R2ACCESSKEY1');
    await fill(control, '#st-secret', 'r2-secret');
    xdotool('key', 'ctrl+s');
    await waitFor(async () => (await text(control, '#storage-status'))?.includes('Cloudflare R2'), 'R2 in use');
    expect(keyringItem('storage-secret')).toBe('r2-secret');
    expect(keyringItem('storage-secret-s3')).toBe(env('KINBOLT_TEST_S3_SECRET'));

    // Back to S3 without typing its secret: the kept one comes back.
    await click(control, '[data-card="s3"]');
    expect(await q(control, 'return document.getElementById("st-secret").placeholder')).toBe('Saved. Paste to replace');
    xdotool('key', 'ctrl+s');
    await waitFor(async () => (await text(control, '#storage-status'))?.includes('Amazon S3'), 'S3 in use again');
    expect(keyringItem('storage-secret')).toBe(env('KINBOLT_TEST_S3_SECRET'));
    expect(keyringItem('storage-secret-s3')).toBeNull();
    expect(keyringItem('storage-secret-r2')).toBe('r2-secret');

    // Remove R2, which is only kept: its key goes.
    await click(control, '[data-card="r2"]');
    await click(control, '#st-remove');
    await waitFor(() => q(control, 'return !!document.querySelector(".dialog")'), 'the remove dialog');
    await click(control, '.dialog .danger');
    await waitFor(async () => (await text(control, '.note.ok'))?.includes('Removed Cloudflare R2 from this computer.'), 'the removal notice');
    expect(keyringItem('storage-secret-r2')).toBeNull();
    expect(storedSettings(app).remembered).toEqual([]);
  });

  it('a save that fails shows why and leaves the previous secret in the keyring', async () => {
    const { app, control } = await start();
    await openSettings(control, 'storage');
    await click(control, '[data-card="b2"]');
    await fill(control, '#st-account', 'us-west-004');
    await fill(control, '#st-bucket', 'b2-bucket');
    await fill(control, '#st-access-key', 'B2ACCESSKEY1');
    await fill(control, '#st-secret', 'first-secret');
    xdotool('key', 'ctrl+s');
    await waitFor(async () => (await text(control, '#storage-status'))?.includes('Backblaze B2'), 'B2 in use');
    expect(keyringItem('storage-secret')).toBe('first-secret');

    // The settings file cannot be replaced while a folder holds the name of its temporary file.
    mkdirSync(join(app.folders.config, 'settings.json.tmp'));
    await fill(control, '#st-secret', 'second-secret');
    await fill(control, '#st-base-url', 'https://files.example.com');
    xdotool('key', 'ctrl+s');
    await waitFor(async () => (await text(control, '#foot-text'))?.trim() === 'Couldn’t save. Is a directory.', 'the failure in the footer');
    expect(keyringItem('storage-secret')).toBe('first-secret');
  });
});

describe('recording a shortcut', () => {
  async function holdKeys(...accelerators: string[]): Promise<void> {
    const helper = spawn(probe('hold_keys'), accelerators, { stdio: ['ignore', 'pipe', 'inherit'] });
    helpers.push(helper);
    let out = '';
    helper.stdout!.on('data', (d: Buffer) => (out += d.toString()));
    await waitFor(() => out.includes('held'), 'the helper to hold its keys');
  }
  const row = (key: string) => `.shortcut-row[data-key="${key}"]`;

  it('switches the shortcuts off while recording and registers the new one after the save', async () => {
    const { app, control } = await start();
    await openSettings(control, 'shortcuts');

    await click(control, `${row('capture_area')} button`);
    await waitFor(async () => (await text(control, row('capture_area')))?.includes('Press keys'), 'recording');
    // Another row's combination: the page says so, and the old shortcut does nothing.
    xdotool('key', 'ctrl+shift+7');
    await waitFor(async () => (await text(control, row('capture_area')))?.includes('Already used by Capture full screen'), 'the clash');
    xdotool('key', 'ctrl+alt+k');
    await waitFor(() => storedSettings(app)?.hotkeys.capture_area === 'CmdOrCtrl+Alt+K', 'the new shortcut saved');
    expect(app.log()).not.toContain('action: capture_fullscreen');
    xdotool('key', 'ctrl+alt+k');
    await app.waitForLog('action: capture_area');
    // The capture it started holds the keyboard while its overlays are up: it ends before the
    // next shortcut is pressed.
    await waitFor(
      async () =>
        (await control.windows()).filter((w) => w.label.startsWith('overlay-1-') && w.visible && w.x > -10000)
          .length === 2,
      'the overlays on screen',
    );
    xdotool('key', 'Escape');
    await app.waitForLog('capture cancelled [gen 1]');

    // Leaving a row without a new combination brings the grabs back.
    await click(control, `${row('capture_previous')} button`);
    await waitFor(async () => (await text(control, row('capture_previous')))?.includes('Press keys'), 'recording');
    await click(control, '[data-pane="general"]');
    xdotool('key', 'ctrl+shift+9');
    await app.waitForLog('action: capture_previous');
  });

  it('refuses a combination another application holds and keeps the old shortcuts', async () => {
    await holdKeys('ctrl+alt+h');
    const { app, control } = await start();
    await openSettings(control, 'shortcuts');
    await click(control, `${row('capture_text')} button`);
    await waitFor(async () => (await text(control, row('capture_text')))?.includes('Press keys'), 'recording');
    // The window holds the keyboard while it records: the real press reaches the page, not the
    // other client that grabbed the combination.
    xdotool('key', 'ctrl+alt+h');
    await waitFor(
      async () => (await text(control, '#foot-text'))?.includes('Couldn’t save. Another app is already using Ctrl+Alt+H'),
      'the refusal',
    );
    expect(await text(control, `${row('capture_text')} .keys`)).toBe('CtrlShift0');
    expect(storedSettings(app)?.hotkeys?.capture_text ?? 'CmdOrCtrl+Shift+0').toBe('CmdOrCtrl+Shift+0');
    xdotool('key', 'ctrl+shift+0');
    await app.waitForLog('action: capture_text');
  });
});
