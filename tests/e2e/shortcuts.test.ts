// The global shortcuts with real key presses: grabbed on the root window whatever the lock
// keys, and reported when another X client holds one of them.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { newHome, run, waitFor, xdotool, startsKilledAfterEach } from './support/app';
import { Control, TEST_PAGES } from './support/control';
import { findByLabel, kinboltItem, menuLayout, probe } from './support/tray';

const start = startsKilledAfterEach();
const helpers: ChildProcess[] = [];
afterEach(() => {
  for (const h of helpers.splice(0)) h.kill();
});

function numLockOn(): boolean {
  return /Num Lock:\s+on/.test(run('xset', ['q']).toString());
}

/** Another application holding combinations; resolves once its grabs are in place. */
async function holdKeys(...accelerators: string[]): Promise<ChildProcess> {
  const helper = spawn(probe('hold_keys'), accelerators, { stdio: ['ignore', 'pipe', 'inherit'] });
  helpers.push(helper);
  let out = '';
  helper.stdout!.on('data', (d: Buffer) => (out += d.toString()));
  await waitFor(() => out.includes('held'), 'the helper to hold its keys');
  return helper;
}

describe('global shortcuts', () => {
  it('a press reaches its action, with and without Num Lock and Caps Lock', async () => {
    const app = await start();
    await kinboltItem();
    xdotool('key', 'ctrl+shift+2');
    await app.waitForLog('action: capture_area');

    expect(numLockOn()).toBe(false);
    xdotool('key', 'Num_Lock');
    try {
      expect(numLockOn()).toBe(true);
      xdotool('key', 'ctrl+shift+9');
      await app.waitForLog('action: capture_previous');
      xdotool('key', 'Caps_Lock', 'ctrl+shift+0', 'Caps_Lock');
      await app.waitForLog('action: capture_text');
    } finally {
      xdotool('key', 'Num_Lock');
    }
    // A combination that is not ours, and the key alone, do nothing.
    xdotool('key', 'ctrl+shift+5', '2');
    xdotool('key', 'ctrl+shift+1');
    await app.waitForLog('action: record_area');
    expect(app.log().match(/action: /g)).toHaveLength(4);
    expect((await app.stop()).code).toBe(0);
  });

  it('a combination another application holds is reported, and the other five still work', async () => {
    await holdKeys('ctrl+shift+7');
    const app = await start();
    await app.waitForLog(
      "'CmdOrCtrl+Shift+7' could not be registered for capture_fullscreen (HotKey already registered); the others still work",
    );
    await app.waitForLog(
      'notice: Some Kinbolt shortcuts are taken: Another app is using Ctrl+Shift+7, so it does nothing right now. ' +
        'Choose another combination in Settings.',
    );
    xdotool('key', 'ctrl+shift+8');
    await app.waitForLog('action: capture_delayed');
    xdotool('key', 'ctrl+shift+7');
    xdotool('key', 'ctrl+shift+1');
    await app.waitForLog('action: record_area');
    expect(app.log()).not.toContain('action: capture_fullscreen');
    expect((await app.stop()).code).toBe(0);
  });

  it('three held combinations give the plural notice', async () => {
    await holdKeys('ctrl+shift+1', 'ctrl+shift+7', 'ctrl+shift+0');
    const app = await start();
    await app.waitForLog(
      'notice: Some Kinbolt shortcuts are taken: Another app is using Ctrl+Shift+1, Ctrl+Shift+7 and Ctrl+Shift+0, ' +
        'so those do nothing right now. Choose other combinations in Settings.',
    );
    expect((await app.stop()).code).toBe(0);
  });
});

describe('saved shortcuts', () => {
  function homeWithSettings(text: string): string {
    const home = newHome();
    const config = join(home, '.config/com.tamsworthy.kinbolt');
    mkdirSync(config, { recursive: true });
    writeFileSync(join(config, 'settings.json'), text);
    return home;
  }

  it('are registered and shown in the tray as stored', async () => {
    const home = homeWithSettings(JSON.stringify({ hotkeys: { capture_area: 'Alt + F5', capture_text: 'Super+Shift+T' } }));
    const app = await start({ home });
    const menu = menuLayout(await kinboltItem());
    expect(findByLabel(menu, 'Capture Area')!.props.shortcut).toEqual([['Alt', 'F5']]);
    expect(findByLabel(menu, 'Capture Text (OCR)')!.props.shortcut).toEqual([['Shift', 'Super', 't']]);
    xdotool('key', 'ctrl+shift+2');
    xdotool('key', 'alt+F5');
    await app.waitForLog('action: capture_area');
    xdotool('key', 'ctrl+shift+1');
    await app.waitForLog('action: record_area');
    expect(app.log().match(/action: capture_area/g)).toHaveLength(1);
    expect((await app.stop()).code).toBe(0);
  });

  it('that cannot be used give way to the standard ones, and the menu still shows them', async () => {
    const home = homeWithSettings(JSON.stringify({ hotkeys: { capture_area: 'CmdOrCtrl+Shift+9', capture_text: '' } }));
    const app = await start({ home });
    await app.waitForLog(
      'saved hotkeys rejected ("Repeat last area" and "Capture area" can\'t use the same shortcut. Choose another for ' +
        'one of them.); using the defaults',
    );
    await app.waitForLog(
      'notice: Kinbolt is using its standard shortcuts: Your saved shortcuts couldn’t be used, so Kinbolt went back ' +
        'to the standard ones.',
    );
    const menu = menuLayout(await kinboltItem());
    expect(findByLabel(menu, 'Capture Area')!.props.shortcut).toEqual([['Control', 'Shift', '9']]);
    expect(findByLabel(menu, 'Capture Text (OCR)')!.props.shortcut).toBeUndefined();
    xdotool('key', 'ctrl+shift+2');
    await app.waitForLog('action: capture_area');
    expect((await app.stop()).code).toBe(0);
  });

  it('an unreadable settings file gives its notice and the standard shortcuts', async () => {
    const home = homeWithSettings('{"hotkeys": {"capture_area": "Alt+F5",}');
    const app = await start({ home });
    await app.waitForLog(
      'notice: Kinbolt is using its default settings: Your settings couldn’t be read, so Kinbolt started with the ' +
        'defaults. The old file is kept as it was.',
    );
    xdotool('key', 'ctrl+shift+2');
    await app.waitForLog('action: capture_area');
    expect(app.log()).not.toContain('using its standard shortcuts');
    expect((await app.stop()).code).toBe(0);
  });
});

