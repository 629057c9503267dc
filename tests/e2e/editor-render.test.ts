// The editor's renderer in the real web view: the page module is bundled as it stands and run on
// fixed pictures; the pixels it paints and the PNG it exports are read back here.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, ROOT, newHome, waitFor } from './support/app';
import { Control } from './support/control';
import { readPng } from './support/png';

const LABEL = 'test-editor-render';
let app: App;
let control: Control;

function bundleRenderer(): string {
  const dir = mkdtempSync(join(tmpdir(), 'kinbolt-render-'));
  writeFileSync(
    join(dir, 'entry.ts'),
    `import * as render from ${JSON.stringify(join(ROOT, 'web/src/editor/render.ts'))};\n` +
      `(window as any).editorRender = render;\n`,
  );
  const built = spawnSync(
    join(ROOT, 'web/node_modules/.bin/esbuild'),
    [join(dir, 'entry.ts'), '--bundle', '--format=esm', '--target=safari15', `--outfile=${join(dir, 'render.js')}`],
    { encoding: 'utf8' },
  );
  if (built.status !== 0) throw new Error(`bundling the renderer failed: ${built.stderr}`);
  writeFileSync(
    join(dir, 'render.html'),
    '<!doctype html><html><head><meta charset="UTF-8"><script type="module" src="/__test__/render.js"></script></head><body></body></html>',
  );
  return dir;
}

// Page-side helpers: a picture from a painter function, a composition on a fresh canvas, pixels out.
const PRELUDE = `
  const R = window.editorRender;
  const picture = (w, h, paint) => {
    const c = document.createElement('canvas'); c.width = w; c.height = h;
    paint(c.getContext('2d')); return c;
  };
  const compose = (c) => {
    const r = new R.Renderer();
    const g = r.geometry(c);
    const canvas = document.createElement('canvas'); canvas.width = g.width; canvas.height = g.height;
    const ctx = canvas.getContext('2d');
    r.compose(ctx, c);
    return ctx;
  };
  const none = { id: 'none', ratio: 0, padding: 0.07, rounded: true, shadow: true };
  const mark = (id, kind, from, to, extra = {}) => ({ id, kind, color: '#ef4444', width: 4, from, to, ...extra });
`;
const run = <T>(body: string) => control.eval<T>(LABEL, PRELUDE + body);

beforeAll(async () => {
  const home = newHome();
  app = await App.start({
    home,
    env: { KINBOLT_TEST_PAGES: bundleRenderer(), KINBOLT_TEST_CONTROL: join(home, 'control.sock') },
  });
  control = await Control.connect(join(home, 'control.sock'));
  await control.open(LABEL, '__test__/render.html', { width: 400, height: 300 });
  await waitFor(() => control.eval<boolean>(LABEL, 'return !!window.editorRender'), 'the renderer bundle');
});

afterAll(async () => {
  control?.end();
  await app?.stop();
});

