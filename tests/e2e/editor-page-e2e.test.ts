// The real editor page in the real editor window after a capture: it loads the capture from the
// core, takes real pointer and key input, and its exports reach the clipboard and the disk.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import { App, drag, foldersOf, newHome, readClipboard, run, waitFor, xdotool } from './support/app';
import { Control } from './support/control';
import { captureArea, canvasPointOnScreen, ED, EDITOR } from './support/editor';
import { readPng, type Picture } from './support/png';

const INK = [0xef, 0x44, 0x44, 255];
// The capture: this desktop area, 1000 × 600, over a two-colour pattern on the root window.
const AREA = { x: 300, y: 200, w: 1000, h: 600 };
const PATTERN = [
  [0x3a, 0x9a, 0xd9, 255],
  [0xe0, 0xc0, 0x40, 255],
];
// The marks of the export test, in picture pixels.
const REDACT = { x1: 100, y1: 350, x2: 300, y2: 500 };
const ARROW = { x1: 500, y1: 450, x2: 900, y2: 550 };

let app: App;
let control: Control;

interface MarkSeen {
  id: number;
  kind: string;
  n?: number;
  from: { x: number; y: number };
  to: { x: number; y: number };
}

// The page's controller, reached through the props of the view that Preact mounted on #app.

const screenOf = (px: number, py: number) => canvasPointOnScreen(control, px, py);

function inPage<T>(body: string): Promise<T> {
  return control.eval<T>(EDITOR, `${ED}\n${body}`);
}

const marks = () => inPage<MarkSeen[]>('return ed.doc.marks.map(({ id, kind, n, from, to }) => ({ id, kind, n, from, to }))');

async function waitMarks(what: string, check: (m: MarkSeen[]) => boolean): Promise<MarkSeen[]> {
  let last: MarkSeen[] = [];
  try {
    return await waitFor(
      async () => {
        last = await marks();
        return check(last) ? last : null;
      },
      what,
      5000,
    );
  } catch (e) {
    throw new Error(`${(e as Error).message}; the marks: ${JSON.stringify(last)}`);
  }
}

/**
 * Puts the pointer there and waits until the window has held the focus long enough that a press
 * is not taken for the one that activates it (without a window manager, focus follows the pointer).
 */
async function pointAt(x: number, y: number): Promise<void> {
  xdotool('mousemove', String(x), String(y));
  await waitFor(() => inPage<boolean>('return ed.focused && performance.now() - ed.focusedAt > 250'), 'the editor focused');
}

async function dragPicture(x1: number, y1: number, x2: number, y2: number): Promise<void> {
  const [a, b] = await screenOf(x1, y1);
  const [c, d] = await screenOf(x2, y2);
  await pointAt(a - 10, b - 10);
  drag(a, b, c, d);
}

/** The display canvas's pixel over a picture point, with its backing and CSS sizes. */
const shownAt = (px: number, py: number) =>
  inPage<{ rgba: number[]; device: number[]; css: number[]; dpr: number }>(
    `const p = ed.clientPointOf({ x: ${px}, y: ${py} }); const r = ed.view.getBoundingClientRect(); const k = ed.view.width / r.width;
     const d = ed.view.getContext('2d').getImageData(Math.floor((p.x - r.left) * k), Math.floor((p.y - r.top) * k), 1, 1).data;
     return { rgba: Array.from(d), device: [ed.view.width, ed.view.height], css: [r.width, r.height], dpr: devicePixelRatio }`,
  );

async function clickPicture(x: number, y: number): Promise<void> {
  const [a, b] = await screenOf(x, y);
  await pointAt(a, b);
  xdotool('click', '1');
}

async function chooseTool(key: string, tool: string): Promise<void> {
  xdotool('key', key);
  await waitFor(() => inPage<boolean>(`return ed.tool === ${JSON.stringify(tool)}`), `the ${tool} tool`);
}

const pixel = (p: Picture, x: number, y: number) => Array.from(p.rgba.subarray((y * p.width + x) * 4, (y * p.width + x) * 4 + 4));
const close = (a: number[], b: number[], d = 40) => a.every((v, i) => Math.abs(v - b[i]) <= d);

