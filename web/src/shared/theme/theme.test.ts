// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const read = (name: string) => readFileSync(join(import.meta.dirname, name), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
const block = (css: string, selector: string) =>
  [...css.matchAll(new RegExp(`${selector.replace(/[[\]()]/g, '\\$&')}\\s*\\{([^}]*)\\}`, 'g'))].map((m) => m[1]);
const props = (body: string) => Object.fromEntries([...body.matchAll(/(--tk-[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));

describe('state classes', () => {
  const rules = [...read('states.css').matchAll(/\.(tk([hafd])-[0-9a-f]{7})(:[^{]+)\{([^}]*)\}/g)];
  const STATE: Record<string, string> = {
    h: ':hover:not(:disabled)',
    a: ':active:not(:disabled)',
    f: ':focus-visible',
    d: ':disabled',
  };

  it('are the 43 classes, sorted by name', () => {
    const names = rules.map((r) => r[1]);
    expect(names).toHaveLength(43);
    expect(names).toEqual([...names].sort());
  });

  it('each apply in their own state and win over inline styles', () => {
    for (const [, name, letter, selector, body] of rules) {
      expect(selector.trim(), name).toBe(STATE[letter]);
      const declarations = body.split(';').map((d) => d.trim()).filter(Boolean);
      expect(declarations.length, name).toBeGreaterThan(0);
      for (const d of declarations) expect(d, name).toMatch(/!important$/);
    }
  });
});

describe('tokens', () => {
  const css = read('tokens.css');
  const [light] = block(css, ':root');
  const dark = block(css, '@media (prefers-color-scheme: dark) {\n  :root');

  it('give the dark appearance its own colours but keep the floating surfaces and the scrim', () => {
    const darkColours = props(dark[0]);
    expect(darkColours['--tk-accent']).toBe('#2dd4bf');
    expect(darkColours['--tk-accent-fg']).toBe('#062b26');
    for (const name of Object.keys(darkColours)) expect(props(light), name).toHaveProperty(name);
    expect(Object.keys(darkColours).filter((n) => n.startsWith('--tk-hud-') || n === '--tk-scrim')).toEqual([]);
    expect(Object.keys(props(dark[1]))).toEqual(['--tk-shadow-hud']);
  });
});
