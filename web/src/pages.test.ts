// @vitest-environment node
// Builds the pages as the core's build does and checks what the shell will serve: every page file's
// head and body, which shared scripts each page loads, and the shared style layer in each sheet.
import { beforeAll, afterAll, describe, expect, it } from 'vitest';
import { build } from 'vite';
import { Window } from 'happy-dom';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const webRoot = resolve(import.meta.dirname, '..');
let out: string;
const { DOMParser } = new Window();

const PAGES: Record<string, { title: string; body: string; tkWindow?: boolean; tooltips: boolean }> = {
  overlay: {
    title: 'Kinbolt selection',
    body:
      'canvas#backdrop canvas#hud div#cross-v.cross[aria-hidden=true] div#cross-h.cross[aria-hidden=true] ' +
      'div#hint[role=note][data-kind=capture]',
    tooltips: false,
  },
  countdown: { title: 'Kinbolt countdown', body: 'div#app[data-app]', tooltips: false },
  border: { title: 'Kinbolt', body: 'div#app[data-app]', tooltips: false },
  recorder: { title: 'Recording', body: 'div#app[data-app]', tooltips: false },
  preview: { title: 'Kinbolt capture', body: 'div#app[data-app]', tooltips: true },
  pin: { title: 'Kinbolt pin', body: 'canvas#picture div#app', tooltips: true },
  editor: { title: 'Kinbolt', body: 'div#app', tooltips: true },
  player: { title: 'Kinbolt', body: 'div#app', tooltips: true },
  history: { title: 'Kinbolt · Recent Captures', body: 'div#app', tooltips: true },
  settings: { title: 'Kinbolt Settings', body: 'div#app', tkWindow: true, tooltips: true },
  update: { title: 'Kinbolt Update', body: 'div.drag[data-drag-region] div#app', tkWindow: true, tooltips: true },
  report: { title: 'Report a problem', body: 'div.drag[data-drag-region] div#app', tkWindow: true, tooltips: true },
  dialog: { title: 'Kinbolt', body: 'div#app[data-app]', tooltips: false },
  welcome: { title: 'Kinbolt', body: 'div.drag[data-drag-region] div#app', tkWindow: true, tooltips: true },
};

// What each shared chunk may import: the shell bindings sit under the event and window bindings,
// the icon element draws with the UI library, and nothing else depends on another chunk.
const CHUNK_IMPORTS: Record<string, string[]> = {
  'modulepreload-polyfill': [],
  pageErrors: [],
  platform: [],
  event: ['pageErrors'],
  window: ['event', 'pageErrors'],
  icons: [],
  Icon: ['icons', 'platform'],
  tooltip: [],
  copied: [],
  released: [],
  plainTyping: [],
  motion: [],
  shortcut: [],
  sliderKeys: [],
  card: [],
  videoUpload: [],
  // The editor's PNG strip worker: a script of its own that imports nothing.
  stripWorker: [],
};

const chunkName = (file: string) => file.replace(/^\/?assets\//, '').replace(/-[A-Za-z0-9_-]{8}\.(js|css)$/, '');
const parse = (page: string) => new DOMParser().parseFromString(readFileSync(join(out, `${page}.html`), 'utf8'), 'text/html');
const asset = (file: string) => readFileSync(join(out, file), 'utf8');
const importsOf = (file: string) => [...asset(file).matchAll(/(?:import|from)\s*"\.\/([^"]+\.js)"/g)].map((m) => `/assets/${m[1]}`);

function closure(file: string, seen = new Set<string>()): Set<string> {
  for (const dep of importsOf(file)) if (!seen.has(dep)) closure(dep, seen.add(dep));
  return seen;
}

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'kinbolt-pages-'));
  await build({ configFile: join(webRoot, 'vite.config.ts'), root: webRoot, logLevel: 'silent', build: { outDir: out, emptyOutDir: true } });
}, 120_000);

afterAll(() => rmSync(out, { recursive: true, force: true }));

