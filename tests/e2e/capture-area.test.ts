// An area capture from the shortcut to the file, with real input: the shortcut freezes both
// monitors, an overlay opens on each, a drag with the mouse selects, and the crop lands in the
// captures folder and on the clipboard.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { App, drag, foldersOf, newHome, readClipboard, waitFor, xdotool } from './support/app';
import { Control, TEST_PAGES, type WindowInfo } from './support/control';
import { readPng } from './support/png';
import { click, findByLabel, kinboltItem, menuLayout, probe } from './support/tray';

const started: App[] = [];
const helpers: ChildProcess[] = [];
const controls: Control[] = [];
afterEach(async (ctx) => {
  // The log tells what happened when a test failed.
  const failed = ctx.task.result?.state === 'fail';
  if (failed || process.env.SHOW_LOG) for (const app of started) console.log(app.log() || app.stderr);
  if (failed) for (const app of started) console.log(`log kept in ${app.keepLog(ctx.task.name)}`);
  for (const c of controls.splice(0)) c.end();
  await Promise.all(started.splice(0).map((app) => app.kill()));
  for (const h of helpers.splice(0)) h.kill();
  // Leave no button held for the next test.
  try {
    xdotool('mouseup', '1');
  } catch {
    // nothing was held
  }
});

async function start(env: Record<string, string> = {}, home = newHome()): Promise<{ app: App; control: Control }> {
  const sock = join(home, 'control.sock');
  const app = await App.start({
    home,
    env: { KINBOLT_TEST_CONTROL: sock, KINBOLT_TEST_PAGES: TEST_PAGES, ...env },
  });
  started.push(app);
  const control = await Control.connect(sock);
  controls.push(control);
  if (!env.KINBOLT_TEST_OVERLAY_PAGE) await standingBy(app, 1);
  return { app, control };
}

/** Waits until the overlay windows of a generation, made in advance, wait for their capture. */
async function standingBy(app: App, generation: number): Promise<void> {
  await waitFor(
    () => (app.log().match(/: standing by/g) ?? []).length >= 2 * generation,
    'the overlays made in advance',
  );
}

/** The test pattern's pixel at window-local (x, y). */
function pattern(x: number, y: number): [number, number, number] {
  return [(3 * x + y) & 255, (5 * y) & 255, (x ^ y) & 255];
}

/** The noise pattern's pixel at window-local (x, y): pixels that pack badly. */
function noise(x: number, y: number): [number, number, number] {
  let h = (Math.imul(x, 73856093) ^ Math.imul(y, 19349663)) >>> 0;
  h = (h ^ (h >>> 15)) >>> 0;
  h = Math.imul(h, 0x2c1b3c6d) >>> 0;
  h = (h ^ (h >>> 12)) >>> 0;
  return [(h >>> 16) & 255, (h >>> 8) & 255, h & 255];
}

