// The shared page layer in the real web view: error forwarding into the log, the context-menu
// rule under real right clicks, the theme following GtkSettings, tooltip timing under a real
// pointer, and a picture of the icon set in both appearances, kept in artifacts/ for review.
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { App, newHome, run, waitFor, xdotool } from './support/app';
import { Control, type OpenOptions } from './support/control';
import { ICON_NAMES, iconMarkup } from '../../web/src/shared/icons';

const ARTIFACTS = join(import.meta.dirname, 'artifacts');
const LABEL = 'settings';

interface Session {
  app: App;
  control: Control;
}

async function startSession(gtkSettings?: string): Promise<Session> {
  const home = newHome();
  if (gtkSettings) {
    mkdirSync(join(home, '.config/gtk-3.0'), { recursive: true });
    writeFileSync(join(home, '.config/gtk-3.0/settings.ini'), `[Settings]\n${gtkSettings}\n`);
  }
  const app = await App.start({ home, env: { KINBOLT_TEST_CONTROL: join(home, 'control.sock') } });
  const control = await Control.connect(join(home, 'control.sock'));
  return { app, control };
}

async function endSession(s: Session | undefined) {
  s?.control.end();
  if (s) await s.app.stop();
}

// Opens the settings page under its own label and waits until its start-up has run: its modules
// set the event entry point in the same evaluation as the start-up.
async function openPage(control: Control, options: OpenOptions = {}) {
  await control.open(LABEL, 'settings.html', options);
  await waitFor(() => control.eval<boolean>(LABEL, "return typeof window.__kinbolt_event === 'function'"), 'page start-up');
}

async function closePage(control: Control) {
  if (await control.window(LABEL)) await control.destroy(LABEL);
}

// Test content goes into an element of its own beside the page's mount.
const inject = (control: Control, html: string, script = '') =>
  control.eval(
    LABEL,
    `const host = document.createElement('div'); host.innerHTML = ${JSON.stringify(html)}; document.body.appendChild(host); ${script}; return null`,
  );

// Puts the pointer on a point of the page (the test display has no window manager: no frames).
async function pointAt(control: Control, x: number, y: number) {
  const w = (await control.window(LABEL))!;
  xdotool('mousemove', '--sync', String(w.x + x), String(w.y + y));
}

// How many of the application's windows are on screen: a context menu adds its own.
const shownWindows = (app: App) =>
  spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(app.proc.pid)])
    .stdout.toString()
    .split('\n')
    .filter((l) => l.trim() !== '').length;

const tokens = (control: Control) =>
  control.eval<Record<string, string | null>>(
    LABEL,
    `const s = getComputedStyle(document.documentElement);
     const t = (n) => s.getPropertyValue(n).trim();
     return { accent: t('--tk-accent'), accentFg: t('--tk-accent-fg'), hud: t('--tk-hud-bg'), scrim: t('--tk-scrim'),
              line: t('--tk-canvas-line'), hover: t('--tk-dur-hover'), delay: t('--tk-delay-tooltip'),
              platform: document.documentElement.getAttribute('data-platform') }`,
  );

async function iconGallery(appearance: 'light' | 'dark', control: Control) {
  const svg = (name: string, size: number, colour: string) =>
    `<svg viewBox="0 0 16 16" width="${size}" height="${size}" fill="none" stroke="currentColor" stroke-width="1.5" ` +
    `stroke-linecap="square" stroke-linejoin="miter" style="color:${colour}">${iconMarkup(name)}</svg>`;
  const cells = ICON_NAMES.map(
    (name) =>
      `<figure style="margin:0;width:88px;display:flex;flex-direction:column;align-items:center;gap:6px">` +
      `${svg(name, 32, 'var(--tk-fg)')}${svg(name, 16, 'var(--tk-accent)')}` +
      `<figcaption style="font-size:10px;color:var(--tk-muted)">${name}</figcaption></figure>`,
  ).join('');
  await openPage(control, { x: 0, y: 0, width: 920, height: 760 });
  await inject(
    control,
    `<div data-app style="position:fixed;inset:0;display:flex;flex-wrap:wrap;align-content:flex-start;gap:4px 0;padding:12px;background:var(--tk-panel)">${cells}</div>`,
  );
  const w = (await control.window(LABEL))!;
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = join(ARTIFACTS, `icons-${appearance}.png`);
  // The panel colour in the corner and a picture holding far more than the panel colour tell
  // that the web view has painted the whole gallery: every icon drew something.
  const panelRed = appearance === 'light' ? 0xff : 0x26;
  await waitFor(() => {
    run('import', ['-window', 'root', '-crop', `${w.width}x${w.height}+${w.x}+${w.y}`, file]);
    const corner = Number(run('convert', [file, '-format', '%[fx:int(255*p{4,4}.r+.5)]', 'info:']).toString());
    const colours = Number(run('convert', [file, '-format', '%k', 'info:']).toString());
    return corner === panelRed && colours > 50;
  }, `the ${appearance} gallery on screen`);
}

