// The first-run welcome guide with the real binary: it opens on an empty home, Return walks its
// steps, its practice capture runs the real overlay, closing it ends it for good, and a refused
// screen permission leads through the restart back to the try-it step.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { App, drag, newHome, waitFor, xdotool } from './support/app';
import { Control, TEST_PAGES } from './support/control';

const started: App[] = [];
const controls: Control[] = [];
afterEach((ctx) => {
  if (ctx.task.result?.state === 'fail' || process.env.SHOW_LOG) for (const app of started) console.log(app.log() || app.stderr);
  for (const c of controls.splice(0)) c.end();
  for (const app of started.splice(0)) app.kill();
  try {
    xdotool('mouseup', '1');
  } catch {
    // nothing was held
  }
});

async function start(home: string, env: Record<string, string> = {}): Promise<{ app: App; control: Control }> {
  const sock = join(home, `control-${started.length}.sock`);
  const app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: sock, KINBOLT_TEST_PAGES: TEST_PAGES, ...env } });
  started.push(app);
  const control = await Control.connect(sock);
  controls.push(control);
  return { app, control };
}

const welcomeFile = (app: App) => join(app.folders.config, 'welcome.json');
const stored = (app: App) => (existsSync(welcomeFile(app)) ? readFileSync(welcomeFile(app), 'utf8') : null);

/** The guide's X window, once it is shown, with the keyboard focus given to it. */
async function focusGuide(control: Control): Promise<string> {
  await waitFor(async () => (await control.window('welcome'))?.visible, 'the welcome window shown');
  const id = await waitFor(() => {
    try {
      return xdotool('search', '--onlyvisible', '--name', '^Kinbolt$').trim().split('\n')[0];
    } catch {
      return '';
    }
  }, 'the welcome window mapped');
  xdotool('windowfocus', '--sync', id);
  return id;
}

/**
 * From the first step of a guide whose permission is refused to the relaunch screen: Return
 * asks for access, and the window coming back after more than a second offers the relaunch.
 */
async function toRelaunchScreen(app: App, control: Control): Promise<void> {
  await app.waitForLog('[welcome] opened at step 1 (resumed false, allowed false)');
  const guide = await focusGuide(control);
  xdotool('key', 'Return');
  await app.waitForLog('[welcome] step 2');
  expect(await pageText(control)).toContain('Let Kinbolt see your screen');
  xdotool('key', 'Return');
  await app.waitForLog('screen access: settings opened');
  const allowedAt = Date.now();
  expect(stored(app)).toBe('{"done":false,"resume":true}');
  expect(await pageText(control)).toContain('Waiting for you');

  // The user goes to the system's settings and comes back a while later.
  await control.open('elsewhere', '__test__/bridge.html', { visible: true, width: 200, height: 100, x: 40, y: 40 });
  const other = xdotool('search', '--onlyvisible', '--name', '.').trim().split('\n').find((w) => w !== guide);
  if (other) xdotool('windowfocus', '--sync', other);
  await waitFor(() => Date.now() - allowedAt > 1100, 'more than a second away');
  xdotool('windowfocus', '--sync', guide);
  await waitFor(async () => (await pageText(control)).includes('Almost there'), 'the relaunch screen');
}

/** Waits until the capture overlays are up on both monitors. */
async function overlaysUp(control: Control): Promise<void> {
  await waitFor(
    async () => (await control.windows()).filter((w) => w.label.startsWith('overlay-') && w.visible && w.x > -10000).length === 2,
    'the overlays on screen',
  );
}

const pageText = (control: Control) => control.eval<string>('welcome', 'return document.body.innerText');