/** Where the picture has a mark's ink, and that it is solid black inside the redact box. */
function checkExport(p: Picture): void {
  expect([p.width, p.height]).toEqual([AREA.w, AREA.h]);
  const notBlack: string[] = [];
  for (let y = REDACT.y1 + 2; y < REDACT.y2 - 2; y++)
    for (let x = REDACT.x1 + 2; x < REDACT.x2 - 2; x++) {
      const c = pixel(p, x, y);
      if (c[0] + c[1] + c[2] !== 0 || c[3] !== 255) notBlack.push(`${x},${y}=${c}`);
    }
  expect(notBlack.slice(0, 5)).toEqual([]);
  // The arrow's shaft, away from its head, is drawn in the ink over the pattern.
  for (const t of [0.2, 0.4, 0.6]) {
    const x = Math.round(ARROW.x1 + (ARROW.x2 - ARROW.x1) * t);
    const y = Math.round(ARROW.y1 + (ARROW.y2 - ARROW.y1) * t);
    expect(close(pixel(p, x, y), INK), `the arrow at ${x},${y}: ${pixel(p, x, y)}`).toBe(true);
  }
  // Elsewhere the picture is the captured pattern.
  expect(PATTERN.some((c) => close(pixel(p, 20, 20), c, 2))).toBe(true);
}

beforeAll(async () => {
  run('xsetroot', ['-mod', '16', '16', '-fg', '#3a9ad9', '-bg', '#e0c040']);
  const home = newHome();
  mkdirSync(foldersOf(home).config, { recursive: true });
  writeFileSync(join(foldersOf(home).config, 'settings.json'), JSON.stringify({ general: { after_capture: 'edit' } }));
  const sock = join(home, 'control.sock');
  app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: sock } });
  control = await Control.connect(sock);
  await waitFor(() => (app.log().match(/: standing by/g) ?? []).length >= 1, 'the overlays made in advance');

  await captureArea(() => app.log(), control, AREA);
  await waitFor(async () => (await control.window(EDITOR))?.visible, 'the editor window shown');
  await waitFor(() => inPage<boolean>('return ed.hasPicture'), 'the capture in the editor page');
});

afterAll(async () => {
  control?.end();
  await app?.kill();
  run('xsetroot', ['-solid', 'black']);
});

afterEach((ctx) => {
  if (ctx.task.result?.state === 'fail') console.log(app.log());
});

it('loads the capture from the core and paints it', async () => {
  const seen = await inPage<{ info: Record<string, unknown>; corner: number[]; title: string; tool: string }>(
    `const c = ed.canvas.getContext('2d');
     return { info: ed.info, corner: Array.from(c.getImageData(20, 20, 1, 1).data), title: document.title, tool: ed.tool }`,
  );
  expect(seen.info).toMatchObject({ width: AREA.w, height: AREA.h, origin: 'capture', cover_style: 'redact' });
  expect(seen.info.capture_id).toBe(seen.info.latest_capture_id);
  expect(PATTERN.some((c) => close(seen.corner, c, 2)), `the painted corner ${seen.corner}`).toBe(true);
  expect(seen.tool).toBe('arrow');
  expect(app.log()).not.toMatch(/\[editor\].*(error|failed)/i);
});

