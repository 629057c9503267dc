// Hide private details in the real editor: a window showing an email address, a card number, an
// IBAN and a password is captured into the editor; Ctrl+Shift+H covers them and Ctrl+S saves a
// picture that is solid black over exactly those words. Tesseract, run here on the captured
// picture, says independently where each word is.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import { App, drag, foldersOf, newHome, waitFor, xdotool } from './support/app';
import { Control } from './support/control';
import { captureArea, canvasPointOnScreen, ED, EDITOR } from './support/editor';
import { readPng, type Picture } from './support/png';
import { probe } from './support/tray';

const AREA = { x: 100, y: 100, w: 900, h: 300 };
const LINES = ['Email: anna.berg@example.org', 'Card: 5105 1051 0510 5100', 'IBAN: GB82 WEST 1234 5698 7654 32', 'Password: hunter22'];

let app: App;
let control: Control;
let textWindow: ChildProcess | undefined;

const screenOf = (px: number, py: number) => canvasPointOnScreen(control, px, py);
const inPage = <T>(body: string) => control.eval<T>(EDITOR, `${ED}\n${body}`);

interface TessWord {
  text: string;
  line: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The words tesseract reads in a picture, with their line. */
function tesseractWords(png: Buffer): TessWord[] {
  const dir = mkdtempSync(join(tmpdir(), 'kinbolt-private-'));
  writeFileSync(join(dir, 'in.png'), png);
  // One thread: on a busy machine tesseract's own threads only slow it down.
  const done = spawnSync('tesseract', [join(dir, 'in.png'), '-', 'tsv'], { env: { ...process.env, OMP_THREAD_LIMIT: '1' } });
  if (done.status !== 0) throw new Error(`tesseract failed: ${done.stderr}`);
  const tsv = done.stdout.toString();
  return tsv
    .split('\n')
    .slice(1)
    .map((l) => l.split('\t'))
    .filter((c) => c[0] === '5' && c[11]?.trim())
    .map((c) => ({ line: `${c[2]}.${c[3]}.${c[4]}`, x: +c[6], y: +c[7], w: +c[8], h: +c[9], text: c[11].trim() }));
}

const isBlack = (p: Picture, x: number, y: number) => {
  const i = (y * p.width + x) * 4;
  return p.rgba[i] === 0 && p.rgba[i + 1] === 0 && p.rgba[i + 2] === 0;
};

beforeAll(async () => {
  const home = newHome();
  mkdirSync(foldersOf(home).config, { recursive: true });
  writeFileSync(join(foldersOf(home).config, 'settings.json'), JSON.stringify({ general: { after_capture: 'edit' } }));
  const sock = join(home, 'control.sock');
  app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: sock } });
  control = await Control.connect(sock);
  await waitFor(() => (app.log().match(/: standing by/g) ?? []).length >= 1, 'the overlays made in advance');

  textWindow = spawn(probe('text_window'), [String(AREA.x), String(AREA.y), String(AREA.w), String(AREA.h), ...LINES], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  textWindow.stdout!.on('data', (d: Buffer) => (out += d.toString()));
  await waitFor(() => out.includes('shown'), 'the text window');
  await captureArea(() => app.log(), control, AREA);
  await waitFor(async () => (await control.window(EDITOR))?.visible, 'the editor window shown');
  await waitFor(() => inPage<boolean>('return ed.hasPicture'), 'the capture in the editor page');
});

afterAll(async () => {
  textWindow?.kill();
  control?.end();
  await app?.kill();
});

afterEach((ctx) => {
  if (ctx.task.result?.state === 'fail') console.log(app.log());
});