describe('rendering in the web view', () => {
  it('a blur over part of a redact shows nothing of what the redact hides', async () => {
    // White picture with a green secret under the redact box; the blur straddles the redact's right edge.
    const found = await run<{ green: number; blackInside: boolean; greyAtEdge: boolean; plainGreen: number }>(`
      const base = picture(200, 100, (c) => { c.fillStyle = '#fff'; c.fillRect(0, 0, 200, 100); c.fillStyle = '#00ff00'; c.fillRect(40, 20, 60, 60); });
      const marks = [mark(1, 'redact', {x: 40, y: 20}, {x: 100, y: 80}), mark(2, 'blur', {x: 80, y: 0}, {x: 180, y: 100}, {strength: 10})];
      const d = compose({ base, marks, gesture: [], backdrop: none, scale: 1, magnifiers: true }).getImageData(0, 0, 200, 100).data;
      const greenish = (i) => d[i + 1] > d[i] + 24 && d[i + 1] > d[i + 2] + 24;
      let green = 0;
      for (let y = 0; y < 100; y++) for (let x = 80; x < 180; x++) if (greenish((y * 200 + x) * 4)) green++;
      const px = (x, y) => Array.from(d.slice((y * 200 + x) * 4, (y * 200 + x) * 4 + 3));
      // Without the redacted copy the same blur would smear the green out: the control case.
      const bare = compose({ base, marks: [marks[1]], gesture: [], backdrop: none, scale: 1, magnifiers: true }).getImageData(0, 0, 200, 100).data;
      let plainGreen = 0;
      for (let y = 0; y < 100; y++) for (let x = 80; x < 180; x++) { const i = (y * 200 + x) * 4; if (bare[i + 1] > bare[i] + 24) plainGreen++; }
      return { green, blackInside: px(60, 50).every((v) => v === 0), greyAtEdge: px(104, 50)[0] < 250, plainGreen };
    `);
    expect(found.plainGreen).toBeGreaterThan(100);
    expect(found).toMatchObject({ green: 0, blackInside: true, greyAtEdge: true });
  });

  it('exports the teal backdrop around a 1000 × 600 picture at 1084 × 684 as PNG', async () => {
    const b64 = await run<string>(`
      const base = picture(1000, 600, (c) => { c.fillStyle = '#336699'; c.fillRect(0, 0, 1000, 600); });
      const backdrop = { id: 'teal', ratio: 0, padding: 0.07, rounded: true, shadow: true };
      const rect = mark(1, 'rect', {x: 100, y: 100}, {x: 300, y: 200});
      const bytes = new Uint8Array(await R.exportPng(new R.Renderer(), { base, marks: [], gesture: [rect], backdrop, scale: 1, magnifiers: true }));
      let s = ''; for (const b of bytes) s += String.fromCharCode(b); return btoa(s);
    `);
    const png = readPng(Buffer.from(b64, 'base64'));
    expect([png.width, png.height]).toEqual([1084, 684]);
    const at = (x: number, y: number) => Array.from(png.rgba.slice((y * png.width + x) * 4, (y * png.width + x) * 4 + 4));
    expect(at(0, 0)).toEqual([0x0e, 0x74, 0x90, 255]); // the gradient starts at teal's first stop
    expect(at(542, 342)).toEqual([0x33, 0x66, 0x99, 255]); // the picture in the middle
    expect(at(42, 42)[2]).not.toBe(0x99); // a rounded corner: the picture's corner pixel is not drawn
    expect(at(142, 192).slice(0, 3)).toEqual([0xef, 0x44, 0x44]); // the rectangle being drawn is included
  });

  it('a frame of a gesture over the cached layer equals composing the mark in its place, on the whole canvas and on a shown part', async () => {
    // Each case: the marks, then two frames of the gesture (the second after the marks changed in
    // place, so a stale layer would show). A shown part is painted at full resolution away from
    // the corner (against that part of the full composition) and at half resolution (against the
    // full composition scaled down); -1 where the gesture cannot be drawn on top.
    const diffs = await run<Record<string, { whole: number[]; part: number[]; half: number[] }>>(`
      const base = picture(320, 200, (c) => { for (let y = 0; y < 200; y += 10) { c.fillStyle = y % 20 ? '#4a90d9' : '#f5d76e'; c.fillRect(0, y, 320, 10); } });
      const redact = mark(1, 'redact', {x: 40, y: 40}, {x: 120, y: 90});
      const blur = mark(2, 'blur', {x: 100, y: 30}, {x: 200, y: 120}, { strength: 4 });
      const spot = mark(3, 'spotlight', {x: 150, y: 100}, {x: 300, y: 190}, { dim: 60 });
      const mag = mark(4, 'magnify', {x: 20, y: 120}, {x: 60, y: 160}, { zoom: 2, bubble: {x: 250, y: 60}, width: 2 });
      const cases = {
        rect: [[redact, blur, spot], (i) => mark(9, 'rect', {x: 30, y: 30}, {x: 90 + 40 * i, y: 140})],
        blurOverRedact: [[redact, spot], (i) => mark(9, 'blur', {x: 60, y: 50}, {x: 160 + 30 * i, y: 170}, { strength: 6 })],
        redactUnderBlur: [[blur], (i) => mark(9, 'redact', {x: 90, y: 60}, {x: 140 + 20 * i, y: 100})],
        coverAfterMagnifier: [[mag], (i) => mark(9, 'redact', {x: 25 + 5 * i, y: 125}, {x: 50, y: 150})],
        magnifier: [[redact, blur], (i) => mark(9, 'magnify', {x: 60, y: 40}, {x: 100 + 10 * i, y: 80}, { zoom: 2, bubble: {x: 260, y: 140}, width: 2 })],
      };
      const g = new R.Renderer().geometry({ base, backdrop: none });
      const part = { source: { x: 10, y: 8, w: 310, h: 192 }, device: { w: 310, h: 192 } };
      const half = { source: { x: 20, y: 10, w: 280, h: 180 }, device: { w: 140, h: 90 } };
      const worst = (a, b) => { let w = 0; for (let k = 0; k < a.length; k++) w = Math.max(w, Math.abs(a[k] - b[k])); return w; };
      const mean = (a, b) => { let t = 0; for (let k = 0; k < a.length; k++) t += Math.abs(a[k] - b[k]); return t / a.length; };
      const shown = (p) => { const c = document.createElement('canvas'); c.width = p.device.w; c.height = p.device.h; return c.getContext('2d'); };
      const out = {};
      for (const [name, [marks, gestureAt]] of Object.entries(cases)) {
        const live = new R.Renderer();
        const onView = new R.Renderer();
        const canvas = document.createElement('canvas'); canvas.width = g.width; canvas.height = g.height;
        const ctx = canvas.getContext('2d');
        const list = marks.map((m) => ({ ...m }));
        const frames = [0, 1].map((i) => {
          if (i === 1) list[0].to = { x: list[0].to.x + 15, y: list[0].to.y };
          const gesture = gestureAt(i);
          const c = { base, marks: list, gesture: [gesture], backdrop: none, scale: 1, magnifiers: true };
          live.compose(ctx, c);
          const full = compose({ ...c, marks: [...list, gesture], gesture: [] });
          const want = full.getImageData(0, 0, g.width, g.height).data;
          const whole = worst(ctx.getImageData(0, 0, g.width, g.height).data, want);
          const v = shown(part);
          const p = onView.composePart(v, c, part) ? worst(v.getImageData(0, 0, 310, 192).data, full.getImageData(10, 8, 310, 192).data) : -1;
          const h = shown(half);
          const scaled = shown(half);
          R.paintPart(scaled, full.canvas, half);
          const q = onView.composePart(h, c, half) ? mean(h.getImageData(0, 0, 140, 90).data, scaled.getImageData(0, 0, 140, 90).data) : -1;
          return [whole, p, q];
        });
        out[name] = { whole: frames.map((f) => f[0]), part: frames.map((f) => f[1]), half: frames.map((f) => f[2]) };
      }
      return out;
    `);
    // On a shown part a blur may round one level apart (resampling at another offset); at half
    // resolution the mark is drawn at that resolution, so only the mean difference is held.
    const part = (d: number) => (d < 0 ? 'composed in full' : d <= 1 ? 'same' : d);
    const half = (d: number) => (d < 0 ? 'composed in full' : d < 1 ? 'close' : d);
    expect(
      Object.fromEntries(Object.entries(diffs).map(([k, d]) => [k, { whole: d.whole, part: d.part.map(part), half: d.half.map(half) }])),
    ).toEqual({
      rect: { whole: [0, 0], part: ['same', 'same'], half: ['close', 'close'] },
      blurOverRedact: { whole: [0, 0], part: ['same', 'same'], half: ['close', 'close'] },
      redactUnderBlur: { whole: [0, 0], part: ['composed in full', 'composed in full'], half: ['composed in full', 'composed in full'] },
      coverAfterMagnifier: { whole: [0, 0], part: ['composed in full', 'composed in full'], half: ['composed in full', 'composed in full'] },
      magnifier: { whole: [0, 0], part: ['same', 'same'], half: ['close', 'close'] },
    });
  });

  it('pixelate at strength 1 on scale 2 paints 14-pixel blocks', async () => {
    const row = await run<number[]>(`
      const base = picture(140, 28, (c) => { for (let x = 0; x < 140; x++) { c.fillStyle = 'rgb(' + (x + 60) + ',0,0)'; c.fillRect(x, 0, 1, 28); } });
      const m = mark(1, 'pixelate', {x: 0, y: 0}, {x: 140, y: 28}, {strength: 1});
      const d = compose({ base, marks: [m], gesture: [], backdrop: none, scale: 2, magnifiers: true }).getImageData(0, 5, 140, 1).data;
      return Array.from({ length: 140 }, (_, x) => d[x * 4]);
    `);
    const blocks: number[][] = [];
    for (let i = 0; i < 10; i++) blocks.push(row.slice(i * 14, i * 14 + 14));
    for (const b of blocks) expect(new Set(b).size).toBe(1);
    expect(new Set(blocks.map((b) => b[0])).size).toBe(10);
  });

  it('a cover added after a magnifier hides its area in the bubble too; a spotlight dims only outside its holes', async () => {
    const seen = await run<{ bubbleCentre: number[]; bubbleWithout: number[]; inHole: number[]; outside: number[]; overlap: number[] }>(`
      const base = picture(400, 300, (c) => { c.fillStyle = '#fff'; c.fillRect(0, 0, 400, 300); c.fillStyle = '#00ff00'; c.fillRect(90, 190, 20, 20); });
      const mag = mark(1, 'magnify', {x: 80, y: 180}, {x: 120, y: 220}, { zoom: 2, bubble: {x: 250, y: 100}, width: 2 });
      const cover = mark(2, 'redact', {x: 85, y: 185}, {x: 115, y: 215});
      const at = (ctx, x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
      const withCover = compose({ base, marks: [mag, cover], gesture: [], backdrop: none, scale: 1, magnifiers: true });
      const without = compose({ base, marks: [mag], gesture: [], backdrop: none, scale: 1, magnifiers: true });
      const spots = [mark(3, 'spotlight', {x: 10, y: 10}, {x: 110, y: 110}, { dim: 50 }), mark(4, 'spotlight', {x: 60, y: 60}, {x: 160, y: 160}, { dim: 90 })];
      const lit = compose({ base, marks: spots, gesture: [], backdrop: none, scale: 1, magnifiers: true });
      return { bubbleCentre: at(withCover, 250, 100), bubbleWithout: at(without, 250, 100),
               inHole: at(lit, 50, 50), overlap: at(lit, 100, 100), outside: at(lit, 300, 250) };
    `);
    expect(seen.bubbleWithout).toEqual([0, 255, 0]);
    expect(seen.bubbleCentre).toEqual([0, 0, 0]);
    expect(seen.inHole).toEqual([255, 255, 255]);
    expect(seen.overlap).toEqual([255, 255, 255]);
    expect(seen.outside.every((v) => Math.abs(v - 128) <= 2)).toBe(true); // the first spotlight's 50 %
  });

  it('a step number is dark on a light ink and white on a dark one', async () => {
    const seen = await run<Record<string, { dark: number; white: number }>>(`
      const base = picture(100, 100, (c) => { c.fillStyle = '#808080'; c.fillRect(0, 0, 100, 100); });
      const out = {};
      for (const color of ['#ffffff', '#ef4444']) {
        const step = mark(1, 'step', {x: 50, y: 50}, {x: 50, y: 50}, { color, width: 6, n: 8 });
        const d = compose({ base, marks: [step], gesture: [], backdrop: none, scale: 1, magnifiers: true }).getImageData(30, 30, 40, 40).data;
        let dark = 0, white = 0;
        for (let i = 0; i < d.length; i += 4) {
          if (d[i] < 0x30 && d[i + 1] < 0x30 && d[i + 2] < 0x30) dark++;
          if (d[i] > 250 && d[i + 1] > 250 && d[i + 2] > 250) white++;
        }
        out[color] = { dark, white };
      }
      return out;
    `);
    expect(seen['#ffffff'].dark).toBeGreaterThan(20);
    expect(seen['#ef4444'].white).toBeGreaterThan(20);
    expect(seen['#ef4444'].dark).toBe(0);
  });
});