it('draws a rectangle by dragging, leaves nothing for a click, and undoes and redoes with the keys', async () => {
  await chooseTool('r', 'rect');
  const [a, b] = await screenOf(100, 100);
  const [c, d] = await screenOf(300, 250);
  await pointAt(a - 10, b - 10);
  xdotool('mousemove', String(a), String(b));
  xdotool('mousedown', '1');
  xdotool('mousemove', String((a + c) / 2), String((b + d) / 2));
  xdotool('mousemove', String(c), String(d));
  // While the button is held the stage shows the rectangle, on a canvas at screen resolution.
  const held = await waitFor(async () => {
    const s = await shownAt(200, 100);
    return close(s.rgba, INK) ? s : null;
  }, 'the rectangle on the stage while it is dragged');
  xdotool('mouseup', '1');
  expect(held.device).toEqual([Math.round(held.css[0] * held.dpr), Math.round(held.css[1] * held.dpr)]);
  expect(held.css[0]).toBeLessThan(AREA.w);
  const [rect] = await waitMarks('the rectangle', (m) => m.length === 1);
  expect(rect.kind).toBe('rect');
  for (const [got, want] of [
    [rect.from.x, 100],
    [rect.from.y, 100],
    [rect.to.x, 300],
    [rect.to.y, 250],
  ])
    expect(Math.abs(got - want)).toBeLessThanOrEqual(3);
  const edge = await inPage<number[]>(
    `const g = ed.geometry(); return Array.from(ed.canvas.getContext('2d').getImageData(200 + g.padX, 100 + g.padY, 1, 1).data)`,
  );
  expect(close(edge, INK), `the rectangle's top edge ${edge}`).toBe(true);

  // A click, then an undo: were the click a mark, the undo would take it and leave the rectangle.
  await clickPicture(600, 400);
  xdotool('key', 'ctrl+z');
  await waitMarks('the rectangle undone', (m) => m.length === 0);
  xdotool('key', 'ctrl+shift+z');
  const redone = await waitMarks('the rectangle redone', (m) => m.length === 1);
  expect(redone[0]).toMatchObject({ kind: 'rect', from: rect.from, to: rect.to });
  xdotool('key', 'ctrl+z');
  await waitMarks('the rectangle undone again', (m) => m.length === 0);
});

it('zoomed in and scrolled, paints only the part in view and takes a drag at the picture points under the pointer', async () => {
  await chooseTool('r', 'rect');
  for (let z = await inPage<number>('return ed.zoomValue()'); z < 2; ) {
    const before = z;
    xdotool('key', 'ctrl+equal');
    z = await waitFor(async () => {
      const now = await inPage<number>('return ed.zoomValue()');
      return now > before ? now : null;
    }, 'a zoom step');
  }
  await inPage('ed.stage.scrollLeft = 400; ed.stage.scrollTop = 250; return true');
  await waitFor(() => inPage<boolean>('return parseFloat(ed.view.style.left) > 0 && parseFloat(ed.view.style.top) > 0'), 'the view following the scroll');
  const at = await inPage<{ centre: { x: number; y: number }; view: number[]; device: number[]; holder: number[]; area: number[]; dpr: number }>(
    `const a = ed.stage.getBoundingClientRect(); const v = ed.view.getBoundingClientRect(); const h = ed.holder.getBoundingClientRect();
     const c = ed.pointOf({ clientX: a.left + a.width / 2, clientY: a.top + a.height / 2 });
     return { centre: { x: Math.round(c.x), y: Math.round(c.y) }, view: [v.width, v.height], device: [ed.view.width, ed.view.height],
              holder: [h.width, h.height], area: [ed.stage.clientWidth, ed.stage.clientHeight], dpr: devicePixelRatio }`,
  );
  expect(at.view[0]).toBeLessThanOrEqual(at.area[0] + 1);
  expect(at.view[1]).toBeLessThanOrEqual(at.area[1] + 1);
  expect(at.view[0]).toBeLessThan(at.holder[0]);
  expect(at.device).toEqual([Math.round(at.view[0] * at.dpr), Math.round(at.view[1] * at.dpr)]);

  const from = { x: at.centre.x - 60, y: at.centre.y - 40 };
  const to = { x: at.centre.x + 60, y: at.centre.y + 40 };
  await dragPicture(from.x, from.y, to.x, to.y);
  const [rect] = await waitMarks('the rectangle', (m) => m.length === 1);
  for (const [got, want] of [
    [rect.from.x, from.x],
    [rect.from.y, from.y],
    [rect.to.x, to.x],
    [rect.to.y, to.y],
  ])
    expect(Math.abs(got - want)).toBeLessThanOrEqual(1);
  const edge = await shownAt(at.centre.x, from.y);
  expect(close(edge.rgba, INK), `the rectangle's top edge on the stage ${edge.rgba}`).toBe(true);

  xdotool('key', 'ctrl+z');
  await waitMarks('the rectangle undone', (m) => m.length === 0);
  await inPage('ed.setZoom(null); return true');
});

