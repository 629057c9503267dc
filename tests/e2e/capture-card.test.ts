// After a capture: the card at the bottom right of the work area, its countdown, Escape, its
// absence from later captures, dragging the file out of it, and the tray that follows the
// capture. Text capture: the words of a selection on the clipboard and on the card.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { App, drag, newHome, readClipboard, run, waitFor, xdotool } from './support/app';
import { Control, TEST_PAGES, type WindowInfo } from './support/control';
import { readPng } from './support/png';
import { findByLabel, kinboltItem, menuLayout, probe } from './support/tray';

// The work area the window manager would publish: a 40-pixel panel along the bottom.
const WORK_AREA = [0, 0, 3840, 1040];
const CARD_SPOT = { x: 1920 - 340, y: 1040 - 320 };

const helpers: ChildProcess[] = [];

function sleepless(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms));
}

async function helper(name: string, args: string[]): Promise<{ proc: ChildProcess; out: () => string }> {
  const proc = spawn(probe(name), args, { stdio: ['ignore', 'pipe', 'inherit'] });
  helpers.push(proc);
  let out = '';
  proc.stdout!.on('data', (d: Buffer) => (out += d.toString()));
  await waitFor(() => out.includes('shown'), `the ${name}`);
  return { proc, out: () => out };
}

function endHelpers(): void {
  for (const h of helpers.splice(0)) h.kill();
}

async function startApp(env: Record<string, string> = {}): Promise<{ app: App; control: Control }> {
  const home = newHome();
  const sock = join(home, 'control.sock');
  const app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: sock, KINBOLT_TEST_PAGES: TEST_PAGES, ...env } });
  const control = await Control.connect(sock);
  await waitFor(() => (app.log().match(/: standing by/g) ?? []).length >= 2, 'the overlays made in advance');
  return { app, control };
}

async function overlaysUp(control: Control): Promise<void> {
  await waitFor(
    async () =>
      (await control.windows()).filter((w) => w.label.startsWith('overlay-') && w.visible && w.x > -10000).length === 2,
    'both overlays on screen',
  );
}

async function card(control: Control, visible = true): Promise<WindowInfo> {
  return waitFor(async () => {
    const w = await control.window('preview');
    return w && w.visible === visible ? w : null;
  }, `the card ${visible ? 'shown' : 'hidden'}`);
}

/**
 * Selects a rectangle with a drag after a shortcut. On a loaded machine an overlay can come on
 * screen a moment before its page takes the press; the drag is then made again.
 */
async function select(app: App, control: Control, keys: string, x1: number, y1: number, x2: number, y2: number) {
  const before = count(app, 'commit: overlays closed');
  xdotool('key', keys);
  await overlaysUp(control);
  for (let attempt = 0; attempt < 3; attempt++) {
    drag(x1, y1, x2, y2);
    try {
      await waitFor(() => count(app, 'commit: overlays closed') > before, 'the selection committed', 4000);
      return;
    } catch {
      // the press came too early: once more
    }
  }
  throw new Error('the selection was never committed');
}

/** Gives the card the keyboard, as a window manager does when it is clicked, and presses Escape. */
function escapeOnCard(): void {
  const id = xdotool('search', '--name', '^Kinbolt capture$').trim().split('\n')[0];
  xdotool('windowfocus', '--sync', id);
  xdotool('key', 'Escape');
}

/** Puts text on the clipboard; xclip stays behind to serve it, so its output is not waited for. */
function setClipboard(text: string): void {
  spawnSync('xclip', ['-selection', 'clipboard', '-i'], { input: text, stdio: ['pipe', 'ignore', 'ignore'] });
}

function count(app: App, text: string): number {
  return app.log().split('\n').filter((l) => l.includes(text)).length;
}

beforeAll(() => {
  run('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', WORK_AREA.join(',')]);
});
afterAll(() => {
  run('xprop', ['-root', '-remove', '_NET_WORKAREA']);
});

