// Backdrops in the real editor page: a picture backdrop made in the page is kept by the core,
// survives a restart, and paints the canvas again from the kept file.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import { App, foldersOf, newHome, run, waitFor } from './support/app';
import { Control } from './support/control';
import { captureArea, ED, EDITOR } from './support/editor';

const AREA = { x: 300, y: 200, w: 400, h: 300 };
// The picture the backdrop is made of: one colour, so that its JPEG stays close to it.
const GREEN = [0x22, 0xc5, 0x5e];

let home: string;
let app: App;
let control: Control;

const inPage = <T>(body: string): Promise<T> => control.eval<T>(EDITOR, `${ED}\n${body}`);

async function startWithCapture(): Promise<void> {
  // The log goes on across the restart: only what this start wrote counts.
  const log = foldersOf(home).log;
  const offset = existsSync(log) ? readFileSync(log, 'utf8').length : 0;
  const fresh = () => app.log().slice(offset);
  const sock = join(home, `control-${Date.now()}.sock`);
  app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: sock }, readyLog: null });
  await waitFor(() => /kinbolt \d+\.\d+\.\d+ starting on /.test(fresh()), 'the start');
  control = await Control.connect(sock);
  await waitFor(() => fresh().includes(': standing by'), 'the overlays made in advance');
  await captureArea(fresh, control, AREA);
  await waitFor(async () => (await control.window(EDITOR))?.visible, 'the editor window shown');
  await waitFor(() => inPage<boolean>('return ed.hasPicture'), 'the capture in the editor page');
}

/** The canvas's colour at a point of its backdrop (the top-left corner, inside the padding). */
const corner = () => inPage<number[]>(`return Array.from(ed.canvas.getContext('2d').getImageData(3, 3, 1, 1).data)`);
const near = (c: number[], want: number[], tolerance = 12) => want.every((v, i) => Math.abs(c[i] - v) <= tolerance);

beforeAll(async () => {
  run('xsetroot', ['-solid', '#202020']);
  home = newHome();
  mkdirSync(foldersOf(home).config, { recursive: true });
  writeFileSync(join(foldersOf(home).config, 'settings.json'), JSON.stringify({ general: { after_capture: 'edit' } }));
  await startWithCapture();
});

afterAll(async () => {
  control?.end();
  await app?.kill();
  run('xsetroot', ['-solid', 'black']);
});

afterEach((ctx) => {
  if (ctx.task.result?.state === 'fail') console.log(app.log());
});

it('keeps a picture backdrop made in the page across a restart and paints with it again', async () => {
  // A picture file chosen in the maker: made in the page as a real PNG file.
  await inPage(`
    const c = document.createElement('canvas'); c.width = 64; c.height = 48;
    const g = c.getContext('2d'); g.fillStyle = 'rgb(${GREEN})'; g.fillRect(0, 0, 64, 48);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    ed.backdrops.toggle();
    ed.backdrops.toggleMaker();
    await ed.backdrops.choosePicture(new File([blob], 'Green field.png', { type: 'image/png' }));
    await ed.backdrops.saveToYours();
    return null`);
  const kept = await inPage<{ yours: { kind: string; picture: string; name: string; thumb: string }[]; id: string; notice: string | null }>(
    'return { yours: ed.backdrops.yours, id: ed.doc.backdrop.id, notice: ed.notice }',
  );
  expect(kept.notice).toBeNull();
  expect(kept.yours).toHaveLength(1);
  const [saved] = kept.yours;
  expect(saved).toMatchObject({ kind: 'picture', name: 'Green field.png' });
  expect(saved.picture).toMatch(/^[0-9a-f]{32}$/);
  expect(saved.thumb).toMatch(/^data:image\/jpeg;base64,/);
  expect(kept.id).toBe('custom');
  expect(near(await corner(), GREEN), `the backdrop ${await corner()}`).toBe(true);
  const folder = join(foldersOf(home).config, 'backdrops');
  expect(readdirSync(folder)).toEqual([`${saved.picture}.jpg`]);

  // A restart: the list and the picture come back from the core.
  control.end();
  await app.kill();
  await startWithCapture();
  const after = await inPage<{ yours: unknown[]; id: string }>('return { yours: ed.backdrops.yours, id: ed.doc.backdrop.id }');
  expect(after).toEqual({ yours: [saved], id: 'none' });
  await inPage('await ed.backdrops.chooseSaved(ed.backdrops.yours[0]); return null');
  await waitFor(async () => near(await corner(), GREEN), 'the kept picture painted as the backdrop');

  // Removing it deletes its file.
  await inPage('await ed.backdrops.remove(0); return null');
  expect(await inPage('return ed.notice')).toBe('Removed from Yours');
  expect(existsSync(join(folder, `${saved.picture}.jpg`))).toBe(false);
});