it('numbers steps 1, 2, 3 and, after step 2 is deleted, the next one 4', async () => {
  await chooseTool('s', 'step');
  for (const x of [600, 700, 800]) await clickPicture(x, 100);
  const steps = await waitMarks('three steps', (m) => m.length === 3);
  expect(steps.map((m) => [m.kind, m.n])).toEqual([
    ['step', 1],
    ['step', 2],
    ['step', 3],
  ]);

  await chooseTool('v', 'select');
  await clickPicture(700, 100);
  await waitFor(() => inPage<boolean>(`return ed.selectedId === ${steps[1].id}`), 'step 2 selected');
  xdotool('key', 'Delete');
  await waitMarks('step 2 deleted', (m) => m.map((s) => s.n).join() === '1,3');

  await chooseTool('s', 'step');
  await clickPicture(700, 250);
  const after = await waitMarks('a fourth step', (m) => m.length === 3);
  expect(after.map((m) => m.n)).toEqual([1, 3, 4]);
});

it('copies with Ctrl+C a picture whose redact box is solid black and whose arrow is there', async () => {
  await chooseTool('e', 'redact');
  await dragPicture(REDACT.x1, REDACT.y1, REDACT.x2, REDACT.y2);
  await chooseTool('a', 'arrow');
  await dragPicture(ARROW.x1, ARROW.y1, ARROW.x2, ARROW.y2);
  await waitMarks('the redact box and the arrow', (m) => m.some((k) => k.kind === 'redact') && m.some((k) => k.kind === 'arrow'));

  // The clipboard holds the capture itself until then, without the marks.
  xdotool('key', 'ctrl+c');
  await waitFor(() => inPage<boolean>(`return ed.notice === 'Image copied to clipboard' && ed.copied`), 'the page to say copied');
  checkExport(readPng(readClipboard('image/png')));
});

const savedPictures = () => {
  try {
    return readdirSync(app.folders.pictures).filter((f) => f.endsWith('.png') && !f.startsWith('.'));
  } catch {
    return [];
  }
};

const editorGone = async () => (await control.window(EDITOR)) === undefined;

it('saves with Ctrl+S as a new file, says so, and closes the window a second later', async () => {
  // The arrow selected: its handles are on the page's canvas until the save begins.
  await chooseTool('v', 'select');
  await clickPicture(Math.round((ARROW.x1 + ARROW.x2) / 2), Math.round((ARROW.y1 + ARROW.y2) / 2));
  await waitFor(() => inPage<boolean>(`return ed.selected()?.kind === 'arrow'`), 'the arrow selected');
  const composed = await inPage<string>(
    `const c = ed.composition(); const g = ed.renderer.geometry(c);
     const canvas = document.createElement('canvas'); canvas.width = g.width; canvas.height = g.height;
     const ctx = canvas.getContext('2d', { willReadFrequently: true }); ed.renderer.compose(ctx, c);
     const d = ctx.getImageData(0, 0, g.width, g.height).data; let s = '';
     for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode(...d.subarray(i, i + 0x8000));
     return btoa(s);`,
  );
  const before = new Set(savedPictures());
  await pointAt(...(await screenOf(500, 100)));
  xdotool('key', 'ctrl+s');
  const notice = await waitFor(() => inPage<string | null>(`return ed.notice?.startsWith('Saved as') ? ed.notice : null`), 'the saved notice');
  const noticeAt = Date.now();
  const added = savedPictures().filter((f) => !before.has(f));
  expect(added).toHaveLength(1);
  expect(notice).toBe(`Saved as ${added[0]}`);
  const saved = readPng(readFileSync(join(app.folders.pictures, added[0])));
  checkExport(saved);
  // Exactly the composition: no handles, nothing else of the page's.
  expect(Buffer.from(saved.rgba).equals(Buffer.from(composed, 'base64'))).toBe(true);
  await waitFor(editorGone, 'the editor window closed', 5000);
  // The window stays for the notice's second.
  expect(Date.now() - noticeAt).toBeGreaterThanOrEqual(700);
});

