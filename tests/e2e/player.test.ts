// The player window on a real recording (H.264 + AAC, as the recorder writes them): opened from
// the history window's place, played, seeked, trimmed and turned into a GIF through its page with
// real key presses and clicks; the stream refuses callers that were not given the file.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, newHome, waitFor, xdotool } from './support/app';
import { Control, TEST_PAGES } from './support/control';

let app: App;
let control: Control;
let folder: string;
const DEMO = () => join(folder, 'Demo.mp4');

function makeRecording(path: string, seconds: number): void {
  const r = spawnSync('ffmpeg', [
    '-hide_banner', '-nostdin', '-y', '-v', 'error',
    '-f', 'lavfi', '-i', `testsrc2=size=320x240:rate=30:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${seconds}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-bf', '0', '-g', '60', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-ar', '48000', '-ac', '2', '-movflags', '+faststart', '-shortest', path,
  ]);
  expect(r.status, r.stderr.toString()).toBe(0);
}

const inPlayer = <T>(script: string) => control.eval<T>('player', script);
const video = <T>(expr: string) => inPlayer<T>(`const v = document.querySelector('video'); return ${expr};`);

/** Clicks the middle of an element of the player page with the real pointer. */
async function clickOn(selector: string, fraction = 0.5): Promise<void> {
  const w = await control.window('player');
  const r = await inPlayer<{ x: number; y: number; width: number; height: number }>(
    `const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return {x: r.x, y: r.y, width: r.width, height: r.height};`,
  );
  const x = Math.round(w!.x + r.x + r.width * fraction);
  const y = Math.round(w!.y + r.y + r.height / 2);
  xdotool('mousemove', String(x), String(y));
  xdotool('click', '1');
}

beforeAll(async () => {
  const home = newHome();
  const sock = join(home, 'control.sock');
  app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: sock, KINBOLT_TEST_PAGES: TEST_PAGES } });
  control = await Control.connect(sock);
  folder = app.folders.pictures;
  mkdirSync(folder, { recursive: true });
  makeRecording(DEMO(), 12);
  // A page of the history window's place, which may open the player.
  await control.open('history', '__test__/bridge.html', { visible: false });
}, 60_000);

afterAll(async () => {
  control?.end();
  await app?.stop();
});

describe('player', () => {
  it('opens on a recording, shown at its size with the file name as its title', async () => {
    const refused = await control.eval<{ err?: string }>(
      'history',
      `return await settle(invoke('player_open', {path: ${JSON.stringify(join(folder, 'notes.txt'))}}))`,
    );
    expect(refused.err).toBeTruthy();
    const opened = await control.eval('history', `return await settle(invoke('player_open', {path: ${JSON.stringify(DEMO())}}))`);
    expect(opened).toEqual({ ok: null });
    const w = await waitFor(async () => {
      const p = await control.window('player');
      return p?.visible ? p : null;
    }, 'the player shown');
    expect(w.title).toBe('Demo.mp4');
    expect([w.width, w.height]).toEqual([960, 640]);
    await waitFor(() => video<number>('v.duration > 11 ? v.duration : 0'), 'the video to know its length', 20_000);
    const facts = await inPlayer<string>(`return document.querySelector('.facts').textContent`);
    expect(facts).toMatch(/^320 × 240 · 0:12 · [\d.]+ [KM]B · Saved to Pictures › Kinbolt$/);
  }, 60_000);

  it('plays on Space and seeks where the position bar is clicked', async () => {
    await press('space');
    await waitFor(() => video<boolean>('!v.paused && v.currentTime > 0.5'), 'the time to advance', 15_000);
    await press('k');
    await waitFor(() => video<boolean>('v.paused'), 'the pause');
    await clickOn('.position', 7 / 12);
    await waitFor(() => video<boolean>('Math.abs(v.currentTime - 7) < 0.3'), 'the seek to 7 s');
    // The seek came from bytes past the start of the file: the stream answers ranges.
    expect(await video<number>('v.buffered.length')).toBeGreaterThan(0);
  }, 40_000);

  it('trims from the chosen start into "Demo (trimmed).mp4" and shows that file', async () => {
    await press('t');
    await waitFor(() => inPlayer<boolean>(`return !!document.querySelector('.trim-bar')`), 'the trim range');
    await press('i');
    await waitFor(
      () => inPlayer<boolean>(`return /^Keeps 0:0(4\\.9|5|5\\.1) of 0:12/.test(document.querySelector('.trim-text').textContent)`),
      'the range from 7 s',
    );
    await press('Return');
    const trimmed = join(folder, 'Demo (trimmed).mp4');
    await waitFor(async () => (await control.window('player'))?.title === 'Demo (trimmed).mp4', 'the trimmed file', 30_000);
    expect(existsSync(trimmed)).toBe(true);
    expect(existsSync(DEMO())).toBe(true);
    await waitFor(() => video<boolean>('v.duration > 4.5 && v.duration < 5.5'), 'the trimmed length', 20_000);
    await waitFor(
      () => inPlayer<boolean>(`return document.querySelector('.toast')?.textContent.includes('Saved the trimmed video next to the original')`),
      'the trim toast',
    );
    expect(await inPlayer<boolean>(`return !document.querySelector('.trim-bar')`)).toBe(true);
  }, 60_000);

  it('saves the whole trimmed video as a GIF', async () => {
    await clickOn('.tool.gif');
    await waitFor(() => inPlayer<boolean>(`return /About \\d/.test(document.querySelector('.gif-size').textContent)`), 'the estimate', 30_000);
    const widths = await inPlayer<boolean[]>(
      `return [...document.querySelectorAll('[data-choice="width"]')].map((b) => b.disabled)`,
    );
    expect(widths).toEqual([false, true, true]);
    await press('Return');
    await waitFor(
      () => inPlayer<boolean>(`return document.querySelector('.gif-status')?.textContent === 'GIF saved'`),
      'the GIF',
      60_000,
    );
    const gif = readdirSync(folder).find((n) => n.endsWith('.gif'));
    expect(gif).toBeTruthy();
    expect(readFileSync(join(folder, gif!)).subarray(0, 6).toString()).toBe('GIF89a');
    await press('Escape');
    await waitFor(() => inPlayer<boolean>(`return !document.querySelector('.gif-panel')`), 'the panel closed');
  }, 90_000);

  it('streams only to the player page', async () => {
    const src = await video<string>('v.src');
    expect(src).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/recording\/[0-9a-f]{32}\/%2F/);
    const size = readFileSync(join(folder, 'Demo (trimmed).mp4')).length;
    const own = await inPlayer<[number, number]>(
      `const r = await fetch(${JSON.stringify(src)}); return [r.status, (await r.arrayBuffer()).byteLength]`,
    );
    expect(own).toEqual([206, size]);
    // Another window knows the lane and the path, but not the token that names the file: its
    // fetch is refused, and so is a request that names the path under any other token.
    const path = new URL(src).pathname.split('/').slice(3).join('/');
    const lane = await control.eval<{ origin: string; token: string }>('history', 'return window.__KINBOLT_LANE__');
    const guessed = await control.eval<string>(
      'history',
      `try { await fetch(${JSON.stringify(`${lane.origin}/recording/${lane.token}/${path}`)}); return 'read'; } catch { return 'refused'; }`,
    );
    expect(guessed).toBe('refused');
    const headers = { Origin: 'kinbolt://localhost' };
    for (const url of [`${lane.origin}/recording/${lane.token}/${path}`, `${lane.origin}/recording/${path}`]) {
      expect((await fetch(url, { headers })).status, url).toBe(403);
    }
    const allowed = await fetch(src, { headers: { ...headers, Range: 'bytes=-100' } });
    expect(allowed.status).toBe(206);
    expect(allowed.headers.get('content-range')).toBe(`bytes ${size - 100}-${size - 1}/${size}`);
    expect(allowed.headers.get('access-control-allow-origin')).toBe('kinbolt://localhost');
    expect((await fetch(src, { headers: { Origin: 'null' } })).headers.get('access-control-allow-origin')).toBeNull();
  }, 30_000);

  it('deletes the file shown as the history window does, held for undo, and closes', async () => {
    await clickOn('.tool.trash');
    await waitFor(async () => !(await control.window('player')), 'the player closed');
    expect(existsSync(join(folder, 'Demo (trimmed).mp4'))).toBe(false);
    const held = readdirSync(join(folder, '.kinbolt-deleted'));
    expect(held.some((name) => name.endsWith('-Demo (trimmed).mp4'))).toBe(true);
    expect(app.log()).toContain('history: deleted ');
  }, 30_000);
});

/** A real key press in the player window, which gets the keyboard focus first. */
async function press(key: string): Promise<void> {
  const id = xdotool('search', '--name', '^Demo').trim().split('\n')[0];
  xdotool('windowfocus', '--sync', id);
  xdotool('key', key === ' ' ? 'space' : key);
}
