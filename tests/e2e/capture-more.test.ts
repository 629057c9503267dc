// The captures that open no overlay (the previous area again, the display under the pointer),
// the delayed capture with its countdown window, pins over the desktop and sharing from the
// card. One application start serves every case; the desktop holds pattern windows whose pixels
// are known, so a picture can be checked pixel by pixel.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { App, drag, newHome, readClipboard, waitFor, xdotool } from './support/app';
import { Control, TEST_PAGES, type WindowInfo } from './support/control';
import { readPng } from './support/png';
import { probe } from './support/tray';

const helpers: ChildProcess[] = [];
let app: App;
let control: Control;
let home: string;

function pattern(x: number, y: number): [number, number, number] {
  return [(3 * x + y) & 255, (5 * y) & 255, (x ^ y) & 255];
}

async function helper(name: string, args: number[]): Promise<ChildProcess> {
  const child = spawn(probe(name), args.map(String), { stdio: ['ignore', 'pipe', 'inherit'] });
  helpers.push(child);
  let out = '';
  child.stdout!.on('data', (d: Buffer) => (out += d.toString()));
  await waitFor(() => out.includes('shown'), `the ${name}`);
  return child;
}

/** Pixels of a picture (from its own (fx, fy)) that differ from a pattern window's, from its window-local (left, top). */
function wrongPixels(
  picture: { width: number; rgba: Uint8Array | Buffer },
  fx: number,
  fy: number,
  left: number,
  top: number,
  width: number,
  height: number,
): number {
  let wrong = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = ((fy + y) * picture.width + fx + x) * 4;
      const want = pattern(left + x, top + y);
      if (picture.rgba[i] !== want[0] || picture.rgba[i + 1] !== want[1] || picture.rgba[i + 2] !== want[2]) wrong++;
    }
  }
  return wrong;
}

function count(text: string | RegExp): number {
  return app
    .log()
    .split('\n')
    .filter((l) => (typeof text === 'string' ? l.includes(text) : text.test(l))).length;
}

function pictures(): string[] {
  const folder = app.folders.pictures;
  return existsSync(folder) ? readdirSync(folder).filter((f) => !f.startsWith('.')).sort() : [];
}

/** Waits for the next delivered capture after `before` deliveries; gives its picture. */
async function delivered(before: number, files: Set<string>) {
  const made = await waitFor(
    () => (count(/ captured \d+x\d+ /) > before ? pictures().find((f) => !files.has(f)) : undefined),
    'the capture delivered',
  );
  const path = join(app.folders.pictures, made);
  return { path, ...readPng(readFileSync(path)) };
}

async function overlaysShown(): Promise<WindowInfo[]> {
  return (await control.windows()).filter((w) => w.label.startsWith('overlay-') && w.visible && w.x > -10000);
}

/** An area capture by the shortcut and a drag; gives the picture. */
async function areaCapture(x1: number, y1: number, x2: number, y2: number) {
  const before = count(/ captured \d+x\d+ /);
  const files = new Set(pictures());
  xdotool('mousemove', String(x1), String(y1));
  xdotool('key', 'ctrl+shift+2');
  await waitFor(async () => (await overlaysShown()).length === 2, 'both overlays on screen');
  for (let attempt = 0; attempt < 3 && count(/ captured \d+x\d+ /) === before; attempt++) {
    drag(x1, y1, x2, y2);
    await waitFor(() => count(/ captured \d+x\d+ /) > before, 'the selection committed', 4000).catch(() => undefined);
  }
  return delivered(before, files);
}

async function dialogText(): Promise<{ id: number; text: string }> {
  const dialog = await waitFor(async () => (await control.windows()).find((w) => w.label === 'dialog' && w.visible), 'a dialog');
  const id = Number(new URL(dialog.url).searchParams.get('id'));
  const spec = await control.eval<{ ok: { text: string } }>(
    'dialog',
    `return await window.webkit.messageHandlers.kinbolt.postMessage({ cmd: 'dialog_spec', args: { id: ${id} } });`,
  );
  return { id, text: spec.ok.text };
}