/** An area capture that opens a new editor window. */
async function captureIntoNewEditor(area: { x: number; y: number; w: number; h: number }): Promise<void> {
  await captureArea(() => app.log(), control, area);
  await waitFor(async () => (await control.window(EDITOR))?.visible, 'the editor window shown');
  await waitFor(() => inPage<boolean>(`return ed.hasPicture && ed.info.width === ${area.w}`), 'the capture in the editor page');
}

it('shows the next capture in place of a clean picture and says so', async () => {
  await captureIntoNewEditor({ x: 350, y: 250, w: 700, h: 450 });
  const before = await inPage<number>('return ed.info.capture_id');
  await captureArea(() => app.log(), control, { x: 500, y: 300, w: 600, h: 400 });
  await waitFor(
    () => inPage<boolean>(`return ed.info.capture_id !== ${before} && ed.notice === 'Opened the new capture'`),
    'the page to load the next capture',
  );
  const seen = await inPage<{ size: number[]; marks: number; canvas: number[]; undo: boolean }>(
    'return { size: [ed.info.width, ed.info.height], marks: ed.doc.marks.length, canvas: [ed.canvas.width, ed.canvas.height], undo: ed.doc.canUndo }',
  );
  expect(seen).toEqual({ size: [600, 400], marks: 0, canvas: [600, 400], undo: false });
});

it('closes after a save only once the mouse button held on the page is up', async () => {
  const [x, y] = await screenOf(300, 200);
  await pointAt(x, y);
  xdotool('key', 'ctrl+s');
  await waitFor(() => inPage<boolean>(`return ed.notice?.startsWith('Saved as') ?? false`), 'the saved notice');
  xdotool('mousedown', '1');
  const pressedAt = await inPage<number>('return performance.now()');
  // Well past the second after which the window would close, it waits for the button.
  await waitFor(() => inPage<boolean>(`return performance.now() - ${pressedAt} > 1800`), 'the button held two seconds');
  expect((await control.window(EDITOR))?.visible).toBe(true);
  expect(await inPage<boolean>('return ed.release.isDown()')).toBe(true);
  xdotool('mouseup', '1');
  await waitFor(editorGone, 'the editor window closed after the release', 5000);
});

/** Screen coordinates of the middle of the first element the selector finds in the page. */
async function screenOfElement(selector: string): Promise<[number, number]> {
  const win = (await control.window(EDITOR))!;
  const r = await inPage<{ x: number; y: number }>(
    `const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
     return { x: r.left + r.width / 2, y: r.top + r.height / 2 }`,
  );
  return [Math.round(win.x + r.x), Math.round(win.y + r.y)];
}

const questionTitle = () => inPage<string | null>(`return document.querySelector('.ed-question h2')?.textContent ?? null`);

async function drawMark(): Promise<void> {
  await chooseTool('r', 'rect');
  await dragPicture(100, 100, 250, 200);
  await waitMarks('a rectangle', (m) => m.length === 1);
  await waitFor(() => inPage<boolean>('return ed.doc.reported'), 'the unsaved marks reported');
}

const focusedButton = () => inPage<string>('return document.activeElement.textContent');

async function clickElement(selector: string): Promise<void> {
  await pointAt(...(await screenOfElement(selector)));
  xdotool('click', '1');
}

it('asks before a new capture replaces unsaved marks, and Don’t save opens it', async () => {
  await captureIntoNewEditor({ x: 300, y: 200, w: 800, h: 500 });
  await drawMark();
  const before = await inPage<number>('return ed.info.capture_id');
  await captureArea(() => app.log(), control, { x: 400, y: 250, w: 500, h: 300 });
  await waitFor(async () => (await questionTitle()) === 'Open the new capture?', 'the takeover question');
  await waitFor(() => inPage<boolean>(`return document.activeElement.textContent === 'Save and open'`), 'the last button focused');
  const shown = await inPage<{ id: number; marks: number; buttons: string[]; focused: string }>(
    `return { id: ed.info.capture_id, marks: ed.doc.marks.length, focused: document.activeElement.textContent,
              buttons: [...document.querySelectorAll('.ed-question button')].map((b) => b.textContent) }`,
  );
  expect(shown).toEqual({ id: before, marks: 1, buttons: ['Keep editing', 'Don’t save', 'Save and open'], focused: 'Save and open' });

  // Shift+Tab and Tab move through the buttons, round the end.
  await pointAt(...(await screenOfElement('.ed-question h2')));
  for (const [key, focused] of [
    ['shift+Tab', 'Don’t save'],
    ['shift+Tab', 'Keep editing'],
    ['shift+Tab', 'Save and open'],
    ['Tab', 'Keep editing'],
  ]) {
    xdotool('key', key);
    await waitFor(async () => (await focusedButton()) === focused, `${key} to ${focused}`);
  }

  await clickElement('.ed-question button[data-answer="discard"]');
  await waitFor(
    () => inPage<boolean>(`return ed.info.capture_id !== ${before} && ed.notice === 'Opened the new capture' && !ed.question`),
    'the new capture opened',
  );
  expect(await inPage<number[]>('return [ed.info.width, ed.info.height, ed.doc.marks.length]')).toEqual([500, 300, 0]);
});