it('covers the email, card number, IBAN and password with Ctrl+Shift+H and saves them solid black', async () => {
  // The bare capture, as the page holds it, for tesseract.
  const bare = Buffer.from(
    await inPage<string>(
      `const c = document.createElement('canvas'); c.width = ed.doc.base.width; c.height = ed.doc.base.height;
       c.getContext('2d').drawImage(ed.doc.base, 0, 0); return c.toDataURL('image/png').split(',')[1]`,
    ),
    'base64',
  );
  const words = tesseractWords(bare);
  const lines = [...new Set(words.map((w) => w.line))].map((l) => words.filter((w) => w.line === l));
  expect(lines.map((l) => l.map((w) => w.text).join(' '))).toEqual(LINES);
  // On every line the first word is a label that stays readable; the rest is private.
  const labels = lines.map((l) => l[0]);
  const hidden = lines.flatMap((l) => l.slice(1));

  const win = (await control.window(EDITOR))!;
  xdotool('mousemove', String(win.x + win.width / 2), String(win.y + 20));
  await waitFor(() => inPage<boolean>('return ed.focused && performance.now() - ed.focusedAt > 250'), 'the editor focused');
  xdotool('key', 'ctrl+shift+h');
  await waitFor(() => inPage<boolean>(`return ed.privatePanel?.state === 'found' && ed.privateRun === null`), 'the findings', 60000);
  const panel = await inPage<{ title: string; rows: string[]; kinds: string[] }>(
    `return { title: document.querySelector('.ed-private h3').textContent,
              rows: [...document.querySelectorAll('.ed-private li')].map((li) => li.textContent + ':' + li.getAttribute('aria-checked')),
              kinds: ed.doc.marks.map((m) => m.kind + ' ' + m.found) }`,
  );
  expect(panel).toEqual({
    title: 'Covered 4 details',
    rows: ['Email address:true', 'Card number:true', 'Bank account number:true', 'Key or password:true'],
    kinds: ['redact email', 'redact card', 'redact iban', 'redact key'],
  });

  const pictures = app.folders.pictures;
  const list = () => readdirSync(pictures).filter((f) => f.endsWith('.png') && !f.startsWith('.'));
  const before = new Set(list());
  xdotool('key', 'ctrl+s');
  // The editor closes a second after a save: the file on disk says it was saved.
  await waitFor(() => list().length > before.size, 'the picture saved');
  const added = list().filter((f) => !before.has(f));
  expect(added).toHaveLength(1);
  const saved = readPng(readFileSync(join(pictures, added[0])));
  expect([saved.width, saved.height]).toEqual([AREA.w, AREA.h]);

  // Every private word is solid black (inside a 2-pixel margin for the readers' differences) ...
  for (const w of hidden) {
    const grey: string[] = [];
    for (let y = w.y + 2; y < w.y + w.h - 2; y++)
      for (let x = w.x + 2; x < w.x + w.w - 2; x++) if (!isBlack(saved, x, y)) grey.push(`${x},${y}`);
    expect(grey.slice(0, 3), `"${w.text}" at ${w.x},${w.y} ${w.w}x${w.h}`).toEqual([]);
  }
  // ... and black is nowhere else: not over the labels, not beyond the covers' padding around
  // the private words of each line.
  const spans = lines.map((l) => {
    const ws = l.slice(1);
    const x0 = Math.min(...ws.map((w) => w.x));
    const y0 = Math.min(...ws.map((w) => w.y));
    const h = Math.max(...ws.map((w) => w.h));
    return { x0, y0, x1: Math.max(...ws.map((w) => w.x + w.w)), y1: Math.max(...ws.map((w) => w.y + w.h)), pad: 0.15 * h + 4 };
  });
  const near = (x: number, y: number) => spans.some((s) => x >= s.x0 - s.pad && x <= s.x1 + s.pad && y >= s.y0 - s.pad && y <= s.y1 + s.pad);
  const stray: string[] = [];
  for (let y = 0; y < saved.height; y++) for (let x = 0; x < saved.width; x++) if (isBlack(saved, x, y) && !near(x, y)) stray.push(`${x},${y}`);
  expect(stray.slice(0, 3)).toEqual([]);
  for (const l of labels) expect(isBlack(saved, l.x + Math.round(l.w / 2), l.y + Math.round(l.h / 2)), l.text).toBe(false);
}, 180_000);

it('lines a highlight dragged over two lines up with their words, one mark a row', async () => {
  // The save above closed the editor: a new capture of the same window opens it again.
  await waitFor(async () => !(await control.window(EDITOR))?.visible, 'the editor closed after the save');
  await captureArea(() => app.log(), control, AREA);
  await waitFor(async () => (await control.window(EDITOR))?.visible, 'the editor window shown');
  await waitFor(() => inPage<boolean>('return ed.hasPicture && ed.privatePanel === null'), 'the new capture in the editor page');
  xdotool('key', 'h');
  await waitFor(() => inPage<boolean>(`return ed.tool === 'highlight' && ed.words.segments(ed.doc.base) !== null`), 'the words read', 60000);
  expect(app.log()).toMatch(/highlight: read \d+ words in 900x300/);
  // From the middle of the first line's label to the middle of the second line's label.
  const seg = await inPage<{ x: number; y: number; w: number; h: number }[]>(
    'return ed.words.segments(ed.doc.base).map((s) => s.words[0]).slice(0, 2).map(({ x, y, w, h }) => ({ x, y, w, h }))',
  );
  const [a, b] = await screenOf(seg[0].x + seg[0].w / 2, seg[0].y + seg[0].h / 2);
  const [c, d] = await screenOf(seg[1].x + seg[1].w / 2, seg[1].y + seg[1].h / 2);
  xdotool('mousemove', String(a - 10), String(b - 10));
  await waitFor(() => inPage<boolean>('return ed.focused && performance.now() - ed.focusedAt > 250'), 'the editor focused');
  const before = await inPage<number>('return ed.doc.undoStack.length');
  drag(a, b, c, d);
  await waitFor(() => inPage<boolean>(`return ed.doc.undoStack.length === ${before + 1}`), 'the highlight kept');
  const marks = await inPage<{ kind: string; from: { x: number; y: number }; to: { x: number; y: number } }[]>(
    `return ed.doc.marks.filter((m) => m.kind === 'highlight').map(({ kind, from, to }) => ({ kind, from, to }))`,
  );
  // Two rows: the first from the label to the end of the email, the second up to the card's label.
  expect(marks).toHaveLength(2);
  expect(marks[0].from.x).toBeLessThanOrEqual(seg[0].x);
  expect(marks[0].to.y).toBeLessThanOrEqual(marks[1].from.y);
  expect(marks[1].to.x).toBeGreaterThanOrEqual(seg[1].x + seg[1].w);
  expect(marks[1].to.x).toBeLessThan(seg[1].x + seg[1].w + 20);
}, 120_000);
