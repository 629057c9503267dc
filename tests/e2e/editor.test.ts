// The editor window in the real application with a test page in place of the editor page: it
// opens after a capture sized to the picture, takes edited pictures as raw PNG bodies over the
// loopback lane, protects unsaved marks from a new capture, a close and a quit, opens pictures
// from the clipboard, and drags the edited picture out.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { App, drag, foldersOf, newHome, readClipboard, waitFor, xdotool } from './support/app';
import { Control, TEST_PAGES } from './support/control';
import { readPng } from './support/png';
import { click, findByLabel, kinboltItem, menuLayout, probe } from './support/tray';

const EDITOR = 'editor';
let app: App;
let control: Control;
const helpers: ChildProcess[] = [];

function count(text: string): number {
  return app.log().split('\n').filter((l) => l.includes(text)).length;
}

/** An 8-bit RGBA PNG made by ImageMagick. */
function picture(spec: string[], format = 'png'): Buffer {
  const out = spawnSync('convert', [...spec, '-depth', '8', ...(format === 'png' ? ['-define', 'png:color-type=6'] : []), `${format}:-`]);
  if (out.status !== 0) throw new Error(out.stderr.toString());
  return out.stdout;
}

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function chunk(type: string, body: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, 'ascii');
  let c = 0xffffffff;
  for (const b of Buffer.concat([head.subarray(4), body])) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE((c ^ 0xffffffff) >>> 0, 0);
  return Buffer.concat([head, body, tail]);
}
/** A large PNG of one grey, quick to make and slow to decode. */
function largeGrey(width: number, height: number): Buffer {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 0, 0, 0, 0], 8);
  const raw = Buffer.alloc((width + 1) * height, 0x80);
  for (let y = 0; y < height; y++) raw[y * (width + 1)] = 0;
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 1 })), chunk('IEND', Buffer.alloc(0))]);
}

async function select(x1: number, y1: number, x2: number, y2: number): Promise<void> {
  const before = count('commit: overlays closed');
  xdotool('key', 'ctrl+shift+2');
  await waitFor(
    async () => (await control.windows()).filter((w) => w.label.startsWith('overlay-') && w.visible && w.x > -10000).length >= 1,
    'the overlays on screen',
  );
  for (let attempt = 0; attempt < 3; attempt++) {
    drag(x1, y1, x2, y2);
    try {
      await waitFor(() => count('commit: overlays closed') > before, 'the selection committed', 4000);
      return;
    } catch {
      // the press came too early: once more
    }
  }
  throw new Error('the selection was never committed');
}

/** Runs a function body in the editor's page. */
function inEditor<T = unknown>(script: string): Promise<T> {
  return control.eval<T>(EDITOR, script);
}

/** Posts a raw body to a command over the lane: {ok} or {err}. */
function post(cmd: string, body: Buffer, headers: Record<string, string>) {
  return inEditor<{ ok?: unknown; err?: unknown }>(
    `const bytes = Uint8Array.from(atob(${JSON.stringify(body.toString('base64'))}), (c) => c.charCodeAt(0));
     return await settle(invokeRaw(${JSON.stringify(cmd)}, bytes, ${JSON.stringify(headers)}))`,
  );
}

function call(cmd: string, args?: unknown) {
  return inEditor<{ ok?: unknown; err?: unknown }>(`return await settle(invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args ?? null)}))`);
}

async function listen(...names: string[]): Promise<void> {
  for (const name of names) {
    await inEditor(`return await invoke("plugin:event|listen", {event: ${JSON.stringify(name)}, target: {kind: "Any"}})`);
  }
}

function eventsNamed(name: string): Promise<{ name: string; payload: unknown }[]> {
  return inEditor(`return window.events.filter((e) => e.name === ${JSON.stringify(name)})`);
}

async function loadedId(): Promise<number> {
  const info = (await call('editor_info', { captureId: null })).ok as { capture_id: number };
  return info.capture_id;
}

beforeAll(async () => {
  const home = newHome();
  mkdirSync(foldersOf(home).config, { recursive: true });
  writeFileSync(join(foldersOf(home).config, 'settings.json'), JSON.stringify({ general: { after_capture: 'edit' } }));
  const sock = join(home, 'control.sock');
  app = await App.start({
    home,
    env: { KINBOLT_TEST_CONTROL: sock, KINBOLT_TEST_PAGES: TEST_PAGES, KINBOLT_TEST_EDITOR_PAGE: '__test__/editor.html' },
  });
  control = await Control.connect(sock);
  await waitFor(() => (app.log().match(/: standing by/g) ?? []).length >= 1, 'the overlays made in advance');
});