/** The X window of the editor, found by its title. */
async function editorWindowId(): Promise<string> {
  const title = (await control.window(EDITOR))!.title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return xdotool('search', '--name', `^${title}$`).trim().split('\n')[0];
}

it('moves through a rail menu with the keys, gives the focus back on Escape; a resize checks for full screen', async () => {
  await chooseTool('r', 'rect');
  await pointAt(...(await screenOfElement('[data-group="shapes"]')));
  // Space on the focused group button opens its menu as a keyboard press: the checked item takes the focus.
  await inPage('document.querySelector(\'[data-group="shapes"]\').focus()');
  xdotool('key', 'space');
  const focused = () => inPage<string | null>(`return document.activeElement?.closest('.ed-menu') ? document.activeElement.textContent.trim() : null`);
  await waitFor(async () => (await focused())?.startsWith('Rectangle'), 'the checked item focused');
  xdotool('key', 'Down');
  await waitFor(async () => (await focused())?.startsWith('Ellipse'), 'the next item focused');
  xdotool('key', 'Up', 'Up');
  await waitFor(async () => (await focused())?.startsWith('Line'), 'the last item, cyclically');
  xdotool('key', 'Return');
  await waitFor(() => inPage<boolean>(`return ed.tool === 'line' && ed.railMenu === null`), 'the line tool chosen and the menu closed');

  await inPage('document.querySelector(\'[data-group="shapes"]\').focus()');
  xdotool('key', 'space');
  await waitFor(async () => (await focused())?.startsWith('Line'), 'the menu open again');
  xdotool('key', 'Escape');
  await waitFor(
    () => inPage<boolean>(`return ed.railMenu === null && document.activeElement === document.querySelector('[data-group="shapes"]')`),
    'the menu closed and the focus back on its button',
  );
  expect(await inPage<boolean>('return !!document.querySelector(".ed-rail-menu")')).toBe(false);

  // At the rail's top the Shapes menu opens downwards, below its button.
  await inPage(`ed.clickGroup('shapes')`);
  const place = await waitFor(
    () =>
      inPage<{ up: boolean; top: number; buttonTop: number } | null>(
        `const m = document.querySelector('.ed-rail-menu'); if (!m) return null;
         return { up: m.classList.contains('ed-up'), top: m.getBoundingClientRect().top,
                  buttonTop: document.querySelector('[data-group="shapes"]').getBoundingClientRect().top }`,
      ),
    'the shapes menu',
  );
  expect(place.up).toBe(false);
  expect(Math.abs(place.top - place.buttonTop)).toBeLessThanOrEqual(1);
  await inPage(`ed.closeMenus(); ed.chooseTool('arrow')`);

  // A resize is followed by the full-screen check: the class goes, as this window is not in full screen.
  const id = await editorWindowId();
  const before = (await control.window(EDITOR))!;
  const height = await inPage<number>('return innerHeight');
  await inPage(`document.body.classList.add('full-screen')`);
  xdotool('windowsize', id, String(before.width + 40), String(before.height + 40));
  await waitFor(
    () => inPage<boolean>(`return innerHeight > ${height} && !document.body.classList.contains('full-screen')`),
    'the resize and the full-screen check',
  );
  xdotool('windowsize', id, String(before.width), String(before.height));
  await waitFor(() => inPage<boolean>(`return innerHeight === ${height}`), 'the window its size again');
});