describe('the settings page and the shortcuts', () => {
  it('lists the held combination, and suspending lets the press reach the focused window', async () => {
    await holdKeys('ctrl+shift+7');
    const home = newHome();
    const app = await start({
      home,
      env: { KINBOLT_TEST_PAGES: TEST_PAGES, KINBOLT_TEST_CONTROL: join(home, 'control.sock') },
    });
    const control = await Control.connect(join(home, 'control.sock'));
    try {
      // The start-up notice about the held combination comes first and takes the focus: answer it.
      await waitFor(async () => (await control.window('dialog'))?.visible, 'the notice');
      await waitFor(
        () => control.eval<string>('dialog', 'return document.body.innerText').then((t) => t.includes('Later')),
        'the drawn notice',
      );
      xdotool('key', 'Escape');
      await app.waitForLog('dialog "Some Kinbolt shortcuts are taken": Later');
      await control.open('settings', '__test__/bridge.html', { title: 'kinbolt shortcut test' });
      const call = (cmd: string) => control.eval('settings', `return await settle(invoke(${JSON.stringify(cmd)}))`);
      expect(await call('hotkeys_unavailable')).toEqual({ ok: [{ field: 'capture_fullscreen', keys: 'Ctrl+Shift+7' }] });

      await control.eval(
        'settings',
        `window.keys = []; addEventListener('keydown', (e) => keys.push(e.code)); return null`,
      );
      const id = await waitFor(() => {
        try {
          return xdotool('search', '--name', 'kinbolt shortcut test').trim().split('\n')[0];
        } catch {
          return undefined;
        }
      }, 'the test window');
      xdotool('windowfocus', '--sync', id);
      const pageKeys = () => control.eval<string[]>('settings', 'return window.keys');

      expect(await call('hotkeys_suspend')).toEqual({ ok: null });
      expect(await call('hotkeys_suspend')).toEqual({ ok: null });
      xdotool('key', 'ctrl+shift+2');
      await waitFor(async () => (await pageKeys()).includes('Digit2'), 'the press in the page');
      expect(app.log()).not.toContain('action: capture_area');

      expect(await call('hotkeys_resume')).toEqual({ ok: null });
      const seen = (await pageKeys()).length;
      xdotool('key', 'ctrl+shift+2');
      await app.waitForLog('action: capture_area');
      expect((await pageKeys()).slice(seen)).not.toContain('Digit2');
      // Resuming registered the saved set again, and the held combination is still listed.
      expect(await call('hotkeys_unavailable')).toEqual({ ok: [{ field: 'capture_fullscreen', keys: 'Ctrl+Shift+7' }] });
    } finally {
      control.end();
    }
    expect((await app.stop()).code).toBe(0);
  });

  it('the notice of a held combination is a dialog whose Open Settings opens the settings at the shortcuts pane', async () => {
    await holdKeys('ctrl+shift+7');
    const home = newHome();
    const app = await start({ home, env: { KINBOLT_TEST_CONTROL: join(home, 'control.sock') } });
    const control = await Control.connect(join(home, 'control.sock'));
    try {
      await waitFor(async () => (await control.window('dialog'))?.visible, 'the dialog window');
      const text = await waitFor(
        () =>
          control
            .eval<string>('dialog', 'return document.body.innerText')
            .then((t) => (t.includes('Open Settings') ? t : undefined)),
        'the drawn dialog',
      );
      expect(text).toContain('Some Kinbolt shortcuts are taken');
      expect(text).toContain('Another app is using Ctrl+Shift+7, so it does nothing right now.');
      expect(text).toContain('Later');
      xdotool('key', 'Return');
      await app.waitForLog('dialog "Some Kinbolt shortcuts are taken": Open Settings');
      // The settings window opens at the shortcuts pane, and its page shows that pane.
      const settings = await waitFor(async () => {
        const w = await control.window('settings');
        return w?.visible ? w : undefined;
      }, 'the settings window');
      expect(settings.url).toBe('kinbolt://localhost/settings.html?pane=shortcuts');
      await waitFor(
        () => control.eval<string | null>('settings', 'return document.querySelector("h1")?.textContent ?? null'),
        'the settings page to draw',
      );
      expect(
        await control.eval('settings', `return [document.querySelector("h1").textContent,
          document.querySelector('.nav[aria-current="page"]')?.dataset.pane]`),
      ).toEqual(['Shortcuts', 'shortcuts']);
    } finally {
      control.end();
    }
    expect((await app.stop()).code).toBe(0);
  });
});