describe.each(Object.entries(PAGES))('%s.html', (page, spec) => {
  it('has the shared head shape and its title', () => {
    const doc = parse(page);
    expect(doc.documentElement.getAttribute('lang')).toBe('en');
    const head = [...doc.head.children];
    expect(head[0].outerHTML).toBe('<meta charset="UTF-8">');
    expect(head[1].getAttribute('name')).toBe('viewport');
    expect(head[1].getAttribute('content')).toBe('width=device-width, initial-scale=1.0');
    expect(head[2].tagName).toBe('TITLE');
    expect(head[2].textContent).toBe(spec.title);
    const entry = head[3];
    expect(entry.tagName).toBe('SCRIPT');
    expect(entry.getAttribute('type')).toBe('module');
    expect(entry.hasAttribute('crossorigin')).toBe(true);
    expect(chunkName(entry.getAttribute('src')!)).toBe(page);
    const preloads = head.slice(4, -1);
    for (const link of preloads) {
      expect(link.getAttribute('rel')).toBe('modulepreload');
      expect(link.hasAttribute('crossorigin')).toBe(true);
    }
    const sheet = head.at(-1)!;
    expect([sheet.getAttribute('rel'), sheet.hasAttribute('crossorigin')]).toEqual(['stylesheet', true]);
    expect(doc.querySelectorAll('link[rel=stylesheet]')).toHaveLength(1);
  });

  it('preloads exactly the shared scripts its entry needs', () => {
    const doc = parse(page);
    const entry = doc.querySelector('script')!.getAttribute('src')!;
    const preloaded = [...doc.querySelectorAll('link[rel=modulepreload]')].map((l) => l.getAttribute('href')!);
    expect(new Set(preloaded)).toEqual(closure(entry));
    const chunks = preloaded.map(chunkName);
    expect(chunks).toContain('modulepreload-polyfill');
    expect(chunks).toContain('pageErrors');
    expect(importsOf(entry)[0]).toMatch(/modulepreload-polyfill/);
    if (page === 'overlay') expect(chunks).not.toEqual(expect.arrayContaining(['platform']));
    if (page === 'overlay') expect(chunks).not.toContain('Icon');
    if (page === 'dialog') expect(chunks.filter((c) => c === 'event' || c === 'window')).toEqual([]);
    if (page === 'border') expect(chunks).not.toContain('window');
    if (page !== 'overlay') expect(chunks).toContain('platform');
  });

  it('has its body and no script in it', () => {
    const doc = parse(page);
    const signature = (el: Element) =>
      el.tagName.toLowerCase() +
      (el.id ? `#${el.id}` : '') +
      [...el.classList].map((c) => `.${c}`).join('') +
      [...el.attributes]
        .filter((a) => !['id', 'class'].includes(a.name))
        .map((a) => (a.value === '' ? `[${a.name}]` : `[${a.name}=${a.value}]`))
        .join('');
    expect(([...doc.body.children] as unknown as Element[]).map(signature).join(' ')).toBe(spec.body);
    expect(doc.body.classList.contains('tk-window')).toBe(!!spec.tkWindow);
    expect(doc.querySelectorAll('script')).toHaveLength(1);
    expect(doc.body.innerHTML).not.toMatch(/\son[a-z]+=/);
  });

  it('carries the whole shared style layer in its own sheet', () => {
    const doc = parse(page);
    const css = asset(doc.querySelector('link[rel=stylesheet]')!.getAttribute('href')!);
    const states = new Set(css.match(/\.tk[hafd]-[0-9a-f]{7}/g));
    expect(states.size).toBe(43);
    expect(new Set(css.match(/@keyframes [\w-]+/g)).size).toBe(37);
    expect(css).toMatch(/prefers-color-scheme:\s*dark/);
    expect(css).toMatch(/prefers-reduced-motion:\s*reduce/);
    expect(/--tk-loupe-size:\s*132;/.test(css)).toBe(true);
    expect(css.includes('.tk-tip')).toBe(spec.tooltips);
  });
});

describe('shared chunks', () => {
  it('import only what their role allows', () => {
    const scripts = readdirSync(join(out, 'assets')).filter((f) => f.endsWith('.js'));
    const shared = scripts.filter((f) => !Object.hasOwn(PAGES, chunkName(f)));
    expect(shared.map(chunkName).sort()).toEqual(
      expect.arrayContaining(['event', 'modulepreload-polyfill', 'pageErrors', 'platform', 'window']),
    );
    for (const file of shared) {
      const name = chunkName(file);
      expect(Object.keys(CHUNK_IMPORTS), `unexpected chunk ${name}`).toContain(name);
      expect(CHUNK_IMPORTS[name], name).toEqual(expect.arrayContaining(importsOf(`/assets/${file}`).map(chunkName)));
    }
  });

  it('serves the starter page with only the starter script and its own sheet', () => {
    const doc = parse('index');
    expect(doc.title).toBe('Kinbolt');
    expect(chunkName(doc.querySelector('script')!.getAttribute('src')!)).toBe('modulepreload-polyfill');
    expect(doc.querySelectorAll('link[rel=modulepreload]')).toHaveLength(0);
    expect(doc.querySelector('h1')!.textContent).toBe('Kinbolt');
    expect(asset(doc.querySelector('link[rel=stylesheet]')!.getAttribute('href')!)).not.toContain('tk-accent');
  });
});
