// Recording from the shortcut with real input, on one application: the record shortcut opens
// the overlay, a drag chooses the area, the countdown runs with the border, and the shortcut
// again saves; Escape during the countdown records nothing; the bar's Stop shows "Saving…" and
// then the saved card; a click on the border reaches the window beneath; Discard moves the file
// to the Trash.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { App, drag, foldersOf, newHome, run, waitFor, xdotool } from './support/app';
import { Control, TEST_PAGES } from './support/control';
import { probe } from './support/tray';

const NAME = /^Kinbolt \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d( \(\d+\))?\.mp4$/;

let app: App;
let control: Control;
let home: string;
const helpers: ChildProcess[] = [];

beforeAll(async () => {
  home = newHome();
  const config = foldersOf(home).config;
  mkdirSync(config, { recursive: true });
  // The saved card stays on the bar; the countdown is the standard 3 seconds.
  writeFileSync(join(config, 'settings.json'), JSON.stringify({ general: { after_recording: 'bar' } }));
  const sock = join(home, 'control.sock');
  app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: sock, KINBOLT_TEST_PAGES: TEST_PAGES } });
  control = await Control.connect(sock);
  await waitFor(() => (app.log().match(/: standing by/g) ?? []).length >= 2, 'the overlays made in advance');
}, 60_000);

afterAll(async () => {
  control?.end();
  await app?.kill();
});

afterEach((ctx) => {
  if (ctx.task.result?.state === 'fail' || process.env.SHOW_LOG) console.log(app.log());
  for (const h of helpers.splice(0)) h.kill();
  try {
    xdotool('mouseup', '1');
  } catch {
    // nothing was held
  }
});

function recordings(): string[] {
  const folder = app.folders.pictures;
  return existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith('.mp4') && !f.startsWith('.')) : [];
}

function count(pattern: RegExp): number {
  return (app.log().match(pattern) ?? []).length;
}

/** The record shortcut and a drag over the first display; resolves once the countdown began. */
async function chooseArea(x1: number, y1: number, x2: number, y2: number): Promise<void> {
  const countdowns = count(/recording countdown: 3s/g);
  xdotool('key', 'ctrl+shift+1');
  await waitFor(
    async () => (await control.windows()).filter((w) => w.label.startsWith('overlay-') && w.visible && w.x === 0).length,
    'the record overlay',
  );
  drag(x1, y1, x2, y2);
  await waitFor(() => count(/recording countdown: 3s/g) > countdowns, 'the countdown');
}

async function recordingStarted(before: number): Promise<void> {
  await waitFor(() => count(/recording started/g) > before, 'the recording to start', 20_000);
}

/** Where an element of the bar is on the desktop, once the window has taken the bar's size. */
async function barButton(selector: string): Promise<[number, number]> {
  return waitFor(async () => {
    const bar = await control.window('recorder-bar');
    if (!bar?.visible) return null;
    const r = await control.eval<{ x: number; y: number; w: number; h: number; bw: number } | null>(
      'recorder-bar',
      `const b = document.querySelector(${JSON.stringify(selector)}); if (!b) return null;
       const r = b.getBoundingClientRect();
       const bw = Math.ceil(document.querySelector('[data-bar]').getBoundingClientRect().width);
       return { x: r.x, y: r.y, w: r.width, h: r.height, bw };`,
    );
    if (!r || r.bw !== bar.width) return null;
    return [Math.round(bar.x + r.x + r.w / 2), Math.round(bar.y + r.y + r.h / 2)] as [number, number];
  }, `${selector} on the bar`);
}

function click([x, y]: [number, number]): void {
  xdotool('mousemove', String(x - 3), String(y - 3));
  xdotool('mousemove', String(x), String(y));
  xdotool('click', '1');
}

/** Starts keeping every text the bar shows, for the checks of what it went through. */
async function watchBar(): Promise<void> {
  await control.eval(
    'recorder-bar',
    `window.__seen = [];
     const note = () => { const t = document.body.innerText.trim(); if (window.__seen.at(-1) !== t) window.__seen.push(t); };
     note();
     new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
     return null;`,
  );
}