describe('text capture', () => {
  let app: App;
  let control: Control;
  beforeAll(async () => {
    ({ app, control } = await startApp());
  });
  afterAll(async () => {
    control?.end();
    await app?.kill();
  });
  afterEach((ctx) => {
    if (ctx.task.result?.state === 'fail') console.log(app.log());
    endHelpers();
  });

  it.each([
    ['two lines', [], ['Invoice 42', 'Total 9.50'], 'Invoice 42\nTotal 9.50'],
    ['white on dark', ['--dark'], ['Invoice 42', 'Total 9.50'], 'Invoice 42\nTotal 9.50'],
    ['two columns', [], ['Name\tAlice', 'City\tParis'], 'Name\tAlice\nCity\tParis'],
  ])('%s: the text goes to the clipboard and the card lists its lines', async (_, flags, lines, clipboard) => {
    const before = count(app, 'text: copied');
    await helper('text_window', ['100', '100', '800', '220', ...flags, ...lines]);
    await select(app, control, 'ctrl+shift+0', 100, 100, 899, 319);
    await waitFor(() => count(app, 'text: copied') > before, 'the text copied');
    expect(readClipboard().toString()).toBe(clipboard);

    const shown = await card(control);
    expect([shown.x, shown.y, shown.width, shown.height]).toEqual([CARD_SPOT.x, CARD_SPOT.y, 320, 300]);
    const want = clipboard.split('\n').map((l) => l.replace('\t', '  '));
    const listed = async () =>
      control.eval<string[]>('preview', `return [...document.querySelectorAll('.line')].map((e) => e.textContent)`);
    await waitFor(async () => (await listed()).length === want.length, 'the listed lines');
    expect(await listed()).toEqual(want);
    const title = await control.eval<string>('preview', `return document.querySelector('.title').textContent`);
    expect(title).toBe('Text copied to clipboard');
    // The card goes before the next capture.
    await control.eval('preview', `document.querySelector('.text-card button:last-child').click(); return null`);
    await card(control, false);
  });

  it('copying again puts the text back', async () => {
    setClipboard('something else');
    await helper('text_window', ['100', '100', '800', '220', 'Invoice 42']);
    await select(app, control, 'ctrl+shift+0', 100, 100, 899, 319);
    await card(control);
    await waitFor(() => readClipboard().toString() === 'Invoice 42', 'the text on the clipboard');
    setClipboard('something else');
    const clickCopy = `const b = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Copy again');
       if (b) b.click();
       return !!b;`;
    await waitFor(() => control.eval<boolean>('preview', clickCopy), 'the Copy again button');
    await waitFor(() => readClipboard().toString() === 'Invoice 42', 'the text copied again');
    escapeOnCard();
    await card(control, false);
  });
});

describe('text capture without language data', () => {
  it('tells that there is no reader', async () => {
    const empty = mkdtempSync(join(tmpdir(), 'kinbolt-tessdata-'));
    const { app, control } = await startApp({ TESSDATA_PREFIX: empty });
    try {
      await helper('text_window', ['100', '100', '800', '220', 'Invoice 42']);
      await select(app, control, 'ctrl+shift+0', 100, 100, 899, 319);
      await app.waitForLog('text: this computer has no text reader for its languages');
      const dialog = await waitFor(async () => (await control.windows()).find((w) => w.label === 'dialog'), 'a dialog');
      const id = Number(new URL(dialog.url).searchParams.get('id'));
      const spec = await control.eval<{ ok: { title: string; text: string } }>(
        'dialog',
        `return await window.webkit.messageHandlers.kinbolt.postMessage({ cmd: 'dialog_spec', args: { id: ${id} } });`,
      );
      expect([spec.ok.title, spec.ok.text]).toEqual([
        'Couldn’t read the text',
        'this computer has no text reader for its languages',
      ]);
    } finally {
      endHelpers();
      control.end();
      await app.kill();
    }
  });
});