afterAll(async () => {
  control?.end();
  await app?.kill();
});

afterEach((ctx) => {
  if (ctx.task.result?.state === 'fail') console.log(app.log());
  for (const h of helpers.splice(0)) h.kill();
});

describe('the editor window', () => {
  let id = 0;

  it('opens after a capture at the size the picture needs, named Kinbolt', async () => {
    await select(100, 100, 1900, 1001);
    const shown = await waitFor(() => control.window(EDITOR), 'the editor window');
    expect(shown.title).toBe('Kinbolt');
    // 1800 × 901 pixels in a 1920 × 1080 monitor: room 1632 × 822 points, factor 1632 / 1800.
    expect(shown.width).toBeCloseTo(1632, -1);
    expect(shown.height).toBeCloseTo(901 * (1632 / 1800) + 96, -1);
    await waitFor(() => inEditor<boolean>('return typeof window.invokeRaw === "function"'), 'the test page');
    // The page shows its window once it has started.
    expect(await call('plugin:window|show')).toEqual({ ok: null });
    await waitFor(async () => (await control.window(EDITOR))?.visible, 'the editor shown');
    await app.waitForLog('editor window created 1632x');
    // The window is made while the capture is still being saved: its id is there once it is captured.
    await app.waitForLog('captured 1800x901');
    id = await loadedId();
    const info = (await call('editor_info', { captureId: id })).ok as Record<string, unknown>;
    expect(info).toMatchObject({ width: 1800, height: 901, origin: 'capture', latest_capture_id: id, stroke_width: 6, cover_style: 'redact' });
  });

  it('saves the edited picture as a new file and copies it; a copy is checked first', async () => {
    const edited = picture(['-size', '64x48', 'gradient:#ff8800-#0044aa']);
    const want = readPng(edited);
    const saved = await post('editor_save', edited, { 'x-capture-id': `+${id}` });
    const result = saved.ok as { path: string; width: number; height: number; copied: boolean; warning: unknown };
    expect(result).toMatchObject({ width: 64, height: 48, copied: true, warning: null });
    expect(result.path.startsWith(app.folders.pictures)).toBe(true);
    expect(Buffer.from(readPng(readFileSync(result.path)).rgba)).toEqual(Buffer.from(want.rgba));
    expect(Buffer.from(readPng(readClipboard('image/png')).rgba)).toEqual(Buffer.from(want.rgba));
    await app.waitForLog(`edited 64x48 saved to ${result.path}`);

    // A file that lies about its rows or is cut short is refused before anything is written.
    const withHeight = (png: Buffer, height: number) => {
      const ihdr = Buffer.from(png.subarray(16, 29));
      ihdr.writeUInt32BE(height, 4);
      return Buffer.concat([png.subarray(0, 8), chunk('IHDR', ihdr), png.subarray(33)]);
    };
    const files = readdirSync(app.folders.pictures).sort();
    const clipboard = readClipboard('image/png');
    for (const [what, body] of [
      ['a row more than it holds', withHeight(edited, 49)],
      ['a row less than it holds', withHeight(edited, 47)],
      ['cut short', edited.subarray(0, edited.length - 40)],
    ] as const) {
      const refused = await post('editor_save', body, { 'x-capture-id': String(id) });
      expect(String(refused.err), what).toMatch(/^could not decode edited image: /);
    }
    expect(readdirSync(app.folders.pictures).sort()).toEqual(files);
    expect(readClipboard('image/png').equals(clipboard)).toBe(true);

    // The picture in strips, each a file of its own, comes out as one file of the whole.
    const strip = (rows: number, top: number) => picture(['-size', '64x48', 'gradient:#ff8800-#0044aa', '-crop', `64x${rows}+0+${top}`, '+repage']);
    const strips = [strip(20, 0), strip(1, 20), strip(27, 21)];
    const joined = await post('editor_save', Buffer.concat(strips), { 'x-capture-id': String(id) });
    const joinedPath = (joined.ok as { path: string }).path;
    expect(joined.ok).toMatchObject({ width: 64, height: 48, copied: true });
    expect(Buffer.from(readPng(readFileSync(joinedPath)).rgba)).toEqual(Buffer.from(want.rgba));
    expect(Buffer.from(readPng(readClipboard('image/png')).rgba)).toEqual(Buffer.from(want.rgba));
    // A bad strip is refused as a bad file is, and nothing is written.
    const afterJoin = readdirSync(app.folders.pictures).sort();
    for (const [what, body] of [
      ['a strip lying about its rows', Buffer.concat([strips[0], withHeight(strips[1], 2), strips[2]])],
      ['the last strip cut short', Buffer.concat([strips[0], strips[2].subarray(0, strips[2].length - 40)])],
      ['bytes after the strips', Buffer.concat([...strips, Buffer.from('junk')])],
    ] as const) {
      const refused = await post('editor_save', body, { 'x-capture-id': String(id) });
      expect(String(refused.err), what).toMatch(/^could not decode edited image: strip \d of \d: /);
    }
    expect(readdirSync(app.folders.pictures).sort()).toEqual(afterJoin);

    const other = picture(['-size', '20x10', 'xc:#336699']);
    expect(await post('editor_copy', other, { 'x-capture-id': String(id) })).toEqual({ ok: null });
    expect(readPng(readClipboard('image/png')).width).toBe(20);

    // (HTTP trims a header value's leading space, so " 42" is a unit test's case.)
    const refused: [Record<string, string>, Buffer, string][] = [
      [{ 'x-capture-id': `-${id}` }, other, 'missing capture id'],
      [{ 'x-capture-id': `${id}a` }, other, 'missing capture id'],
      [{ 'x-capture-id': '18446744073709551616' }, other, 'missing capture id'],
      [{}, other, 'missing capture id'],
      [{ 'x-capture-id': String(id + 1000) }, Buffer.from('not a picture'), 'that capture is not loaded in the editor'],
    ];
    for (const [headers, body, text] of refused) expect(await post('editor_copy', body, headers)).toEqual({ err: text });
    const jpeg = await post('editor_save', picture(['-size', '8x8', 'xc:red'], 'jpeg'), { 'x-capture-id': String(id) });
    expect(String(jpeg.err)).toMatch(/^could not decode edited image: /);
    // A call through the message channel carries no headers: its capture is checked first.
    expect(await call('editor_copy')).toEqual({ err: 'missing capture id' });

    // Pinned: a pin window of its own, the edited picture's size.
    const before = new Set((await control.windows()).map((w) => w.label));
    expect(await post('editor_pin', other, { 'x-capture-id': String(id) })).toEqual({ ok: null });
    const pin = await waitFor(async () => (await control.windows()).find((w) => w.label.startsWith('pin-') && !before.has(w.label) && w.visible), 'the pin');
    expect([pin.width, pin.height]).toEqual([20, 10]);
    await control.destroy(pin.label);
  });

  it('a copy that arrived before a newer clipboard picture never replaces it', async () => {
    const slow = largeGrey(7000, 7000);
    const quick = picture(['-size', '12x9', 'xc:#ff0000']);
    const raced = await inEditor<[{ ok?: unknown; err?: unknown }, { ok?: unknown; err?: unknown }]>(
      `const slow = Uint8Array.from(atob(${JSON.stringify(slow.toString('base64'))}), (c) => c.charCodeAt(0));
       const quick = Uint8Array.from(atob(${JSON.stringify(quick.toString('base64'))}), (c) => c.charCodeAt(0));
       const copy = settle(invokeRaw('editor_copy', slow, {'x-capture-id': '${id}'}));
       await new Promise((r) => setTimeout(r, 20));
       const save = settle(invokeRaw('editor_save', quick, {'x-capture-id': '${id}'}));
       return [await copy, await save]`,
    );
    expect(raced[0]).toEqual({ err: 'A newer capture is on the clipboard now. Press Copy again to replace it.' });
    expect(raced[1].ok).toMatchObject({ copied: true, width: 12 });
    expect(readPng(readClipboard('image/png')).width).toBe(12);
    await app.waitForLog('edited copy dropped: a newer image reached the clipboard first');
  });

  it('reads the text of the edited picture onto the clipboard and finds its words', async () => {
    const text = picture(['-size', '520x90', 'xc:white', '-fill', 'black', '-pointsize', '40', '-annotate', '+20+60', 'Invoice 42']);
    const copied = await post('editor_copy_text', text, { 'x-capture-id': String(id), 'x-redacted': 'not json' });
    expect(copied).toEqual({ ok: { lines: 1, chars: 9 } });
    expect(readClipboard().toString()).toBe('Invoice 42');
    const found = (await post('editor_find_private', text, { 'x-capture-id': String(id), 'x-words-for': 'highlight' })).ok as {
      answer: string;
      words: { text: string }[];
    };
    expect(found.answer).toBe('words');
    expect(found.words.map((w) => w.text)).toEqual(['Invoice', '42']);
    await app.waitForLog('highlight: read 2 words in 520x90');
    const blank = picture(['-size', '50x50', 'xc:white']);
    expect(await post('editor_copy_text', blank, { 'x-capture-id': String(id) })).toEqual({ ok: { lines: 0, chars: 0 } });
    expect(readClipboard().toString()).toBe('Invoice 42');
  });

  it('remembers inks and the cover style in the settings file', async () => {
    const settingsFile = join(app.folders.config, 'settings.json');
    expect(await call('editor_note_ink', { code: '#00aa00' })).toEqual({ ok: ['#00AA00'] });
    expect(await call('editor_note_ink', { code: '#ff8800' })).toEqual({ ok: ['#FF8800', '#00AA00'] });
    expect(await call('editor_note_ink', { code: '#00AA00' })).toEqual({ ok: ['#00AA00', '#FF8800'] });
    for (const code of ['ff8800', '#ff880', '#gg8800']) expect(await call('editor_note_ink', { code })).toEqual({ err: 'not a colour code' });
    expect(await call('editor_note_cover', { style: 'blur' })).toEqual({ ok: null });
    const stored = JSON.parse(readFileSync(settingsFile, 'utf8'));
    expect(stored.image).toMatchObject({ recent_inks: ['#00AA00', '#FF8800'], cover_style: 'blur' });
    expect(stored.general.after_capture).toBe('edit');
    expect(((await call('editor_info', { captureId: null })).ok as { recent_inks: string[] }).recent_inks).toEqual(['#00AA00', '#FF8800']);
  });

  it('asks before a new capture replaces unsaved marks, and takes it when told', async () => {
    await listen('editor-takeover-requested', 'editor-close-requested', 'capture-changed');
    await inEditor('window.events = []; return null');
    expect(await call('editor_set_dirty', { dirty: true })).toEqual({ ok: null });
    await select(300, 300, 700, 600);
    const [asked] = await waitFor(async () => {
      const seen = await eventsNamed('editor-takeover-requested');
      return seen.length ? seen : null;
    }, 'the takeover question');
    const offer = asked.payload as { from: string; capture_id: number; saved: boolean };
    expect(offer).toMatchObject({ from: 'capture', saved: true });
    expect(offer.capture_id).toBeGreaterThan(id);
    // The page keeps its capture while it holds marks.
    expect(await loadedId()).toBe(id);
    expect(await call('editor_info', { captureId: offer.capture_id })).toEqual({ err: 'that capture is not loaded in the editor' });
    expect(await call('editor_take', { captureId: offer.capture_id })).toEqual({ ok: offer.capture_id });
    expect(((await call('editor_info', { captureId: offer.capture_id })).ok as { width: number }).width).toBe(400);
    id = offer.capture_id;
  });

  it('opens the picture on the clipboard when pasted', async () => {
    const pasted = picture(['-size', '33x21', 'xc:#00aa44']);
    const file = join(app.home, 'paste.png');
    writeFileSync(file, pasted);
    spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-i', file], { stdio: 'ignore' });
    await waitFor(() => readClipboard('image/png').length > 0, 'the picture on the clipboard');
    expect(await call('editor_paste')).toEqual({ ok: true });
    const info = (await call('editor_info', { captureId: null })).ok as Record<string, unknown>;
    expect(info).toMatchObject({ width: 33, height: 21, origin: 'pasted', path: null, scale: 1 });
    id = info.capture_id as number;
  });

  it('opens a dropped file by its content and refuses two at once, the web view never navigating', async () => {
    await listen('editor-drop', 'editor-open-failed');
    const dir = join(app.home, 'drops');
    mkdirSync(dir, { recursive: true });
    const named = join(dir, 'notes.txt');
    writeFileSync(named, picture(['-size', '27x19', 'xc:#aa3300']));
    const second = join(dir, 'b.png');
    writeFileSync(second, picture(['-size', '5x5', 'xc:red']));
    const at = await waitFor(() => control.window(EDITOR), 'the editor');
    const dropOn = async (files: string[]) => {
      await inEditor('window.events = []; return null');
      const source = spawn(probe('drag_source'), ['1500', '700', '200', '200', ...files], { stdio: ['ignore', 'pipe', 'inherit'] });
      helpers.push(source);
      let out = '';
      source.stdout!.on('data', (d: Buffer) => (out += d.toString()));
      await waitFor(() => out.includes('shown'), 'the drag source');
      xdotool('mousemove', '1600', '800');
      xdotool('mousedown', '1');
      const tx = at.x + 300, ty = at.y + 250;
      for (let i = 1; i <= 12; i++) {
        xdotool('mousemove', String(Math.round(1600 + ((tx - 1600) * i) / 12)), String(Math.round(800 + ((ty - 800) * i) / 12)));
        await new Promise((r) => setTimeout(r, 40));
      }
      await waitFor(async () => (await eventsNamed('editor-drop')).some((e) => (e.payload as { over: boolean }).over), 'the drop hint');
      const hint = (await eventsNamed('editor-drop')).find((e) => (e.payload as { over: boolean }).over)!.payload;
      xdotool('mouseup', '1');
      await waitFor(() => out.includes('ended'), 'the drag to end');
      return hint;
    };

    expect(await dropOn([named, second])).toEqual({ over: true, ok: false, text: 'Drop one picture at a time' });
    const [failed] = await waitFor(async () => {
      const seen = await eventsNamed('editor-open-failed');
      return seen.length ? seen : null;
    }, 'the refusal');
    expect(failed.payload).toBe('Drop one picture at a time');

    expect(await dropOn([named])).toEqual({ over: true, ok: false, text: 'Kinbolt can’t open this kind of file' });
    await waitFor(async () => {
      const info = (await call('editor_info', { captureId: null })).ok as { width: number; origin: unknown };
      return info.width === 27 && JSON.stringify(info.origin) === JSON.stringify({ opened: 'notes.txt' });
    }, 'the dropped picture loaded');
    expect((await control.window(EDITOR))!.url).toContain('editor.html');
    id = await loadedId();
  });

  it('drags the edited picture out as a file with its pixels', async () => {
    const drop = spawn(probe('drop_window'), ['1300', '200', '400', '300'], { stdio: ['ignore', 'pipe', 'inherit'] });
    helpers.push(drop);
    let out = '';
    drop.stdout!.on('data', (d: Buffer) => (out += d.toString()));
    await waitFor(() => out.includes('shown'), 'the drop window');
    const edited = picture(['-size', '30x20', 'gradient:#112233-#ddeeff']);
    const token = (await post('editor_drag_prepare', edited, { 'x-capture-id': String(id) })).ok as number;
    expect(token).toBeGreaterThan(0);
    const at = await waitFor(() => control.window(EDITOR), 'the editor');
    const sx = at.x + 200, sy = at.y + 200;
    xdotool('mousemove', String(sx), String(sy));
    xdotool('mousedown', '1');
    expect(await call('editor_drag_start', { token })).toEqual({ ok: null });
    for (let i = 1; i <= 10; i++) {
      xdotool('mousemove', String(Math.round(sx + ((1500 - sx) * i) / 10)), String(Math.round(sy + ((350 - sy) * i) / 10)));
      await new Promise((r) => setTimeout(r, 30));
    }
    xdotool('mouseup', '1');
    await app.waitForLog('drag out of the editor: Dropped');
    const uri = await waitFor(() => out.match(/dropped: (\S+)/)?.[1], 'the dropped URI');
    const path = decodeURIComponent(uri).replace(/^file:\/\//, '');
    expect(Buffer.from(readPng(readFileSync(path)).rgba)).toEqual(Buffer.from(readPng(edited).rgba));
    // The preparation is used up.
    expect(await call('editor_drag_start', { token })).toEqual({ err: 'the picture is no longer ready to drag' });
  });

  it('refuses a close while marks are unsaved until the page approves it', async () => {
    await inEditor('window.events = []; return null');
    await call('editor_set_dirty', { dirty: true });
    await control.close(EDITOR);
    await waitFor(async () => (await eventsNamed('editor-close-requested')).length > 0, 'the close question');
    expect(await control.window(EDITOR)).toBeTruthy();
    await inEditor('invoke("editor_close"); return null');
    await waitFor(async () => !(await control.window(EDITOR)), 'the editor closed');
    await app.waitForLog('editor window created');
  });

  it('quitting with unsaved marks asks first', async () => {
    const item = await kinboltItem();
    click(item, findByLabel(menuLayout(item), 'Open Editor')!.id);
    await waitFor(() => control.window(EDITOR), 'the empty editor');
    await waitFor(() => inEditor<boolean>('return typeof window.invokeRaw === "function"'), 'the test page');
    expect((await control.window(EDITOR))!.url).toContain('editor.html?empty');
    await call('editor_set_dirty', { dirty: true });
    click(item, findByLabel(menuLayout(item), 'Quit Kinbolt')!.id);
    await waitFor(() => control.window('dialog'), 'the leaving question');
    await waitFor(
      () => control.eval<boolean>('dialog', 'return document.body.innerText.includes("Annotations in the editor that are not saved")'),
      'the question naming the unsaved marks',
    );
  });
});