async function answerDialog(id: number): Promise<void> {
  await control.eval('dialog', `return await window.webkit.messageHandlers.kinbolt.postMessage({ cmd: 'dialog_answer', args: { id: ${id}, index: 0 } });`);
  await waitFor(async () => !(await control.windows()).some((w) => w.label === 'dialog' && w.visible), 'the dialog gone');
}

/** A script for the card's page that clicks a button once it is enabled; gives whether it did. */
function clickWhenReady(name: string): string {
  return `const b = document.querySelector('button[aria-label="${name}"]');
    if (!b || b.disabled) return false;
    b.click();
    return true;`;
}

async function shown(label: string, visible = true): Promise<WindowInfo> {
  return waitFor(async () => {
    const w = await control.window(label);
    return (visible ? w?.visible : !w?.visible) ? (w ?? ({} as WindowInfo)) : null;
  }, `${label} ${visible ? 'shown' : 'gone'}`);
}

beforeAll(async () => {
  home = newHome();
  const sock = join(home, 'control.sock');
  // A two-second delay, and a handler for PNG pictures that keeps what it was given.
  writeFileSync(join(home, '.config/com.tamsworthy.kinbolt/settings.json'), JSON.stringify({ general: { capture_delay_seconds: 2 } }));
  const apps = join(home, '.local/share/applications');
  mkdirSync(apps, { recursive: true });
  const keeper = join(home, 'keep-shared.sh');
  writeFileSync(keeper, `#!/bin/sh\ncp "$1" "${join(home, 'shared.png')}"\necho "$1" > "${join(home, 'shared-arg.txt')}"\n`);
  chmodSync(keeper, 0o755);
  writeFileSync(
    join(apps, 'kinbolt-test-keeper.desktop'),
    `[Desktop Entry]\nType=Application\nName=Picture Keeper\nExec=${keeper} %f\nMimeType=image/png;\nNoDisplay=false\n`,
  );
  // What update-desktop-database writes: GIO finds an application's types through it.
  writeFileSync(join(apps, 'mimeinfo.cache'), '[MIME Cache]\nimage/png=kinbolt-test-keeper.desktop;\n');

  await helper('pattern_window', [50, 50, 700, 500]);
  await helper('pattern_window', [2000, 200, 600, 400]);
  await helper('pattern_window', [800, 760, 400, 300]);
  app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: sock, KINBOLT_TEST_PAGES: TEST_PAGES } });
  control = await Control.connect(sock);
  await waitFor(() => count(': standing by') >= 2, 'the overlays made in advance');
});

afterEach((ctx) => {
  if (ctx.task.result?.state === 'fail' || process.env.SHOW_LOG) console.log(app?.log());
  try {
    xdotool('mouseup', '1');
  } catch {
    // nothing held
  }
});

afterAll(async () => {
  control?.end();
  await app?.kill();
  for (const h of helpers.splice(0)) h.kill();
});

describe('captures without an overlay', () => {
  it('tells that there is no previous area before the first selection', async () => {
    xdotool('key', 'ctrl+shift+9');
    const { id, text } = await dialogText();
    expect(text).toBe('There is no previous area yet. Drag a selection once first.');
    await answerDialog(id);
  });

  it('repeats the last area and takes the display under the pointer, and the next area capture still finds its overlays ready', async () => {
    const standing = count('standing by');
    const area = await areaCapture(100, 80, 500, 380);
    expect([area.width, area.height]).toEqual([400, 300]);
    await waitFor(async () => (await overlaysShown()).length === 0, 'the overlays gone');
    // The next capture's windows, made in advance once this one has closed.
    await waitFor(() => count('standing by') >= standing + 2, 'the spares made');

    let before = count(/ captured \d+x\d+ /);
    let files = new Set(pictures());
    const readyLines = count('ready in advance');
    xdotool('key', 'ctrl+shift+9');
    const again = await delivered(before, files);
    expect(app.log()).toContain('previous area: 400x300 at 100,80');
    expect([again.width, again.height]).toEqual([400, 300]);
    expect(wrongPixels(again, 0, 0, 50, 30, 400, 300)).toBe(0);

    before = count(/ captured \d+x\d+ /);
    files = new Set(pictures());
    xdotool('mousemove', '2500', '500');
    xdotool('key', 'ctrl+shift+7');
    const whole = await delivered(before, files);
    expect(app.log()).toMatch(/fullscreen: display \d+ \(1920x1080 pt\)/);
    expect([whole.width, whole.height]).toEqual([1920, 1080]);
    // The pattern window at (2000, 200) is at (80, 200) of the second display.
    expect(wrongPixels(whole, 80, 200, 0, 0, 600, 400)).toBe(0);
    // Neither capture opened an overlay.
    expect(count('ready in advance')).toBe(readyLines);

    const next = await areaCapture(150, 120, 350, 260);
    expect(wrongPixels(next, 0, 0, 100, 70, 200, 140)).toBe(0);
    expect(app.log()).toMatch(/selection overlay: 2 of 2 window\(s\) ready in advance/);
  });
});

