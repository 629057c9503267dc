import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTooltips, readDurationToken } from './tooltip';

const root = document.documentElement;

describe('readDurationToken', () => {
  afterEach(() => root.style.removeProperty('--t'));
  it.each([
    ['.45s', 450],
    ['0ms', 0],
    ['300', 300],
    ['1.5s', 1500],
    ['  90ms ', 90],
    ['12.5ms', 12.5],
    ['fast', 77],
    ['', 77],
  ])('%j → %d', (value, expected) => {
    if (value !== '') root.style.setProperty('--t', value);
    expect(readDurationToken('--t', 77)).toBe(expected);
  });
});

describe('tooltips', () => {
  const W = window.innerWidth;
  const H = window.innerHeight;
  const rects = new Map<Element, DOMRect>();
  let tipSize = { width: 80, height: 24 };

  const tip = () => document.querySelector<HTMLElement>('.tk-tip');
  const shown = () => !!tip() && !tip()!.hidden;
  const over = (el: Element) => el.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
  const out = (el: Element) => el.dispatchEvent(new PointerEvent('pointerout', { bubbles: true }));
  const element = (attrs: Record<string, string>, box = new DOMRect(100, 100, 40, 20)) => {
    const el = document.createElement('button');
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    document.body.appendChild(el);
    rects.set(el, box);
    return el;
  };

  beforeAll(() => {
    root.style.setProperty('--tk-delay-tooltip', '.45s');
    root.style.setProperty('--tk-delay-tooltip-warm', '0ms');
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains('tk-tip')) return new DOMRect(0, 0, tipSize.width, tipSize.height);
      return rects.get(this) ?? new DOMRect();
    });
    installTooltips();
    installTooltips();
  });

  let clock = Date.UTC(2026, 0, 1);
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime((clock += 60_000));
    tipSize = { width: 80, height: 24 };
  });

  afterEach(() => {
    document.dispatchEvent(new PointerEvent('pointerdown'));
    vi.advanceTimersByTime(5000);
    vi.useRealTimers();
    for (const el of rects.keys()) el.remove();
    rects.clear();
  });

  it('shows the text after 450 ms, below and centred, as plain text', () => {
    const el = element({ 'data-tip': '<b>Copy</b>' });
    over(el);
    vi.advanceTimersByTime(449);
    expect(shown()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(shown()).toBe(true);
    expect(tip()!.textContent).toBe('<b>Copy</b>');
    expect(tip()!.querySelector('b')).toBeNull();
    expect(tip()!.getAttribute('role')).toBe('tooltip');
    expect(tip()!.style.left).toBe(`${100 + 20 - 40}px`);
    expect(tip()!.style.top).toBe(`${100 + 20 + 6}px`);
    expect(document.querySelectorAll('.tk-tip')).toHaveLength(1);
  });

  it('shows at once within 800 ms of a tip hiding, and after the delay past that', () => {
    const a = element({ 'data-tip': 'A' });
    const b = element({ 'data-tip': 'B' });
    over(a);
    vi.advanceTimersByTime(450);
    out(a);
    expect(shown()).toBe(false);
    vi.advanceTimersByTime(799);
    over(b);
    expect(shown()).toBe(true);
    expect(tip()!.textContent).toBe('B');
    out(b);
    vi.advanceTimersByTime(801);
    over(a);
    expect(shown()).toBe(false);
    vi.advanceTimersByTime(450);
    expect(shown()).toBe(true);
  });

  it('does not start the warm period when a pending tip is cancelled', () => {
    const a = element({ 'data-tip': 'A' });
    over(a);
    vi.advanceTimersByTime(200);
    out(a);
    over(a);
    expect(shown()).toBe(false);
  });

  it('an empty data-tip shows nothing but cancels a pending tip; a disabled one cancels nothing', () => {
    const a = element({ 'data-tip': 'A' });
    const empty = element({ 'data-tip': '' });
    const disabled = element({ 'data-tip': 'D', 'data-tip-disabled': '' });
    over(a);
    vi.advanceTimersByTime(100);
    over(empty);
    vi.advanceTimersByTime(1000);
    expect(shown()).toBe(false);

    over(a);
    vi.advanceTimersByTime(100);
    over(disabled);
    vi.advanceTimersByTime(350);
    expect(shown()).toBe(true);
    expect(tip()!.textContent).toBe('A');
  });

  it('reacts to a child of the element and to keyboard focus', () => {
    const el = element({ 'data-tip': 'Undo' });
    const icon = document.createElement('span');
    el.appendChild(icon);
    over(icon);
    vi.advanceTimersByTime(450);
    expect(tip()!.textContent).toBe('Undo');
    out(icon);
    el.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
    expect(shown()).toBe(true);
  });

  it.each([
    ['⌘ ⇧ Z', ['⌘', '⇧', 'Z']],
    ['Ctrl   Y', ['Ctrl', 'Y']],
    ['   ', null],
  ])('key caps %j', (keys, caps) => {
    const el = element({ 'data-tip': 'Redo', 'data-tip-keys': keys });
    over(el);
    vi.advanceTimersByTime(450);
    const group = tip()!.querySelector('.keys');
    if (caps === null) expect(group).toBeNull();
    else expect([...group!.querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(caps);
    expect(tip()!.firstChild!.textContent).toBe('Redo');
  });

  it.each([
    ['flips above when below would cross the bottom margin', {}, new DOMRect(100, H - 30, 40, 20), [80, H - 30 - 24 - 6]],
    ['side placement, centred vertically', { 'data-tip-at': 'side' }, new DOMRect(100, 100, 40, 20), [146, 98]],
    ['a side tip at the right edge is pushed left, never flipped', { 'data-tip-at': 'side' }, new DOMRect(W - 30, 100, 20, 20), [W - 80 - 6, 98]],
    ['clamped to the left margin', {}, new DOMRect(0, 100, 10, 20), [6, 126]],
    ['clamped to the top margin when above crosses it too', {}, new DOMRect(100, 0, 40, H), [80, 6]],
  ])('%s', (_, attrs, box, [x, y]) => {
    const el = element({ 'data-tip': 'Tip', ...attrs }, box);
    over(el);
    vi.advanceTimersByTime(450);
    expect([tip()!.style.left, tip()!.style.top]).toEqual([`${x}px`, `${y}px`]);
  });

  it('a tip wider than the window sits at the margin', () => {
    tipSize = { width: W + 100, height: 24 };
    const el = element({ 'data-tip': 'A very long tip' });
    over(el);
    vi.advanceTimersByTime(450);
    expect(tip()!.style.left).toBe('6px');
  });

  it.each([
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['a pointer press', () => document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))],
    ['a wheel turn', () => document.dispatchEvent(new WheelEvent('wheel'))],
    ['the window losing focus', () => window.dispatchEvent(new FocusEvent('blur'))],
  ])('%s hides the tip and cancels a pending one', (_, act) => {
    const el = element({ 'data-tip': 'A' });
    over(el);
    vi.advanceTimersByTime(450);
    act();
    expect(shown()).toBe(false);
    vi.advanceTimersByTime(1000);
    over(el);
    vi.advanceTimersByTime(100);
    act();
    vi.advanceTimersByTime(1000);
    expect(shown()).toBe(false);
  });

  it('other keys leave the tip', () => {
    const el = element({ 'data-tip': 'A' });
    over(el);
    vi.advanceTimersByTime(450);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    expect(shown()).toBe(true);
  });
});
