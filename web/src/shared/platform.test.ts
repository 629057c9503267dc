import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyPlatform, detectPlatform, isCloseShortcut, isTextField, type Platform } from './platform';

const WEBKITGTK = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Edg/120.0';

describe('detectPlatform', () => {
  it.each([
    [WEBKITGTK, 'linux'],
    [MAC, 'macos'],
    [WINDOWS, 'windows'],
    ['something on WIN32', 'windows'],
    ['mac os x in lower case', 'macos'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 'other'],
    ['', 'other'],
  ])('%s → %s', (ua, expected) => {
    expect(detectPlatform(ua)).toBe(expected);
  });
});

describe('isTextField', () => {
  const input = (type?: string) => {
    const el = document.createElement('input');
    if (type !== undefined) el.setAttribute('type', type);
    return el;
  };
  it.each<[string, EventTarget | null, boolean]>([
    ['input without type', input(), true],
    ['empty type', input(''), true],
    ...['text', 'search', 'url', 'email', 'password', 'number', 'tel', 'TEXT'].map((t): [string, EventTarget, boolean] => [`input ${t}`, input(t), true]),
    ...['checkbox', 'range', 'button', 'submit', 'color', 'file', 'date'].map((t): [string, EventTarget, boolean] => [`input ${t}`, input(t), false]),
    ['text area', document.createElement('textarea'), true],
    ['button', document.createElement('button'), false],
    ['plain div', document.createElement('div'), false],
    ['text node', document.createTextNode('x'), false],
    ['no target', null, false],
  ])('%s', (_, target, expected) => {
    expect(isTextField(target)).toBe(expected);
  });

  it('counts an editable element and what is inside it', () => {
    const div = document.createElement('div');
    div.contentEditable = 'true';
    const span = document.createElement('span');
    div.appendChild(span);
    document.body.appendChild(div);
    expect(isTextField(div)).toBe(true);
    expect(isTextField(span)).toBe(true);
    div.remove();
  });
});

describe('isCloseShortcut', () => {
  const key = (key: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each<[string, ReturnType<typeof key>, Platform, boolean]>([
    ['Ctrl+W on Windows', key('w', { ctrlKey: true }), 'windows', true],
    ['Ctrl+W on Linux', key('w', { ctrlKey: true }), 'linux', true],
    ['Ctrl+W with caps lock on Linux', key('W', { ctrlKey: true }), 'linux', true],
    ['Ctrl+W on macOS', key('w', { ctrlKey: true }), 'macos', false],
    ['Cmd+W on macOS', key('w', { metaKey: true }), 'macos', false],
    ['Ctrl+W elsewhere', key('w', { ctrlKey: true }), 'other', false],
    ['Ctrl+Shift+W', key('W', { ctrlKey: true, shiftKey: true }), 'windows', false],
    ['Ctrl+Alt+W', key('w', { ctrlKey: true, altKey: true }), 'linux', false],
    ['Ctrl+Super+W', key('w', { ctrlKey: true, metaKey: true }), 'linux', false],
    ['W alone', key('w'), 'windows', false],
    ['Ctrl+Q', key('q', { ctrlKey: true }), 'windows', false],
  ])('%s', (_, e, platform, expected) => {
    expect(isCloseShortcut(e, platform)).toBe(expected);
  });
});

describe('applyPlatform', () => {
  afterEach(() => vi.restoreAllMocks());

  const withAgent = (ua: string) => vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);

  it('marks only Windows on the root and removes a stale mark elsewhere', () => {
    const root = document.createElement('html');
    withAgent(WINDOWS);
    expect(applyPlatform(root)).toBe('windows');
    expect(root.getAttribute('data-platform')).toBe('windows');
    withAgent(WEBKITGTK);
    expect(applyPlatform(root)).toBe('linux');
    expect(root.hasAttribute('data-platform')).toBe(false);
    withAgent(MAC);
    expect(applyPlatform(root)).toBe('macos');
    expect(root.hasAttribute('data-platform')).toBe(false);
  });

  it('keeps the context menu to text fields, with one listener however often it runs', async () => {
    vi.resetModules();
    const fresh = await import('./platform');
    const spy = vi.spyOn(window, 'addEventListener');
    fresh.applyPlatform(document.createElement('html'));
    fresh.applyPlatform(document.createElement('html'));
    expect(spy.mock.calls.filter(([type]) => type === 'contextmenu')).toHaveLength(1);

    const right = (el: Element) => {
      document.body.appendChild(el);
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
      el.dispatchEvent(e);
      el.remove();
      return e.defaultPrevented;
    };
    const password = Object.assign(document.createElement('input'), { type: 'password' });
    const checkbox = Object.assign(document.createElement('input'), { type: 'checkbox' });
    expect(right(document.createElement('input'))).toBe(false);
    expect(right(password)).toBe(false);
    expect(right(document.createElement('textarea'))).toBe(false);
    expect(right(document.createElement('button'))).toBe(true);
    expect(right(checkbox)).toBe(true);
    expect(right(document.createElement('p'))).toBe(true);
  });
});
