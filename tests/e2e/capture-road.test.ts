// The area capture as a busy user meets it: the first frame of the overlay is the frozen picture,
// drags start the moment an overlay shows, captures follow each other quickly on both monitors,
// a drag crosses the monitor border, and the core's memory stays level over a long run.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { App, newHome, waitFor, xdotool } from './support/app';
import { Control, TEST_PAGES, type WindowInfo } from './support/control';
import { readPng } from './support/png';
import { probe } from './support/tray';

/** Captures in the long run: 40 by default to keep the suite short; KINBOLT_E2E_CAPTURE_RUN=200 for the long one. */
const RUN = Number(process.env.KINBOLT_E2E_CAPTURE_RUN ?? 40);
/** The core's memory after the first 10 captures and after the run. */
const rss = { afterTen: 0, afterRun: 0 };
/** The X windows of the selection overlays seen on screen during the run. */
const overlayWindowsSeen = new Set<number>();

const helpers: ChildProcess[] = [];
let app: App;
let control: Control;

function pattern(x: number, y: number): [number, number, number] {
  return [(3 * x + y) & 255, (5 * y) & 255, (x ^ y) & 255];
}

async function helper(name: string, args: number[], until: string): Promise<{ child: ChildProcess; out: () => string }> {
  const child = spawn(probe(name), args.map(String), { stdio: ['pipe', 'pipe', 'inherit'] });
  helpers.push(child);
  let out = '';
  child.stdout!.on('data', (d: Buffer) => (out += d.toString()));
  await waitFor(() => out.includes(until), `${name} to be ${until}`);
  return { child, out: () => out };
}

async function overlaysShown(): Promise<WindowInfo[]> {
  const shown = (await control.windows()).filter((w) => w.label.startsWith('overlay-') && w.visible && w.x > -10000);
  for (const w of shown) overlayWindowsSeen.add(w.native);
  return shown;
}

function pictures(): string[] {
  const folder = app.folders.pictures;
  return existsSync(folder) ? readdirSync(folder).filter((f) => !f.startsWith('.')).sort() : [];
}

function captured(): number {
  return (app.log().match(/ captured \d+x\d+ /g) ?? []).length;
}

