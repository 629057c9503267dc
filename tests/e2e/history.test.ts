// The captures library from the history window: the window itself, deleting with undo and the
// desktop Trash after the hold, held captures of an earlier run, copying a remembered link, and
// dragging a capture into another application. One application serves every case.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, newHome, foldersOf, readClipboard, waitFor, xdotool } from './support/app';
import { Control } from './support/control';
import { readPng } from './support/png';
import { click, findByLabel, kinboltItem, menuLayout, probe } from './support/tray';

// A 1 × 1 PNG, one red pixel.
const PNG = Buffer.from(
  '89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c63f8cfc0f01f00050001ff89993d1d0000000049454e44ae426082',
  'hex',
);

type Reply = { ok?: unknown; err?: unknown };

describe('the history window', () => {
  let app: App;
  let control: Control;
  let pictures: string;
  let trash: string;
  const helpers: ChildProcess[] = [];

  const call = (cmd: string, args: Record<string, unknown> = {}) =>
    control.eval<Reply>('history', `return await window.webkit.messageHandlers.kinbolt.postMessage(${JSON.stringify({ cmd, args })})`);

  beforeAll(async () => {
    const home = newHome();
    pictures = foldersOf(home).pictures;
    trash = join(home, '.local/share/Trash');
    // A capture held for undo when the last run ended.
    mkdirSync(join(pictures, '.kinbolt-deleted'), { recursive: true });
    writeFileSync(join(pictures, '.kinbolt-deleted', '1000-left over.png'), PNG);
    const sock = join(home, 'control.sock');
    app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: sock } });
    control = await Control.connect(sock);
    const item = await kinboltItem();
    click(item, findByLabel(menuLayout(item), 'Recent Captures…')!.id);
    await waitFor(async () => (await control.window('history'))?.visible, 'the history window');
  });

  afterAll(async () => {
    for (const h of helpers) h.kill();
    await app?.kill();
  });

  it('opens once at its size and lists the folder newest first', async () => {
    const win = (await control.window('history'))!;
    expect([win.width, win.height]).toEqual([860, 560]);
    expect(win.title).toBe('Kinbolt · Recent Captures');
    writeFileSync(join(pictures, 'one.png'), PNG);
    const items = (await call('history_items')).ok as { name: string; sized: boolean; bytes: number }[];
    expect(items.map((i) => i.name)).toEqual(['one.png']);
    expect(items[0]).toMatchObject({ sized: false, bytes: PNG.length });
    const sizes = (await call('history_sizes', { paths: [join(pictures, 'one.png'), '/elsewhere.png'] })).ok;
    expect(sizes).toEqual({ [join(pictures, 'one.png')]: { width: 1, height: 1, duration: null } });
    expect(((await call('history_items')).ok as { sized: boolean }[])[0].sized).toBe(true);
  });

  it('sends captures held by an earlier run to the Trash under their own names', async () => {
    await waitFor(() => existsSync(join(trash, 'files', 'left over.png')), 'the leftover in the Trash');
    expect(existsSync(join(trash, 'info', 'left over.png.trashinfo'))).toBe(true);
  });

  let kept = '';
  let deletedAt = 0;

  it('deletes with undo and refuses tokens that are not its own', async () => {
    writeFileSync(join(pictures, 'undo me.png'), PNG);
    writeFileSync(join(pictures, 'for good.png'), Buffer.concat([PNG, Buffer.from('x')]));

    kept = (await call('history_trash', { path: join(pictures, 'for good.png') })).ok as string;
    deletedAt = Date.now();
    expect(kept).toMatch(/^\d+-for good\.png$/);
    expect(existsSync(join(pictures, 'for good.png'))).toBe(false);

    const token = (await call('history_trash', { path: join(pictures, 'undo me.png') })).ok as string;
    expect(existsSync(join(pictures, 'undo me.png'))).toBe(false);
    expect((await call('history_untrash', { token })).err).toBeUndefined();
    expect(readFileSync(join(pictures, 'undo me.png'))).toEqual(PNG);

    for (const bad of ['123-', '-a.png', '12a-a.png', '../1-a.png', '1-a/b.png']) {
      expect((await call('history_untrash', { token: bad })).err, bad).toBe('not a deleted capture');
    }
    expect((await call('history_trash', { path: '/etc/passwd' })).err).toBe('that file is not in the captures folder');
  });

  it('copies a picture, opens one in the editor, names the folder, and says what the text reader needs', async () => {
    const path = join(pictures, 'copy me.png');
    writeFileSync(path, PNG);
    expect((await call('history_copy', { path })).err).toBeUndefined();
    const copied = readPng(readClipboard('image/png'));
    expect([copied.width, copied.height, ...copied.rgba]).toEqual([1, 1, 255, 0, 0, 255]);

    writeFileSync(join(pictures, 'anim.gif'), 'GIF89a');
    expect((await call('history_open', { path: join(pictures, 'anim.gif') })).err).toBe('A GIF doesn’t open in the editor.');
    // The picture opens in the editor; while it is shown there it cannot be deleted.
    expect((await call('history_open', { path })).err).toBeUndefined();
    await waitFor(async () => (await control.window('editor'))?.visible, 'the editor');
    expect((await call('history_trash', { path })).err).toBe('That capture is open in the editor. Close it in the editor first.');
    await control.destroy('editor');
    await waitFor(async () => !(await control.window('editor')), 'the editor closed');

    expect((await call('history_folder')).ok).toBe('~/Pictures/Kinbolt');
    expect((await call('language_settings_open')).err).toMatch(/Install the package tesseract-ocr-[a-z-]+ /);
  });

  it('copies the remembered link of the version that was uploaded', async () => {
    const path = join(pictures, 'shared.png');
    writeFileSync(path, PNG);
    const st = statSync(path);
    const entry = { path, url: 'https://share.example/shared.png', bytes: st.size, modified: Math.floor(st.mtimeMs / 1000) };
    writeFileSync(join(app.folders.config, 'links.json'), JSON.stringify({ links: [entry] }));
    expect((await call('history_copy_link', { path })).err).toBeUndefined();
    expect(readClipboard().toString()).toBe(entry.url);
    const item = ((await call('history_items')).ok as { name: string; link: string | null }[]).find((i) => i.name === 'shared.png');
    expect(item?.link).toBe(entry.url);

    writeFileSync(path, Buffer.concat([PNG, PNG]));  // edited after the upload
    expect((await call('history_copy_link', { path })).err).toBe('That capture has no link.');
  });

  it('drags a capture into another window', async () => {
    const path = join(pictures, 'drag me.png');
    writeFileSync(path, PNG);
    const drop = spawn(probe('drop_window'), ['1200', '200', '400', '300'], { stdio: ['ignore', 'pipe', 'inherit'] });
    helpers.push(drop);
    let out = '';
    drop.stdout!.on('data', (d: Buffer) => (out += d.toString()));
    await waitFor(() => out.includes('shown'), 'the drop window');

    const win = (await control.window('history'))!;
    const sx = win.x + 200, sy = win.y + 200;
    xdotool('mousemove', String(sx), String(sy));
    xdotool('mousedown', '1');
    const started = await call('history_drag', { path });
    expect(started.err).toBeUndefined();
    for (let i = 1; i <= 10; i++) {
      xdotool('mousemove', String(Math.round(sx + ((1400 - sx) * i) / 10)), String(Math.round(sy + ((350 - sy) * i) / 10)));
      await new Promise((r) => setTimeout(r, 30));
    }
    xdotool('mousemove', '1402', '352');
    await new Promise((r) => setTimeout(r, 100));
    xdotool('mouseup', '1');
    await app.waitForLog('drag of drag me.png from history: Dropped');
    const dropped = await waitFor(() => out.match(/dropped: (\S+)/)?.[1], 'the dropped URI');
    expect(decodeURIComponent(dropped)).toBe(`file://${path}`);
  });

  // Last, so that the other cases run during the hold.
  it('moves a deleted capture to the Trash under its own name once the hold is over', async () => {
    expect(kept).not.toBe('');
    await waitFor(() => existsSync(join(trash, 'files', 'for good.png')), 'the Trash', 90_000, 250);
    expect(Date.now() - deletedAt).toBeGreaterThanOrEqual(64_000);
    expect(statSync(join(trash, 'files', 'for good.png')).size).toBe(PNG.length + 1);
    expect(readFileSync(join(trash, 'info', 'for good.png.trashinfo'), 'utf8')).toContain(
      `Path=${encodeURI(join(pictures, 'for good.png'))}`,
    );
    expect((await call('history_untrash', { token: kept })).err).toBe("It's already in the Trash. Put it back from there.");
    // The capture whose delete was undone stays where it is.
    expect(existsSync(join(pictures, 'undo me.png'))).toBe(true);
  }, 100_000);
});