describe('welcome guide', () => {
  it('opens on a first run, walks its steps with Return, practises a capture and, once closed, stays closed', async () => {
    const home = newHome({ firstRun: true });
    let { app, control } = await start(home);
    await app.waitForLog('[welcome] opened at step 1 (resumed false, allowed true)');
    await focusGuide(control);
    expect(await pageText(control)).toContain('Welcome to Kinbolt');

    // Screen capture needs no grant here, so the permission step is passed by.
    xdotool('key', 'Return');
    await app.waitForLog('[welcome] step 3');
    expect(await pageText(control)).toContain('Try it now');

    // Return on the try-it step is "Do it for me": the real overlay comes up on both monitors.
    xdotool('key', 'Return');
    await app.waitForLog('[welcome] capture started: step 3, shooting true, tried nothing');
    await overlaysUp(control);
    xdotool('key', 'Escape');
    await app.waitForLog('[welcome] capture cancelled: step 3, shooting false, tried cancel');
    await waitFor(async () => (await pageText(control)).includes('No problem'), 'the cancelled screen');
    expect(stored(app)).toBeNull();

    // Return is now "Try again"; a drag delivers the practice capture and Return moves on.
    const guide = await focusGuide(control);
    xdotool('key', 'Return');
    await overlaysUp(control);
    drag(300, 300, 500, 420);
    await app.waitForLog('captured 200x120');
    await app.waitForLog('[welcome] capture done: step 3, shooting false, tried done');
    await waitFor(async () => (await pageText(control)).includes('Image copied to clipboard'), 'the done screen');
    xdotool('windowfocus', '--sync', guide);
    xdotool('key', 'Return');
    await app.waitForLog('[welcome] step 4');

    // The close button ends the guide.
    await control.close('welcome');
    await waitFor(async () => !(await control.window('welcome')), 'the welcome window gone');
    expect(stored(app)).toBe('{"done":true,"resume":false}');
    expect((await app.stop()).code).toBe(0);

    ({ app, control } = await start(home));
    // The control socket answers on the main loop, after the setup step.
    expect((await control.windows()).map((w) => w.label)).not.toContain('welcome');
    expect(app.log().match(/\[welcome\] opened/g)).toHaveLength(1);
    expect((await app.stop()).code).toBe(0);
  });

  it('skips to the last step, where Return finishes the guide and closes its window', async () => {
    const { app, control } = await start(newHome({ firstRun: true }));
    await app.waitForLog('[welcome] opened at step 1');
    await focusGuide(control);
    xdotool('key', 'Return');
    await app.waitForLog('[welcome] step 3');
    await control.eval('welcome', `[...document.querySelectorAll('footer button')].find((b) => b.textContent === 'Skip').click(); return null`);
    await app.waitForLog('[welcome] step 4');
    const footer = await control.eval<string>('welcome', `return document.querySelector('footer').innerText`);
    expect(footer).not.toMatch(/Skip|Back/);
    expect(await pageText(control)).toContain('captures an area, anytime');
    xdotool('key', 'Return');
    await waitFor(async () => !(await control.window('welcome')), 'the welcome window gone');
    expect(stored(app)).toBe('{"done":true,"resume":false}');
    expect((await app.stop()).code).toBe(0);
  });

  it('counts a home with settings but no guide file as finished and opens nothing', async () => {
    const home = newHome({ firstRun: true });
    const config = join(home, '.config/com.tamsworthy.kinbolt');
    mkdirSync(config, { recursive: true });
    writeFileSync(join(config, 'settings.json'), '{}');
    const { app, control } = await start(home);
    await waitFor(() => stored(app), 'welcome.json');
    expect(stored(app)).toBe('{"done":true,"resume":false}');
    expect((await control.windows()).map((w) => w.label)).not.toContain('welcome');
    expect((await app.stop()).code).toBe(0);
  });

  it('asks for a refused permission, then reopens itself and carries on at the try-it step', async () => {
    const home = newHome({ firstRun: true });
    const { app, control } = await start(home, { KINBOLT_TEST_SCREEN_ACCESS: join(home, 'screen-access') });
    await toRelaunchScreen(app, control);

    xdotool('key', 'Return');
    await app.waitForLog('welcome: reopening for Screen Recording to take effect');
    // The same process starts again, now with the access that was switched on.
    await app.waitForLog('[welcome] opened at step 3 (resumed true, allowed true)', 30_000);
    expect(app.log().match(/starting on /g)).toHaveLength(2);
    expect(stored(app)).toBe('{"done":false,"resume":false}');
    expect(app.crashReports()).toEqual([]);
    expect((await app.stop()).code).toBe(0);
  });

  it('stays open when the user keeps unsaved settings, with the guide on its step', async () => {
    const home = newHome({ firstRun: true });
    const { app, control } = await start(home, { KINBOLT_TEST_SCREEN_ACCESS: join(home, 'screen-access') });
    await toRelaunchScreen(app, control);
    await control.open('settings', 'settings.html', { visible: false });
    await control.eval('settings', `return await window.webkit.messageHandlers.kinbolt.postMessage({ cmd: 'settings_set_dirty', args: { dirty: true } })`);

    xdotool('key', 'Return');
    const dialog = await waitFor(async () => (await control.windows()).find((w) => w.label === 'dialog'), 'the question');
    const id = Number(new URL(dialog.url).searchParams.get('id'));
    await control.eval('dialog', `return await window.webkit.messageHandlers.kinbolt.postMessage({ cmd: 'dialog_answer', args: { id: ${id}, index: 0 } })`);
    await app.waitForLog('[welcome] reopen: Kinbolt stayed open.');
    await waitFor(async () => (await pageText(control)).includes('Reopen Kinbolt'), 'the relaunch button back');
    expect(await pageText(control)).toContain('Almost there');
    expect(stored(app)).toBe('{"done":false,"resume":true}');
    expect(app.log()).not.toContain('welcome: reopening');
    expect((await app.stop()).code).toBe(0);
  });
});