function rssKiB(): number {
  const status = readFileSync(`/proc/${app.proc.pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)![1]);
}

/** The number of pixels of a PNG that differ from the pattern window's, from its window-local (left, top). */
function wrongPixels(file: string, left: number, top: number, width: number, height: number): number {
  const picture = readPng(readFileSync(file));
  if (picture.width !== width || picture.height !== height) return -1;
  let wrong = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const want = pattern(left + x, top + y);
      if (picture.rgba[i] !== want[0] || picture.rgba[i + 1] !== want[1] || picture.rgba[i + 2] !== want[2]) wrong++;
    }
  }
  return wrong;
}

/** One capture: the shortcut, a drag pressed as soon as an overlay is on screen, the file. */
async function captureOnce(from: [number, number], to: [number, number]): Promise<string> {
  const before = captured();
  const files = new Set(pictures());
  xdotool('mousemove', String(from[0]), String(from[1]));
  xdotool('key', 'ctrl+shift+2');
  const under = (w: WindowInfo) => from[0] >= w.x && from[0] < w.x + w.width && from[1] >= w.y && from[1] < w.y + w.height;
  await waitFor(async () => (await overlaysShown()).some(under), 'the overlay under the pointer on screen', 15_000, 5);
  xdotool('mousedown', '1');
  xdotool('mousemove', String((from[0] + to[0]) >> 1), String((from[1] + to[1]) >> 1));
  xdotool('mousemove', String(to[0]), String(to[1]));
  xdotool('mouseup', '1');
  const made = await waitFor(
    () => (captured() > before ? pictures().find((f) => !files.has(f)) : undefined),
    'the capture delivered',
    15_000,
    10,
  );
  return join(app.folders.pictures, made);
}

beforeAll(async () => {
  const home = newHome();
  const sock = join(home, 'control.sock');
  // Pattern windows: one on each monitor and one across the border between them.
  await helper('pattern_window', [100, 100, 600, 400], 'shown');
  await helper('pattern_window', [2000, 200, 600, 400], 'shown');
  await helper('pattern_window', [1700, 600, 440, 300], 'shown');
  app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: sock, KINBOLT_TEST_PAGES: TEST_PAGES } });
  control = await Control.connect(sock);
  await app.waitForLog(/display \d+: standing by/);
});

afterEach((ctx) => {
  // The log tells what happened when a test failed.
  if (ctx.task.result?.state === 'fail' || process.env.SHOW_LOG) console.log(app?.log());
});

afterAll(async () => {
  control?.end();
  await app?.kill();
  for (const h of helpers.splice(0)) h.kill();
  try {
    xdotool('mouseup', '1');
  } catch {
    // nothing was held
  }
});

describe('the capture road', () => {
  it('shows the frozen picture as its first frame: no plain colour between the desktop and it', async () => {
    xdotool('mousemove', '900', '900');
    const watch = await helper('patch_watch', [300, 300, 24, 24], 'watching');
    xdotool('key', 'ctrl+shift+2');
    await waitFor(async () => (await overlaysShown()).length === 2, 'both overlays on screen');
    // The dimmed picture has reached the patch.
    await waitFor(() => watch.out().split('\n').filter((l) => / (plain|mixed) /.test(l)).length >= 2, 'a change');
    // What the patch showed up to the frozen picture; after the Escape the window beneath
    // repaints in its own time, which is not ours to judge.
    const states = watch.out().split('\n').filter((l) => / (plain|mixed) /.test(l));
    xdotool('key', 'Escape');
    await app.waitForLog('capture cancelled');
    await waitFor(async () => (await overlaysShown()).length === 0, 'the overlays gone');
    watch.child.stdin!.end();
    expect(states.filter((l) => l.includes(' plain '))).toEqual([]);
    expect(states.length).toBeGreaterThanOrEqual(2);
  });

  it(`${RUN} captures in a row on both monitors each give the exact pixels`, async () => {
    for (let i = 0; i < RUN; i++) {
      const left = i % 2 === 0;
      // Every fifth starts 0.3 s after the last; the others once its overlays have gone.
      if (i % 5 !== 4) await waitFor(async () => (await overlaysShown()).length === 0, 'the overlays gone', 15_000, 10);
      else await new Promise((r) => setTimeout(r, 300));
      const w = 40 + (i % 7) * 10;
      const h = 30 + (i % 5) * 10;
      const file = left
        ? await captureOnce([150 + i, 130], [150 + i + w, 130 + h])
        : await captureOnce([2050 + i, 250], [2050 + i + w, 250 + h]);
      const wrong = left ? wrongPixels(file, 50 + i, 30, w, h) : wrongPixels(file, 50 + i, 50, w, h);
      expect(wrong, `capture ${i + 1}`).toBe(0);
      if (i === 9) rss.afterTen = rssKiB();
    }
    // A drag across the border, either way, selects on the display where it started, up to its edge.
    const across = await captureOnce([1800, 650], [2050, 750]);
    expect(wrongPixels(across, 100, 50, 120, 100)).toBe(0);
    const back = await captureOnce([2000, 650], [1850, 720]);
    expect(wrongPixels(back, 220, 50, 80, 70)).toBe(0);

    await waitFor(async () => (await overlaysShown()).length === 0, 'no overlay left on screen');
    rss.afterRun = rssKiB();
    console.log(`core RSS after 10 captures ${rss.afterTen} KiB, after ${RUN + 2}: ${rss.afterRun} KiB`);
  }, 30 * 60_000);

  it('makes no new overlay windows: each capture takes the ones the capture before left', () => {
    // The engine keeps some 20 KB of every web view ever made, so windows made per capture grew the core.
    expect(overlayWindowsSeen.size).toBeGreaterThanOrEqual(2);
    expect(overlayWindowsSeen.size).toBeLessThanOrEqual(4);
  });

  it.skipIf(RUN < 10)('the core after the run is within 10 MB of after 10 captures', () => {
    expect(rss.afterRun - rss.afterTen, 'KiB grown').toBeLessThan(10 * 1024);
  });
});