async function patternWindow(x: number, y: number, w: number, h: number, kind?: 'noise'): Promise<void> {
  const args = [String(x), String(y), String(w), String(h), ...(kind ? [kind] : [])];
  const helper = spawn(probe('pattern_window'), args, {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  helpers.push(helper);
  let out = '';
  helper.stdout!.on('data', (d: Buffer) => (out += d.toString()));
  await waitFor(() => out.includes('shown'), 'the pattern window');
}

/** The overlay windows; with `onScreen`, only those shown on a monitor (the others wait off screen). */
async function overlays(control: Control, onScreen = true): Promise<WindowInfo[]> {
  return (await control.windows()).filter(
    (w) => w.label.startsWith('overlay-') && (!onScreen || (w.visible && w.x > -10000 && w.y > -10000)),
  );
}

async function waitForOverlays(control: Control, count: number): Promise<WindowInfo[]> {
  return waitFor(async () => {
    const shown = await overlays(control);
    return shown.length === count ? shown : null;
  }, `${count} overlays on screen`);
}

/** Waits until no window of a generation's overlays is left, shown or hidden. */
async function waitForGone(control: Control, generation: number): Promise<void> {
  await waitFor(
    async () => (await overlays(control, false)).every((w) => !w.label.startsWith(`overlay-${generation}-`)),
    `the overlays of generation ${generation} to close`,
  );
}

/** The page's own copy of its display's frozen picture (the magnifier's source) at these points, once the page shows it. */
async function pagePixels(control: Control, label: string, points: number[][]): Promise<number[][]> {
  return waitFor(
    () =>
      control.eval<number[][] | null>(
        label,
        `const c = document.getElementById('backdrop');
         if (!document.body.classList.contains('ready') || c.width !== 1920 || c.height !== 1080) return null;
         const ctx = c.getContext('2d');
         return ${JSON.stringify(points)}.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3)))`,
      ),
    'the frozen picture in the page',
  );
}

/** The colour on screen at a desktop point, as the X server shows it. */
function screenPixel(x: number, y: number): [number, number, number] {
  const out = execFileSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']).toString();
  const hex = /#([0-9A-Fa-f]{6})/.exec(out)![1];
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

/** The title and text of the dialog the application shows now, read from its window. */
async function noticeText(control: Control): Promise<{ title: string; text: string }> {
  const dialog = await waitFor(async () => (await control.windows()).find((w) => w.label === 'dialog'), 'a dialog');
  const id = Number(new URL(dialog.url).searchParams.get('id'));
  const spec = await control.eval<{ ok: { title: string; text: string } }>(
    'dialog',
    `return await window.webkit.messageHandlers.kinbolt.postMessage({ cmd: 'dialog_spec', args: { id: ${id} } });`,
  );
  return { title: spec.ok.title, text: spec.ok.text };
}

function pictures(app: App): string[] {
  return existsSync(app.folders.pictures) ? readdirSync(app.folders.pictures).filter((f) => !f.startsWith('.')) : [];
}

function expectPatternRegion(png: Buffer, left: number, top: number, width: number, height: number): void {
  const picture = readPng(png);
  expect([picture.width, picture.height]).toEqual([width, height]);
  let wrong = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const want = pattern(left + x, top + y);
      if (picture.rgba[i] !== want[0] || picture.rgba[i + 1] !== want[1] || picture.rgba[i + 2] !== want[2]) wrong++;
    }
  }
  expect(wrong).toBe(0);
}

describe('area capture', () => {
  it('a shortcut and a drag give one PNG of exactly that region, and the same picture on the clipboard', async () => {
    await patternWindow(100, 100, 600, 400);
    const { app, control } = await start();
    xdotool('key', 'ctrl+shift+2');
    await app.waitForLog('froze 2 display(s) [gen 1]');
    const shown = await waitForOverlays(control, 2);
    expect(shown.map((w) => w.label).sort()).toEqual(
      shown.map((w) => w.label).sort().filter((l) => /^overlay-1-\d+$/.test(l)),
    );
    expect(shown.map((w) => [w.x, w.y, w.width, w.height]).sort()).toEqual([
      [0, 0, 1920, 1080],
      [1920, 0, 1920, 1080],
    ]);

    // Each overlay shows its display's frozen picture pixel for pixel.
    const first = shown.find((w) => w.x === 0)!;
    const shownPixels = await pagePixels(control, first.label, [
      [150, 130],
      [349, 229],
      [699, 499],
    ]);
    expect(shownPixels).toEqual([pattern(50, 30), pattern(249, 129), pattern(599, 399)]);

    drag(150, 130, 350, 230);
    const line = await app.waitForLog('captured 200x100');
    expect(line).toMatch(/captured 200x100 \(clipboard=true, path=Some\(".*\.png"\)\)/);
    const files = pictures(app);
    expect(files).toHaveLength(1);
    const file = readFileSync(join(app.folders.pictures, files[0]));
    expectPatternRegion(file, 50, 30, 200, 100);
    expectPatternRegion(readClipboard('image/png'), 50, 30, 200, 100);
    await waitForGone(control, 1);
    expect((await app.stop()).code).toBe(0);
  });

  it('a display that packs badly (noise) shows its frozen picture pixel for pixel, on screen and in the page', async () => {
    await patternWindow(0, 0, 1920, 1080, 'noise');
    const { app, control } = await start();
    // The pointer on the other display: this one shows the picture under its dimming only.
    xdotool('mousemove', '2900', '900');
    xdotool('key', 'ctrl+shift+2');
    const shown = await waitForOverlays(control, 2);
    const first = shown.find((w) => w.x === 0)!;
    const points = [
      [0, 0],
      [777, 333],
      [1919, 1079],
    ];
    // In the page, for the magnifier and the colour under the pointer: exact.
    expect(await pagePixels(control, first.label, points)).toEqual(points.map(([x, y]) => noise(x, y)));
    // On screen: the picture under the dimming, whether the window's own first picture or the
    // page's (a shifted or mis-ordered picture is off by far more than the rounding allowed).
    const dims = await control.eval<number[][]>(
      first.label,
      `const c = document.getElementById('hud').getContext('2d');
       return ${JSON.stringify(points)}.map(([x, y]) => Array.from(c.getImageData(x, y, 1, 1).data))`,
    );
    for (const [k, [x, y]] of points.entries()) {
      const [dr, dg, db, da] = dims[k];
      expect(da, 'the dimming is drawn').toBeGreaterThan(0);
      const want = noise(x, y).map((v, i) => v * (1 - da / 255) + [dr, dg, db][i] * (da / 255));
      const seen = screenPixel(x, y);
      for (const i of [0, 1, 2]) {
        expect(Math.abs(seen[i] - want[i]), `(${x}, ${y}) channel ${i}: ${seen} against ${want}`).toBeLessThanOrEqual(2);
      }
    }
    xdotool('key', 'Escape');
    await app.waitForLog('capture cancelled [gen 1]');
    expect((await app.stop()).code).toBe(0);
  });

  it('a capture right after another shows its own frozen picture, not the one before', async () => {
    await patternWindow(0, 0, 1920, 1080);
    const { app, control } = await start();
    const points = [
      [0, 0],
      [777, 333],
      [1919, 1079],
    ];
    xdotool('mousemove', '2900', '900');
    xdotool('key', 'ctrl+shift+2');
    let first = (await waitForOverlays(control, 2)).find((w) => w.x === 0)!;
    expect(await pagePixels(control, first.label, points)).toEqual(points.map(([x, y]) => pattern(x, y)));
    xdotool('key', 'Escape');
    await app.waitForLog('capture cancelled [gen 1]');
    // Another picture over the whole display, and the next capture at once.
    await patternWindow(0, 0, 1920, 1080, 'noise');
    xdotool('key', 'ctrl+shift+2');
    await app.waitForLog('froze 2 display(s) [gen 2]');
    first = await waitFor(async () => (await overlays(control)).find((w) => w.x === 0 && w.label.startsWith('overlay-2-')), 'the second capture\'s overlay');
    expect(await pagePixels(control, first.label, points)).toEqual(points.map(([x, y]) => noise(x, y)));
    xdotool('key', 'Escape');
    await app.waitForLog('capture cancelled [gen 2]');
    expect((await app.stop()).code).toBe(0);
  });

  it('Escape leaves no file and no overlay; a drag of 3 points cancels', async () => {
    const { app, control } = await start();
    xdotool('key', 'ctrl+shift+2');
    await waitForOverlays(control, 2);
    xdotool('key', 'Escape');
    await app.waitForLog('capture cancelled [gen 1]');
    await waitForGone(control, 1);
    await standingBy(app, 2);

    xdotool('key', 'ctrl+shift+2');
    await waitForOverlays(control, 2);
    drag(500, 500, 503, 503);
    await app.waitForLog('capture cancelled [gen 2]');
    await waitForGone(control, 2);
    expect(pictures(app)).toEqual([]);
    expect(app.log()).not.toContain('captured');
  });

  it('Enter while the button is held commits after the release, from the display being dragged on', async () => {
    await patternWindow(2000, 200, 400, 300);
    const { app, control } = await start();
    // The keyboard starts on the first display's overlay; the press on the second takes it there.
    xdotool('mousemove', '500', '500');
    xdotool('key', 'ctrl+shift+2');
    const shown = await waitForOverlays(control, 2);
    const second = shown.find((w) => w.x === 1920)!;
    xdotool('mousemove', '2040', '240');
    xdotool('mousemove', '2050', '250');
    xdotool('mousedown', '1');
    xdotool('mousemove', '2150', '300');
    xdotool('mousemove', '2250', '350');
    // The head-up layer of the second display: its alpha inside the selection and far outside it.
    const alphas = () =>
      control.eval<[number, number]>(
        second.label,
        `const c = document.getElementById('hud').getContext('2d');
         return [c.getImageData(230, 300, 1, 1).data[3], c.getImageData(60, 700, 1, 1).data[3]]`,
      );
    // The selection shows: clear inside, dimmed outside.
    await waitFor(async () => {
      const [inside, outside] = await alphas();
      return inside === 0 && outside > 0;
    }, 'the selection drawn');
    xdotool('key', 'Return');
    // The page took the key: its head-up layer goes blank at once, and nothing is committed yet.
    await waitFor(async () => (await alphas())[1] === 0, 'the head-up layer cleared');
    expect(app.log()).not.toContain('captured');
    const released = Date.now();
    xdotool('mouseup', '1');
    const line = await app.waitForLog('captured 200x100');
    const stamp = Date.parse(line.slice(0, 23).replace(' ', 'T'));
    expect(stamp).toBeGreaterThanOrEqual(released - 5);
    expectPatternRegion(readFileSync(join(app.folders.pictures, pictures(app)[0])), 50, 50, 200, 100);
  });

  it('the overlays made in advance wait at their display size, small while another window is made and shows, and serve the next area capture', async () => {
    await patternWindow(100, 100, 400, 300);
    const home = newHome();
    // No card after the capture: the pin made below is the only other window.
    writeFileSync(join(foldersOf(home).config, 'settings.json'), JSON.stringify({ general: { after_capture: 'nothing' } }));
    const { app, control } = await start({}, home);
    const sizes = async () =>
      Promise.all(
        (await overlays(control, false)).map(async (w) => ({
          label: w.label,
          off: w.x < -10000 && w.y < -10000,
          window: [w.width, w.height],
          page: await control.eval<number[]>(w.label, 'return [innerWidth, innerHeight]'),
        })),
      );
    const byLabel = <T extends { label: string }>(list: T[]) => [...list].sort((a, b) => a.label.localeCompare(b.label));
    const labels = byLabel(await sizes()).map((w) => w.label);
    expect(labels).toHaveLength(2);
    expect(labels.every((l) => l.startsWith('overlay-1-'))).toBe(true);
    const waiting = (side: number[]) => labels.map((label) => ({ label, off: true, window: side, page: side }));
    expect(byLabel(await sizes())).toEqual(waiting([1920, 1080]));

    // A capture that makes no window leaves them as they are.
    xdotool('mousemove', '500', '500');
    xdotool('key', 'ctrl+shift+7');
    await app.waitForLog('captured 1920x1080');
    expect(byLabel(await sizes())).toEqual(waiting([1920, 1080]));

    // A window made meanwhile (a pin, from the tray) has them wait small while it shows …
    const item = await kinboltItem();
    await waitFor(() => findByLabel(menuLayout(item), 'Pin Last Capture')!.props.enabled !== false, 'the menu rebuilt');
    click(item, findByLabel(menuLayout(item), 'Pin Last Capture')!.id);
    await waitFor(async () => (await control.window('pin-1'))?.visible, 'the pin shown');
    expect(byLabel(await sizes())).toEqual(waiting([1, 1]));
    // … and once nothing else shows, they take their display's size again (not made anew).
    await control.close('pin-1');
    await waitFor(
      async () => JSON.stringify(byLabel(await sizes())) === JSON.stringify(waiting([1920, 1080])),
      'the overlays grown back',
    );

    xdotool('key', 'ctrl+shift+2');
    await waitForOverlays(control, 2);
    drag(150, 150, 350, 250);
    await app.waitForLog('captured 200x100');
    expect(app.log()).toContain('selection overlay: 2 of 2 window(s) ready in advance [gen 1]');
    const newest = pictures(app).sort().at(-1)!;
    expectPatternRegion(readFileSync(join(app.folders.pictures, newest)), 50, 50, 200, 100);
  });

  it("the next capture's overlays wait small while the editor opened after an area capture shows, and grow once it has gone", async () => {
    const home = newHome();
    writeFileSync(join(foldersOf(home).config, 'settings.json'), JSON.stringify({ general: { after_capture: 'edit' } }));
    const { app, control } = await start({}, home);
    xdotool('key', 'ctrl+shift+2');
    await waitForOverlays(control, 2);
    drag(150, 150, 350, 250);
    await app.waitForLog('captured 200x100');
    await waitFor(async () => (await control.window('editor'))?.visible, 'the editor shown');
    await standingBy(app, 2);
    const next = async () =>
      (await overlays(control, false)).filter((w) => w.label.startsWith('overlay-2-')).map((w) => [w.width, w.height]);
    expect(await next()).toEqual([
      [1, 1],
      [1, 1],
    ]);
    await control.close('editor');
    await waitFor(
      async () => JSON.stringify(await next()) === JSON.stringify([[1920, 1080], [1920, 1080]]),
      'the overlays grown back',
    );
  });

  it('a window made in advance that its capture takes before it has painted does not say it stands by', async () => {
    const home = newHome();
    const sock = join(home, 'control.sock');
    const app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: sock, KINBOLT_TEST_PAGES: TEST_PAGES } });
    started.push(app);
    const control = await Control.connect(sock);
    controls.push(control);
    // The shortcut as soon as the windows are made, while their pages still start (pressed until it
    // takes: nothing stands by yet to tell that the shortcuts are registered).
    await waitFor(async () => (await overlays(control, false)).length === 2, 'the overlays made', 20_000, 10);
    await waitFor(
      async () => {
        xdotool('key', 'ctrl+shift+2');
        return app.waitForLog('froze 2 display(s) [gen 1]', 200).then(
          () => true,
          () => false,
        );
      },
      'the shortcut to take',
      20_000,
      0,
    );
    await waitForOverlays(control, 2);
    drag(150, 150, 350, 250);
    await app.waitForLog('captured 200x100');
    const log = app.log();
    const took = log.indexOf('2 of 2 window(s) ready in advance [gen 1]');
    expect(took).toBeGreaterThan(0);
    const before = log.slice(0, took).match(/: standing by/g) ?? [];
    // At least one page was taken before it painted (else this run shows nothing) …
    expect(before.length).toBeLessThan(2);
    // … and none says it stands by once its capture has it.
    expect(log.slice(took, log.indexOf('captured 200x100'))).not.toContain(': standing by');
  });

  it('the overlays waiting for their capture leave the lane to other calls, and their capture still comes', async () => {
    await patternWindow(100, 100, 400, 300);
    const { app, control } = await start();
    // Each waiting page holds its display's record asked ahead. Calls that take the rest of the web
    // engine's connections to the lane at once are answered at once, not after a held request ends
    // (it is held for 20 s before it is asked again).
    const [waiting] = await overlays(control, false);
    const calls = await control.eval<{ statuses: number[]; ms: number }>(
      waiting.label,
      `const lane = window.__KINBOLT_LANE__;
       const call = () => fetch(lane.origin + '/ipc/overlay_info', {
         method: 'POST',
         headers: { 'x-kinbolt-token': lane.token, 'x-kinbolt-args': JSON.stringify({ displayId: 1, generation: 999 }) },
       }).then((r) => r.status);
       const t0 = performance.now();
       const statuses = await Promise.all([0, 1, 2, 3, 4, 5].map(call));
       return { statuses, ms: performance.now() - t0 };`,
    );
    expect(calls.statuses).toEqual([400, 400, 400, 400, 400, 400]);
    expect(calls.ms).toBeLessThan(5000);
    xdotool('mousemove', '500', '500');
    xdotool('key', 'ctrl+shift+2');
    await waitForOverlays(control, 2);
    drag(150, 150, 350, 250);
    await app.waitForLog('captured 200x100');
    expect(app.log()).toContain('2 of 2 window(s) ready in advance [gen 1]');
    expectPatternRegion(readFileSync(join(app.folders.pictures, pictures(app)[0])), 50, 50, 200, 100);
  });

  it('two presses in a row give one overlay set and the in-flight line', async () => {
    const { app, control } = await start();
    xdotool('key', 'ctrl+shift+2', 'ctrl+shift+2');
    await app.waitForLog('capture requested while one is already in flight — ignoring');
    await waitForOverlays(control, 2);
    expect((await overlays(control, false)).every((w) => w.label.startsWith('overlay-1-'))).toBe(true);
    expect(app.log().match(/froze 2 display\(s\)/g)).toHaveLength(1);
  });

  it('an overlay page that never reports ready is torn down after about 4 s with its notice', async () => {
    const { app, control } = await start({ KINBOLT_TEST_OVERLAY_PAGE: '__test__/overlay-never-ready.html' });
    // No overlay stands by here to tell that the shortcuts are registered: press until one takes.
    await waitFor(
      async () => {
        xdotool('key', 'ctrl+shift+2');
        return app.waitForLog('froze 2 display(s) [gen 1]', 2000).then(
          () => true,
          () => false,
        );
      },
      'the shortcut to take',
      20_000,
      0,
    );
    const opened = Date.now();
    await app.waitForLog('gen 1, overlay never became ready — tearing down', 10_000);
    expect(Date.now() - opened).toBeGreaterThan(3000);
    await waitForGone(control, 1);
    expect(await noticeText(control)).toEqual({
      title: 'Kinbolt could not capture',
      text: 'The selection overlay failed to open. See the log via the tray menu.',
    });
    // The session ended: the next capture starts with the next generation.
    xdotool('key', 'ctrl+shift+2');
    await app.waitForLog('froze 2 display(s) [gen 2]');
  }, 30_000);

  it('a selection on the second monitor is cropped from the second display', async () => {
    await patternWindow(2000, 200, 400, 300);
    const { app, control } = await start();
    xdotool('key', 'ctrl+shift+2');
    await waitForOverlays(control, 2);
    drag(2050, 250, 2250, 350);
    await app.waitForLog('captured 200x100');
    expectPatternRegion(readFileSync(join(app.folders.pictures, pictures(app)[0])), 50, 50, 200, 100);
  });

  it('with a regular file in place of the captures folder the clipboard still gets the picture', async () => {
    await patternWindow(100, 100, 600, 400);
    const home = newHome();
    mkdirSync(join(home, 'Pictures'), { recursive: true });
    writeFileSync(join(home, 'Pictures/Kinbolt'), 'not a folder');
    const { app, control } = await start({}, home);
    xdotool('key', 'ctrl+shift+2');
    await waitForOverlays(control, 2);
    drag(150, 130, 350, 230);
    await app.waitForLog('captured 200x100 (clipboard=true, path=None)');
    expect(app.log()).toContain('save failed: could not create');
    expectPatternRegion(readClipboard('image/png'), 50, 30, 200, 100);
    expect(readFileSync(join(home, 'Pictures/Kinbolt'), 'utf8')).toBe('not a folder');
  });
});
