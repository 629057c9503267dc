// The editor that opens after a capture gets the capture's picture while the capture is still
// being saved, and then shows exactly the delivered capture: its pixels, and its id and file for
// Copy and Save; a capture whose file could not be written shows as one without a file.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import { App, foldersOf, newHome, readClipboard, waitFor } from './support/app';
import { Control } from './support/control';
import { captureArea, ED, EDITOR } from './support/editor';
import { readPng } from './support/png';
import { probe } from './support/tray';

// The pattern window's place on the desktop, and the captured area inside it.
const WINDOW = { x: 100, y: 100, w: 600, h: 400 };
const AREA = { x: 150, y: 130, w: 320, h: 200 };

let app: App;
let control: Control;
let settingsFile = '';
const helpers: ChildProcess[] = [];

/** The pattern window's pixel at its own (x, y). */
function pattern(x: number, y: number): [number, number, number] {
  return [(3 * x + y) & 255, (5 * y) & 255, (x ^ y) & 255];
}

function inPage<T>(body: string): Promise<T> {
  return control.eval<T>(EDITOR, `${ED}\n${body}`);
}

/** What the page shows: the loaded capture, its picture's RGBA, the routes its pixels came by, the warning. */
interface Shown {
  id: number;
  path: string | null;
  rgba: string;
  routes: string[];
  warning: string | null;
}
const shown = () =>
  inPage<Shown>(
    `const b = ed.doc.base; const c = document.createElement('canvas'); c.width = b.width; c.height = b.height;
     const x = c.getContext('2d'); x.drawImage(b, 0, 0); const d = x.getImageData(0, 0, b.width, b.height).data;
     let s = ''; for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode(...d.subarray(i, i + 0x8000));
     const routes = performance.getEntriesByType('resource').map((e) => decodeURIComponent(new URL(e.name).pathname).split('/').pop()).filter((n) => n.endsWith('pixels'));
     return { id: ed.info.capture_id, path: ed.info.path, rgba: btoa(s), routes, warning: document.querySelector('.ed-warning')?.textContent ?? null }`,
  );

/** Pixels of the picture that differ from the pattern under the captured area. */
function offPattern(rgba: Uint8Array): number {
  let wrong = 0;
  for (let y = 0; y < AREA.h; y++)
    for (let x = 0; x < AREA.w; x++) {
      const want = pattern(AREA.x - WINDOW.x + x, AREA.y - WINDOW.y + y);
      const i = (y * AREA.w + x) * 4;
      if (rgba[i] !== want[0] || rgba[i + 1] !== want[1] || rgba[i + 2] !== want[2] || rgba[i + 3] !== 255) wrong++;
    }
  return wrong;
}

/** The view on screen: the display canvas's size, and its pixels that differ from the pattern when it shows the picture at 1:1. */
async function viewOffPattern(): Promise<{ w: number; h: number; off: number }> {
  const v = await inPage<{ w: number; h: number; rgba: string }>(
    `const c = ed.view; const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
     let s = ''; for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode(...d.subarray(i, i + 0x8000));
     return { w: c.width, h: c.height, rgba: btoa(s) }`,
  );
  const fits = v.w === AREA.w && v.h === AREA.h;
  return { w: v.w, h: v.h, off: fits ? offPattern(new Uint8Array(Buffer.from(v.rgba, 'base64'))) : -1 };
}

/** An area capture that opens in the editor; gives what the page shows once it has the picture. */
async function captureIntoEditor(): Promise<Shown> {
  await captureArea(() => app.log(), control, AREA);
  await waitFor(async () => (await control.window(EDITOR))?.visible, 'the editor window shown');
  await waitFor(() => inPage<boolean>('return ed.hasPicture'), 'the capture in the editor page');
  return shown();
}

/** The id of the newest capture the core recorded, and whether the editor was handed its picture before. */
function lastDelivery(): { id: number; handedFirst: boolean } {
  const log = app.log();
  const remembered = [...log.matchAll(/commit: remembered capture (\d+)/g)].at(-1)!;
  const handed = log.lastIndexOf(`editor handed its ${AREA.w}x${AREA.h} picture ahead of the capture`);
  const committed = log.lastIndexOf('commit: cropped');
  return { id: Number(remembered[1]), handedFirst: handed > committed && handed < remembered.index! };
}