describe('recording from the shortcut', () => {
  it('the shortcut, a drag and the countdown record; the shortcut again saves a file with the right name', async () => {
    const started = count(/recording started/g);
    await chooseArea(300, 300, 700, 600);
    // During the countdown the border counts: its window shows four thin bands round the area.
    const border = await waitFor(async () => {
      const w = await control.window('recording-border');
      return w?.visible ? w : null;
    }, 'the counting border');
    expect([border.x, border.y, border.width, border.height]).toEqual([0, 0, 1920, 1080]);
    await recordingStarted(started);
    await waitFor(
      () => control.eval<boolean>('recording-border', 'return !!document.querySelector("[data-chip]")'),
      'the clock chip',
    );
    xdotool('key', 'ctrl+shift+1');
    const saved = await app.waitForLog(/recording saved: .*\.mp4/, 30_000);
    const path = saved.match(/recording saved: (.*\.mp4)/)![1];
    expect(path.startsWith(app.folders.pictures)).toBe(true);
    expect(path.split('/').pop()).toMatch(NAME);
    expect(existsSync(path)).toBe(true);
    expect(app.log()).toContain('record hotkey pressed while recording — stopping');
    // The stop closed the border.
    await waitFor(async () => !(await control.window('recording-border'))?.visible, 'the border hidden');
  }, 60_000);

  it('Escape during the countdown records nothing and closes the border', async () => {
    const files = recordings();
    await chooseArea(400, 400, 600, 500);
    await waitFor(async () => (await control.window('recording-border'))?.visible, 'the counting border');
    // The countdown window shows once the countdown holds Escape.
    await waitFor(async () => (await control.window('countdown'))?.visible, 'the countdown window');
    xdotool('key', 'Escape');
    await app.waitForLog(
      "no recording: the person chose not to record (the microphone's dialog, or Esc during the countdown)",
    );
    await waitFor(async () => !(await control.window('recording-border'))?.visible, 'the border hidden');
    expect(recordings()).toEqual(files);
    expect(app.log()).toContain('recording countdown: cancelled, nothing recorded');
  }, 30_000);

  it('a click on the border reaches the window beneath; Stop on the bar shows "Saving…", then the saved card', async () => {
    // A window of our own under the top band of the area, clear of where the drag begins.
    const helper = spawn(probe('pattern_window'), ['200', '150', '600', '200'], { stdio: ['ignore', 'pipe', 'inherit'] });
    helpers.push(helper);
    let out = '';
    helper.stdout!.on('data', (d: Buffer) => (out += d.toString()));
    await waitFor(() => out.includes('shown'), 'the window beneath');

    const started = count(/recording started/g);
    await chooseArea(700, 600, 300, 300);
    await recordingStarted(started);
    await waitFor(
      () => control.eval<boolean>('recording-border', 'return !!document.querySelector("[data-chip]")'),
      'the border drawn',
    );
    // The border shows its band at (400, 297) but takes no input anywhere; the press goes through.
    const xid = run('xdotool', ['search', '--name', '^Recording area$']).toString().trim().split('\n')[0];
    const [bounding, input] = run(probe('shape_rects'), [xid]).toString().split('input\n');
    const covers = bounding
      .trim()
      .split('\n')
      .map((l) => l.split(' ').map(Number))
      .some(([x, y, w, h]) => x <= 400 && 400 < x + w && y <= 297 && 297 < y + h);
    expect(covers).toBe(true);
    expect(input.trim()).toBe('');
    click([400, 297]);
    await waitFor(() => out.includes('press 200 147'), 'the press on the window beneath');

    await watchBar();
    const saves = count(/recording saved: /g);
    click(await barButton('[data-stop]'));
    await waitFor(() => count(/recording saved: /g) > saves, 'the save', 30_000);
    const title = await waitFor(
      () => control.eval<string | null>('recorder-bar', 'return document.querySelector("[data-title]")?.textContent ?? null'),
      'the saved card',
    );
    expect(title).toBe('Saved');
    const seen = await control.eval<string[]>('recorder-bar', 'return window.__seen');
    const saving = seen.findIndex((t) => t.startsWith('Saving…'));
    expect(saving, seen.join(' | ')).toBeGreaterThanOrEqual(0);
    expect(seen.slice(saving + 1).some((t) => t.startsWith('Saved'))).toBe(true);
  }, 60_000);

  it('Discard, confirmed, moves the recording to the Trash', async () => {
    const files = recordings();
    const started = count(/recording started/g);
    await chooseArea(300, 300, 700, 600);
    await recordingStarted(started);
    click(await barButton('[data-discard]'));
    click(await barButton('[data-confirm]'));
    await app.waitForLog('recording discarded: moved to the Trash', 30_000);
    const trash = join(home, '.local/share/Trash/files');
    const trashed = readdirSync(trash).filter((f) => NAME.test(f));
    expect(trashed.length).toBe(1);
    expect(recordings()).toEqual(files);
    await waitFor(async () => !(await control.window('recorder-bar'))?.visible, 'the bar hidden');
  }, 60_000);
});