// One instance runs at a time: the light session ends before the dark one starts.
let lightTokens: Record<string, string | null>;

describe('in the light appearance', () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession();
  });
  afterAll(() => endSession(s));
  afterEach(() => closePage(s.control));

  it('forwards 20 errors of a page load, then one notice, then nothing; a new load starts afresh', async () => {
    const { app, control } = s;
    await openPage(control, { width: 500, height: 300 });
    await control.eval(LABEL, 'for (let i = 1; i <= 25; i++) setTimeout(() => { throw new Error("boom " + i); }); return null');
    await app.waitForLog('[settings] more page errors follow; not logging them');
    await control.eval(LABEL, 'Promise.reject({kind: "network", message: "down"}); return null');
    const lines = () => app.log().split('\n').filter((l) => l.includes('[settings] '));
    const errors = lines().filter((l) => l.includes('[settings] page error: '));
    expect(errors).toHaveLength(20);
    expect(errors[0]).toMatch(/\[settings\] page error: .*boom 1\b/);
    expect(errors[19]).toMatch(/boom 20\b/);

    await control.destroy(LABEL);
    await openPage(control, { width: 500, height: 300 });
    await control.eval(LABEL, 'Promise.reject("after reload"); return null');
    await app.waitForLog('[settings] unhandled rejection: after reload');
    expect(lines().filter((l) => l.includes('network'))).toEqual([]);
  });

  it('keeps the system context menu on text and password fields and suppresses it elsewhere', async () => {
    const { app, control } = s;
    await openPage(control, { x: 200, y: 200, width: 400, height: 300 });
    const field = (html: string, top: number) => html.replace('>', ` style="position:fixed;left:20px;top:${top}px;width:150px;height:30px">`);
    await inject(
      control,
      field('<input id="text">', 20) +
        field('<input id="secret" type="password">', 80) +
        field('<button id="button">Press</button>', 140) +
        field('<input id="box" type="checkbox">', 200),
      "window.menus = []; window.addEventListener('contextmenu', (e) => window.menus.push([e.target.id, e.defaultPrevented]))",
    );
    const alone = shownWindows(app);
    const cases = [[35, 'text', true], [95, 'secret', true], [155, 'button', false], [215, 'box', false]] as const;
    for (const [y, id, menu] of cases) {
      await pointAt(control, 40, y);
      xdotool('click', '3');
      await waitFor(async () => (await control.eval<[string, boolean][]>(LABEL, 'return window.menus')).some(([t]) => t === id), `right click on ${id}`);
      if (!menu) continue;
      // The menu shows, and Escape goes to it only once it is up: without a menu the page takes
      // Escape as a request to close the window.
      await waitFor(() => shownWindows(app) > alone, `the context menu on ${id}`);
      xdotool('key', 'Escape');
      await waitFor(() => shownWindows(app) === alone, `the context menu on ${id} to close`);
    }
    expect(await control.window(LABEL)).toBeDefined();
    expect(await control.eval(LABEL, 'return window.menus')).toEqual([
      ['text', false],
      ['secret', false],
      ['button', true],
      ['box', true],
    ]);
  });

  it('takes the light values and full motion by default, and marks no platform on Linux', async () => {
    await openPage(s.control, { width: 400, height: 300 });
    lightTokens = await tokens(s.control);
    expect(lightTokens).toEqual({
      accent: '#0d9488',
      accentFg: '#ffffff',
      hud: 'rgba(24, 24, 27, .96)',
      scrim: 'rgba(0, 0, 0, .45)',
      line: '#0d9488',
      hover: '90ms',
      delay: '.45s',
      platform: null,
    });
  });

  it('shows a tooltip about 450 ms after the pointer arrives, and at once within the warm period', async () => {
    const { app, control } = s;
    await openPage(control, { x: 200, y: 200, width: 400, height: 300 });
    await inject(
      control,
      '<button id="a" data-tip="First" style="position:fixed;left:20px;top:20px;width:80px;height:30px">A</button>' +
        '<button id="b" data-tip="Second" data-tip-keys="Ctrl Shift B" style="position:fixed;left:100px;top:20px;width:80px;height:30px">B</button>',
      `const tip = () => document.querySelector('.tk-tip');
       window.tipLog = [];
       // Registered after the tooltips' own listener: sees whether the tip is already up.
       document.addEventListener('pointerover', (e) => {
         const el = e.target.closest && e.target.closest('[data-tip]');
         if (el) tipLog.push({ over: el.id, at: performance.now(), up: !!tip() && !tip().hidden && tip().firstChild.textContent === el.dataset.tip });
       });
       new MutationObserver(() => {
         const t = tip();
         if (t && !t.hidden) tipLog.push({ shown: t.firstChild.textContent, at: performance.now() });
       }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] })`,
    );
    type Entry = { over?: string; shown?: string; at: number; up?: boolean };
    const log = () => control.eval<Entry[]>(LABEL, 'return tipLog');
    const after = async (from: number, test: (e: Entry) => boolean, what: string) =>
      waitFor(async () => (await log()).slice(from).find(test), what);

    await pointAt(control, 300, 250);
    await pointAt(control, 50, 35);
    const over = await after(0, (e) => e.over === 'a', 'pointer over A');
    expect(over.up).toBe(false);
    const shown = await after(0, (e) => e.shown === 'First', 'tip of A');
    expect(shown.at - over.at).toBeGreaterThanOrEqual(440);
    expect(shown.at - over.at).toBeLessThan(1500);

    const from = (await log()).length;
    await pointAt(control, 140, 35);
    expect((await after(from, (e) => e.over === 'b', 'pointer over B')).up).toBe(true);
    expect(await control.eval(LABEL, 'return [...document.querySelectorAll(".tk-tip kbd")].map((k) => k.textContent)')).toEqual([
      'Ctrl',
      'Shift',
      'B',
    ]);
  });

  it('draws every icon; the picture is kept for review', () => iconGallery('light', s.control));
});