/** Saves in the page; gives the file the core wrote. */
async function save(): Promise<string> {
  const lines = () => app.log().split('\n').filter((l) => l.includes(`edited ${AREA.w}x${AREA.h} saved to `));
  const before = lines().length;
  await inPage('void ed.save(); return null');
  await waitFor(() => lines().length > before, 'the edited picture saved');
  return lines().at(-1)!.split(' saved to ')[1].trim();
}

function settings(general: Record<string, unknown>): void {
  writeFileSync(settingsFile, JSON.stringify({ general: { after_capture: 'edit', ...general } }));
}

beforeAll(async () => {
  const child = spawn(probe('pattern_window'), [WINDOW.x, WINDOW.y, WINDOW.w, WINDOW.h].map(String), { stdio: ['pipe', 'pipe', 'inherit'] });
  helpers.push(child);
  let out = '';
  child.stdout!.on('data', (d: Buffer) => (out += d.toString()));
  await waitFor(() => out.includes('shown'), 'the pattern window shown');
  const home = newHome();
  mkdirSync(foldersOf(home).config, { recursive: true });
  settingsFile = join(foldersOf(home).config, 'settings.json');
  settings({});
  const sock = join(home, 'control.sock');
  app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: sock } });
  control = await Control.connect(sock);
  await waitFor(() => (app.log().match(/: standing by/g) ?? []).length >= 1, 'the overlays made in advance');
});

afterAll(async () => {
  control?.end();
  await app?.kill();
  for (const h of helpers.splice(0)) h.kill();
});

afterEach((ctx) => {
  if (ctx.task.result?.state === 'fail') console.log(app.log());
});

it('shows the picture fetched while the capture was saved, exactly the delivered one, and copies and saves it as that capture', async () => {
  const seen = await captureIntoEditor();
  const delivered = lastDelivery();
  expect(delivered.handedFirst, 'the picture handed to the editor before the capture was recorded').toBe(true);
  expect(seen.routes).toEqual(['editor_ahead_pixels']);
  expect(seen.id).toBe(delivered.id);
  expect(seen.path).not.toBeNull();
  expect(seen.warning).toBeNull();
  // The page's picture is the capture's own, pixel for pixel: the file the core wrote, and the screen.
  const rgba = new Uint8Array(Buffer.from(seen.rgba, 'base64'));
  const file = readPng(readFileSync(seen.path!));
  expect([file.width, file.height]).toEqual([AREA.w, AREA.h]);
  expect(Buffer.from(rgba).equals(Buffer.from(file.rgba))).toBe(true);
  expect(offPattern(rgba)).toBe(0);
  // Its canvases were written ahead at that size: the view shows the picture and nothing of that.
  expect(await viewOffPattern()).toEqual({ w: AREA.w, h: AREA.h, off: 0 });

  // Copy and Save name the delivered capture, which the core accepts, and carry its pixels.
  await inPage('await ed.copy(); return null');
  await app.waitForLog(`edited ${AREA.w}x${AREA.h} copied`);
  expect(offPattern(readPng(readClipboard('image/png')).rgba)).toBe(0);
  const files = new Set(readdirSync(app.folders.pictures));
  const saved = await save();
  const made = readdirSync(app.folders.pictures).filter((f) => f.endsWith('.png') && !files.has(f));
  expect(made).toHaveLength(1);
  expect(saved).toBe(join(app.folders.pictures, made[0]));
  expect(offPattern(readPng(readFileSync(saved)).rgba)).toBe(0);
  await waitFor(async () => (await control.window(EDITOR)) === undefined, 'the editor closed after the save');
});

it('shows a capture whose file failed after the hand-over as not on disk, and still saves it', async () => {
  const notAFolder = join(app.folders.pictures, 'not-a-folder');
  writeFileSync(notAFolder, 'x');
  settings({ save_folder: notAFolder });
  const files = readdirSync(app.folders.pictures).length;
  const seen = await captureIntoEditor();
  expect(app.log()).toContain(`captured ${AREA.w}x${AREA.h} (clipboard=true, path=None)`);
  const delivered = lastDelivery();
  expect(delivered.handedFirst).toBe(true);
  expect(seen.routes).toEqual(['editor_ahead_pixels']);
  expect(seen.id).toBe(delivered.id);
  expect(seen.path).toBeNull();
  const warning = await waitFor(() => shown().then((now) => now.warning), 'the warning that the capture is not on disk');
  expect(warning).toBe('This capture isn’t on disk yet. Save to keep it.');
  expect(offPattern(new Uint8Array(Buffer.from(seen.rgba, 'base64')))).toBe(0);
  expect(readdirSync(app.folders.pictures)).toHaveLength(files);

  settings({});
  const saved = await save();
  expect(saved.startsWith(app.folders.pictures)).toBe(true);
  expect(offPattern(readPng(readFileSync(saved)).rgba)).toBe(0);
});