describe('the delayed capture', () => {
  it('counts down in its window, which stays out of the frozen picture, then opens the overlays', async () => {
    await waitFor(async () => (await overlaysShown()).length === 0, 'no overlay on screen');
    xdotool('mousemove', '900', '400');
    xdotool('key', 'ctrl+shift+8');
    const win = await shown('countdown');
    expect(win.title).toBe('Kinbolt countdown');
    // Centred at the bottom of the monitor under the pointer.
    expect([win.x, win.y, win.width, win.height]).toEqual([874, 836, 172, 216]);
    const words = await control.eval<string>('countdown', `return document.querySelector('[data-count] .line').textContent`);
    expect(words).toMatch(/^Capturing in [12]$/);
    await waitFor(async () => (await overlaysShown()).length === 2, 'both overlays on screen');
    expect(count('delayed capture: cancelled')).toBe(0);
    // The frozen picture where the countdown stood is the window beneath it.
    const before = count(/ captured \d+x\d+ /);
    const files = new Set(pictures());
    for (let attempt = 0; attempt < 3 && count(/ captured \d+x\d+ /) === before; attempt++) {
      drag(860, 800, 1100, 1060);
      await waitFor(() => count(/ captured \d+x\d+ /) > before, 'the selection committed', 4000).catch(() => undefined);
    }
    const under = await delivered(before, files);
    expect(wrongPixels(under, 0, 0, 60, 40, 240, 260)).toBe(0);
  });

  it('Escape while it counts leaves nothing', async () => {
    await waitFor(async () => (await overlaysShown()).length === 0, 'no overlay on screen');
    const froze = count(/froze \d+ display/);
    xdotool('key', 'ctrl+shift+8');
    await shown('countdown');
    xdotool('key', 'Escape');
    await app.waitForLog('delayed capture: cancelled');
    await shown('countdown', false);
    // The countdown's own end would have started the capture at once.
    await new Promise((r) => setTimeout(r, 700));
    expect(count(/froze \d+ display/)).toBe(froze);
    expect(await overlaysShown()).toEqual([]);
  });
});