it('keeps the marks and asks again when Save and open cannot write, then saves and opens', async () => {
  await drawMark();
  const before = await inPage<number>('return ed.info.capture_id');
  await captureArea(() => app.log(), control, { x: 450, y: 280, w: 640, h: 360 });
  await waitFor(async () => (await questionTitle()) === 'Open the new capture?', 'the takeover question');
  await waitFor(async () => (await focusedButton()) === 'Save and open', 'Save and open focused');

  // The captures folder replaced by a file: nothing can be written.
  const folder = app.folders.pictures;
  const aside = `${folder}.aside`;
  mkdirSync(folder, { recursive: true });
  renameSync(folder, aside);
  writeFileSync(folder, 'not a folder');
  try {
    await pointAt(...(await screenOfElement('.ed-question h2')));
    xdotool('key', 'Return');
    const failed = await waitFor(
      () => inPage<string | null>(`return ed.notice?.startsWith('Save failed. Annotations kept. ') ? ed.notice : null`),
      'the save failure',
    );
    expect(failed.length).toBeGreaterThan('Save failed. Annotations kept. '.length);
    await waitFor(async () => (await questionTitle()) === 'Open the new capture?', 'the question asked again');
    expect(await inPage<number[]>('return [ed.info.capture_id, ed.doc.marks.length]')).toEqual([before, 1]);
    expect(await inPage<boolean>('return ed.doc.reported')).toBe(true);
  } finally {
    rmSync(folder, { force: true });
    renameSync(aside, folder);
  }

  const saved = new Set(savedPictures());
  await clickElement('.ed-question button[data-answer="save"]');
  await waitFor(
    () => inPage<boolean>(`return ed.info.capture_id !== ${before} && !ed.question && (ed.notice ?? '').startsWith('Saved the marked-up capture to ')`),
    'the new capture opened after the save',
  );
  expect(savedPictures().filter((f) => !saved.has(f))).toHaveLength(1);
  expect(await inPage<number[]>('return [ed.info.width, ed.info.height, ed.doc.marks.length]')).toEqual([640, 360, 0]);
});

it('pastes a picture once for Ctrl+V, which also makes a paste event', async () => {
  const file = join(app.home, 'paste.png');
  const made = spawnSync('convert', ['-size', '640x420', 'xc:#00aa44', '-depth', '8', 'png:' + file]);
  expect(made.status).toBe(0);
  spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', file], { stdio: 'ignore' });
  await waitFor(() => readClipboard('image/png').length > 0, 'the picture on the clipboard');
  await drawMark();
  const asked = () => app.log().split('\n').filter((l) => l.includes('asked about the new picture (paste)')).length;
  const before = asked();

  await pointAt(...(await screenOf(400, 300)));
  xdotool('key', 'ctrl+v');
  await waitFor(async () => (await questionTitle()) === 'Open the pasted picture?', 'the paste question');
  await clickElement('.ed-question button[data-answer="discard"]');
  await waitFor(() => inPage<boolean>(`return ed.notice === 'Opened the pasted picture'`), 'the pasted picture opened');
  const info = await inPage<{ w: number; h: number; origin: string; id: number; latest: number }>(
    'return { w: ed.info.width, h: ed.info.height, origin: ed.info.origin, id: ed.info.capture_id, latest: ed.info.latest_capture_id }',
  );
  expect(info).toMatchObject({ w: 640, h: 420, origin: 'pasted' });
  // One paste: one question, and no later picture than the one shown.
  expect(info.latest).toBe(info.id);
  expect(asked() - before).toBe(1);
});

it('shares the edited picture through the share menu, which Escape closes', async () => {
  const opened = () => app.log().split('\n').filter((l) => /share \d+ \(editor\): menu open/.test(l)).length;
  const before = opened();
  await clickElement('.ed-share');
  await waitFor(() => opened() > before, 'the share menu');
  await waitFor(() => inPage<boolean>(`return ed.shareState === 'open'`), 'the Share button open');
  xdotool('key', 'Escape');
  await app.waitForLog(/share \d+: closed with nothing chosen/);
  await waitFor(() => inPage<boolean>(`return ed.shareState === 'idle'`), 'the Share button idle again');
  expect(await inPage<string>(`return ed.noticeTone`)).not.toBe('share');
});