it('opens a picture of another size than the window made ahead was told, as it opens any', async () => {
  // The last test's editor closes a second after its save, still saving until then.
  await waitFor(async () => (await control.window(EDITOR)) === undefined, 'the last editor closed');
  // A window made ahead (hidden, as the core makes it) told to wait for a picture larger than the capture that comes.
  const after = Number([...app.log().matchAll(/commit: remembered capture (\d+)/g)].at(-1)?.[1] ?? 0);
  await control.open(EDITOR, `editor.html?after=${after}&width=1500&height=900`, { width: 1000, height: 700, visible: false });
  const readied = 'return ed.canvas.width === 1500 && ed.canvas.height === 900';
  await waitFor(() => inPage<boolean>(readied).catch(() => false), 'the document canvas readied');
  await captureArea(() => app.log(), control, AREA);
  await waitFor(() => inPage<boolean>(`return ed.hasPicture && ed.info.capture_id > ${after}`), 'the capture in the page');
  await waitFor(async () => (await control.window(EDITOR))?.visible, 'the editor window shown');
  expect(await inPage<number[]>('return [ed.canvas.width, ed.canvas.height]')).toEqual([AREA.w, AREA.h]);
  expect(await viewOffPattern()).toEqual({ w: AREA.w, h: AREA.h, off: 0 });
  expect(offPattern(readPng(readFileSync(await save())).rgba)).toBe(0);
});

it('keeps the picture whole under a mark drawn as soon as it shows: the mark is saved over it, and undone leaves it as it came', async () => {
  await waitFor(async () => (await control.window(EDITOR)) === undefined, 'the last editor closed');
  await captureIntoEditor();
  // A rectangle dragged at once, before anything else of the opening has run, straight to the
  // stage's handlers: a press the window takes as its activation is no part of this.
  await inPage(
    `ed.chooseTool('rect');
     const at = (type, x, y) => { const p = ed.clientPointOf({ x, y }); return new MouseEvent(type, { clientX: p.x, clientY: p.y, button: 0 }); };
     ed.onCanvasDown(at('mousedown', 40, 40));
     ed.onWindowMove(at('mousemove', 80, 70));
     ed.onWindowMove(at('mousemove', 120, 100));
     ed.onWindowUp();
     return null;`,
  );
  expect(await inPage<number>('return ed.doc.marks.length')).toBe(1);
  expect(await viewOffPattern()).not.toEqual({ w: AREA.w, h: AREA.h, off: 0 });

  // Undone, the view, the picture and a copy are the capture again, pixel for pixel.
  await inPage('ed.undo(); return null');
  expect(await viewOffPattern()).toEqual({ w: AREA.w, h: AREA.h, off: 0 });
  expect(offPattern(new Uint8Array(Buffer.from((await shown()).rgba, 'base64')))).toBe(0);
  const copies = () => app.log().split(`edited ${AREA.w}x${AREA.h} copied`).length;
  const before = copies();
  await inPage('await ed.copy(); return null');
  await waitFor(() => copies() > before, 'the picture copied');
  expect(offPattern(readPng(readClipboard('image/png')).rgba)).toBe(0);

  // Redone and saved: ink on the rectangle's side, the picture everywhere well away from it.
  await inPage('ed.redo(); return null');
  const file = readPng(readFileSync(await save()));
  const off = (x: number, y: number) => {
    const i = (y * AREA.w + x) * 4;
    const want = pattern(AREA.x - WINDOW.x + x, AREA.y - WINDOW.y + y);
    return [0, 1, 2].some((c) => file.rgba[i + c] !== want[c]);
  };
  expect(off(40, 70)).toBe(true);
  let strays = 0;
  for (let y = 0; y < AREA.h; y++)
    for (let x = 0; x < AREA.w; x++) {
      const nearSide = x >= 25 && x <= 135 && y >= 25 && y <= 115 && !(x > 55 && x < 105 && y > 55 && y < 85);
      if (!nearSide && off(x, y)) strays++;
    }
  expect(strays).toBe(0);
  await waitFor(async () => (await control.window(EDITOR)) === undefined, 'the editor closed after the save');
});