describe('pins', () => {
  const pinOf = async (label: string) => shown(label);

  it('open over their area, cascade, resize from an edge, copy, and stay out of captures', async () => {
    await waitFor(async () => (await overlaysShown()).length === 0, 'no overlay on screen');
    const area = await areaCapture(100, 80, 500, 380);
    await shown('preview');
    const pinFromCard = clickWhenReady('Pin to the screen');
    const existing = new Set((await control.windows()).map((w) => w.label));
    await waitFor(() => control.eval<boolean>('preview', pinFromCard), 'the Pin button');
    const first = await waitFor(async () => (await control.windows()).find((w) => w.label.startsWith('pin-') && !existing.has(w.label) && w.visible), 'a pin');
    expect([first.x, first.y, first.width, first.height]).toEqual([100, 80, 400, 300]);

    await waitFor(() => control.eval<boolean>('preview', pinFromCard), 'the Pin button');
    const second = await waitFor(
      async () => (await control.windows()).find((w) => w.label.startsWith('pin-') && w.label !== first.label && !existing.has(w.label) && w.visible),
      'a second pin',
    );
    expect([second.x, second.y]).toEqual([124, 104]);

    // A capture over the second pin shows the pattern beneath, not the pin's shifted copy.
    const over = await areaCapture(150, 130, 350, 300);
    expect(wrongPixels(over, 0, 0, 100, 80, 200, 170)).toBe(0);
    await control.eval(second.label, `await window.webkit.messageHandlers.kinbolt.postMessage({ cmd: 'pin_close' }); return null`);
    await waitFor(async () => !(await control.window(second.label)), 'the second pin closed');

    // The right edge dragged 50 pixels: wider, the left edge where it was.
    drag(first.x + first.width - 3, first.y + 150, first.x + first.width + 47, first.y + 150);
    const wider = await waitFor(async () => {
      const w = await control.window(first.label);
      return w && w.width === 450 ? w : null;
    }, 'the pin 450 wide');
    expect([wider.x, wider.height]).toEqual([100, 338]);

    // Ctrl+C in the pin: the full picture on the clipboard.
    const id = xdotool('search', '--name', '^Kinbolt pin$').trim().split('\n')[0];
    xdotool('windowfocus', '--sync', id);
    xdotool('key', 'ctrl+c');
    await waitFor(() => control.eval<boolean>(first.label, `return !!document.querySelector('[data-toast]')`), 'the copied message');
    const copied = readPng(readClipboard('image/png'));
    expect([copied.width, copied.height]).toEqual([400, 300]);
    expect(Buffer.compare(Buffer.from(copied.rgba), Buffer.from(area.rgba))).toBe(0);

    xdotool('key', 'Escape');
    await waitFor(async () => !(await control.window(first.label)), 'the pin closed');
    // A page left behind under that label hears that the pin has closed.
    await control.open(first.label, '__test__/bridge.html');
    const late = await control.eval<{ err?: unknown }>(
      first.label,
      `return await window.webkit.messageHandlers.kinbolt.postMessage({ cmd: 'pin_info' });`,
    );
    expect(JSON.stringify(late)).toContain('This pin has closed.');
    await control.destroy(first.label);
  });
});

describe('sharing from the card', () => {
  it('hands the chosen application the picture, and Escape closes the menu with nothing chosen', async () => {
    await waitFor(async () => (await overlaysShown()).length === 0, 'no overlay on screen');
    const area = await areaCapture(120, 100, 420, 300);
    await shown('preview');
    const clickShare = clickWhenReady('Share');

    let opened = count('menu open');
    await waitFor(() => control.eval<boolean>('preview', clickShare), 'the Share button');
    await waitFor(() => count('menu open') > opened, 'the share menu');
    // The menu lists every application for PNG pictures on this machine: go down to ours.
    const listed = app.log().match(/share menu: (.*)/g)!.pop()!.replace('share menu: ', '').split(', ');
    const at = listed.indexOf('Picture Keeper');
    expect(at, listed.join(' | ')).toBeGreaterThanOrEqual(0);
    for (let i = 0; i <= at; i++) xdotool('key', 'Down');
    xdotool('key', 'Return');
    await app.waitForLog(/share \d+: something was chosen/);
    const kept = join(home, 'shared.png');
    await waitFor(() => existsSync(kept) && readFileSync(kept).length > 0, 'the picture handed over');
    const handed = readPng(readFileSync(kept));
    expect([handed.width, handed.height]).toEqual([300, 200]);
    expect(Buffer.compare(Buffer.from(handed.rgba), Buffer.from(area.rgba))).toBe(0);

    opened = count('menu open');
    await waitFor(() => control.eval<boolean>('preview', clickShare), 'the Share button');
    await waitFor(() => count('menu open') > opened, 'the share menu again');
    xdotool('key', 'Escape');
    await app.waitForLog(/share \d+: closed with nothing chosen/);
  });
});