describe('when GtkSettings asks for dark and no animations', () => {
  let s: Session;
  beforeAll(async () => {
    s = await startSession('gtk-application-prefer-dark-theme=1\ngtk-enable-animations=0');
  });
  afterAll(() => endSession(s));
  afterEach(() => closePage(s.control));

  it('takes the dark colours and reduced motion, and keeps the floating surfaces and the canvas', async () => {
    await openPage(s.control, { width: 400, height: 300 });
    expect(await tokens(s.control)).toEqual({ ...lightTokens, accent: '#2dd4bf', accentFg: '#062b26', hover: '0ms' });
  });

  it('draws every icon; the picture is kept for review', () => iconGallery('dark', s.control));

  it('the settings and welcome views mark their roots, so nothing on the welcome page animates for ever', async () => {
    for (const label of ['settings', 'welcome']) {
      await s.control.open(label, `${label}.html`);
      await waitFor(
        () => s.control.eval<boolean>(label, "return document.getElementById('app')?.firstElementChild?.hasAttribute('data-app') === true"),
        `the ${label} view's root`,
      );
    }
    // Every animation left is one short fade: the mark and the key caps no longer loop.
    const animated = await s.control.eval<{ name: string; duration: string; count: string }[]>(
      'welcome',
      `return [...document.querySelectorAll('#app *:not([data-spin])')]
         .map((el) => getComputedStyle(el))
         .filter((st) => st.animationName !== 'none')
         .map((st) => ({ name: st.animationName, duration: st.animationDuration, count: st.animationIterationCount }))`,
    );
    expect(animated.length).toBeGreaterThan(0);
    for (const a of animated) {
      expect(a.count, a.name).toBe('1');
      expect(parseFloat(a.duration), a.name).toBeLessThanOrEqual(0.12);
    }
    await s.control.destroy('welcome');
  });
});