describe('the card after a capture', () => {
  let app: App;
  let control: Control;
  beforeAll(async () => {
    ({ app, control } = await startApp());
  });
  afterAll(async () => {
    control?.end();
    await app?.kill();
  });
  afterEach((ctx) => {
    if (ctx.task.result?.state === 'fail') console.log(app.log());
    endHelpers();
    try {
      xdotool('mouseup', '1');
    } catch {
      // nothing held
    }
  });

  it('rebuilds the tray after the first capture, sits at the work area corner, waits under the pointer and closes 7 s after it leaves', async () => {
    const item = await kinboltItem();
    expect(findByLabel(menuLayout(item), 'Pin Last Capture')!.props.enabled).toBe(false);
    await helper('pattern_window', ['100', '100', '400', '300']);
    await select(app, control, 'ctrl+shift+2', 120, 120, 420, 320);
    await app.waitForLog('captured 300x200');
    // The card shows the capture's thumbnail and where it went.
    const shown = await card(control);
    expect([shown.x, shown.y, shown.width, shown.height]).toEqual([CARD_SPOT.x, CARD_SPOT.y, 320, 300]);
    expect(shown.title).toBe('Kinbolt capture');
    await waitFor(() => findByLabel(menuLayout(item), 'Pin Last Capture')!.props.enabled !== false, 'the menu rebuilt');

    const title = await control.eval<string>('preview', `return document.querySelector('.title').textContent`);
    expect(title).toBe('Image copied to clipboard');
    // The pointer on the card holds the countdown.
    xdotool('mousemove', String(CARD_SPOT.x + 160), String(CARD_SPOT.y + 200));
    await sleepless(8000);
    expect((await control.window('preview'))!.visible).toBe(true);
    const left = Date.now();
    xdotool('mousemove', '900', '600');
    await card(control, false);
    const took = Date.now() - left;
    // The countdown resumes where the pointer stopped it, a moment after it began.
    expect(took).toBeGreaterThan(5000);
    expect(took).toBeLessThan(10_000);
  });

  it('Escape closes it, and a capture taken while it shows has the desktop where it was', async () => {
    // A pattern under the card's place.
    await helper('pattern_window', [String(CARD_SPOT.x - 100), String(CARD_SPOT.y - 100), '500', '400']);
    await select(app, control, 'ctrl+shift+2', 200, 200, 300, 300);
    const shown = await card(control);
    const before = count(app, 'captured ');
    await select(app, control, 'ctrl+shift+2', shown.x, shown.y, shown.x + 320, shown.y + 300);
    await waitFor(() => count(app, 'captured ') > before, 'the second capture');
    const png = readPng(readClipboard('image/png'));
    let wrong = 0;
    for (let y = 0; y < png.height; y++) {
      for (let x = 0; x < png.width; x++) {
        const i = (y * png.width + x) * 4;
        const lx = x + 100, ly = y + 100;
        const want = [(3 * lx + ly) & 255, (5 * ly) & 255, (lx ^ ly) & 255];
        if (png.rgba[i] !== want[0] || png.rgba[i + 1] !== want[1] || png.rgba[i + 2] !== want[2]) wrong++;
      }
    }
    expect([png.width, png.height]).toEqual([320, 300]);
    expect(wrong).toBe(0);

    await card(control);
    escapeOnCard();
    await card(control, false);
  });

  it('drags the file into another window, and a drag released over nothing is cancelled', async () => {
    const drop = await helper('drop_window', ['200', '200', '500', '400']);
    await select(app, control, 'ctrl+shift+2', 800, 100, 1000, 250);
    const shown = await card(control);
    const id = await control.eval<number>('preview', `return (await window.webkit.messageHandlers.kinbolt.postMessage({ cmd: 'preview_info' })).ok.capture_id`);
    await waitFor(() => control.eval<boolean>('preview', `return !!document.querySelector('#thumbnail')`), 'the thumbnail');

    const dragOut = async (toX: number, toY: number) => {
      const begun = count(app, `drag of capture ${id}: begun`);
      const sx = shown.x + 160, sy = shown.y + 85;
      xdotool('mousemove', String(sx), String(sy));
      xdotool('mousedown', '1');
      for (let i = 1; i <= 4; i++) xdotool('mousemove', String(sx - 3 * i), String(sy));
      await waitFor(() => count(app, `drag of capture ${id}: begun`) > begun, 'the drag to begin');
      for (let i = 1; i <= 10; i++) {
        xdotool('mousemove', String(Math.round(sx + ((toX - sx) * i) / 10)), String(Math.round(sy + ((toY - sy) * i) / 10)));
        await sleepless(30);
      }
      xdotool('mousemove', String(toX + 2), String(toY + 2));
      await sleepless(100);
      xdotool('mouseup', '1');
    };

    await dragOut(400, 400);
    await app.waitForLog(`drag of capture ${id}: Dropped`);
    const dropped = await waitFor(() => drop.out().match(/dropped: (\S+)/)?.[1], 'the dropped URI');
    const path = app.log().match(/commit: disk path=Some\("([^"]+)"\)/g)!.pop()!.match(/"([^"]+)"/)![1];
    expect(decodeURIComponent(dropped)).toBe(`file://${path}`);

    await dragOut(1300, 900);
    await app.waitForLog(`drag of capture ${id}: Cancel`);
  });
});