/** The X window of GTK's "Open" dialog once it is mapped, or null. */
function openDialog(): string | null {
  const r = spawnSync('xdotool', ['search', '--name', '^Open$'], { encoding: 'utf8' });
  for (const id of r.stdout.trim().split('\n').filter(Boolean)) {
    const state = spawnSync('xwininfo', ['-id', id], { encoding: 'utf8' }).stdout;
    if (/Map State: IsViewable/.test(state)) return id;
  }
  return null;
}

it('opens a picture chosen in the Open dialog of Ctrl+O', async () => {
  const file = join(app.home, 'chosen.png');
  expect(spawnSync('convert', ['-size', '320x200', 'xc:#8844cc', '-depth', '8', 'png:' + file]).status).toBe(0);
  await pointAt(...(await screenOf(300, 300)));
  xdotool('key', 'ctrl+o');
  const dialog = await waitFor(() => openDialog(), 'the Open dialog');
  // Without a window manager nothing gives the dialog the keyboard: it is given here, with the
  // pointer over the dialog so that it stays there; the location entry (Ctrl+L) takes the path.
  const geometry = Object.fromEntries(
    xdotool('getwindowgeometry', '--shell', dialog)
      .trim()
      .split('\n')
      .map((l) => l.split('=')),
  );
  xdotool('mousemove', String(Number(geometry.X) + 40), String(Number(geometry.Y) + 40));
  xdotool('windowfocus', dialog);
  xdotool('key', '--delay', '100', 'ctrl+l');
  xdotool('type', '--delay', '20', file);
  xdotool('key', 'Return');
  await waitFor(() => inPage<boolean>('return ed.info.origin?.opened === "chosen.png"'), 'the chosen picture opened', 8000);
  expect(openDialog()).toBeNull();
  const seen = await inPage<{ w: number; h: number; title: string; corner: number[] }>(
    `const g = ed.geometry(); const c = ed.canvas.getContext('2d');
     return { w: ed.info.width, h: ed.info.height, title: ed.title, corner: Array.from(c.getImageData(g.padX + 10, g.padY + 10, 1, 1).data) }`,
  );
  expect(seen).toMatchObject({ w: 320, h: 200 });
  expect(seen.title).toBe('chosen.png');
  expect(close(seen.corner, [0x88, 0x44, 0xcc, 255], 4), `the painted corner ${seen.corner}`).toBe(true);
  // An opened picture is no capture to announce: the card, kept hidden between captures, stays so.
  for (const until = Date.now() + 1500; Date.now() < until; await new Promise((r) => setTimeout(r, 100)))
    expect((await control.window('preview'))?.visible ?? false, 'the card shown for an opened picture').toBe(false);
});

it('asks before the window closes with unsaved marks: Escape keeps it, Don’t save closes it', async () => {
  await drawMark();
  await control.close(EDITOR);
  await waitFor(async () => (await questionTitle()) === 'Save your annotations?', 'the close question');
  expect(await inPage<string[]>(`return [...document.querySelectorAll('.ed-question button')].map((b) => b.textContent)`)).toEqual([
    'Cancel',
    "Don't save",
    'Save',
  ]);

  await pointAt(...(await screenOfElement('.ed-question h2')));
  xdotool('key', 'Escape');
  await waitFor(async () => (await questionTitle()) === null, 'the question gone');
  expect((await control.window(EDITOR))?.visible).toBe(true);
  expect((await marks()).length).toBe(1);

  await control.close(EDITOR);
  await waitFor(async () => (await questionTitle()) === 'Save your annotations?', 'the close question again');
  const [x, y] = await screenOfElement('.ed-question button[data-answer="discard"]');
  await pointAt(x, y);
  xdotool('click', '1');
  await waitFor(async () => (await control.window(EDITOR)) === undefined, 'the editor window closed');
});
