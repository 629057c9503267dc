import { describe, expect, it } from 'vitest';
import { acceleratorFromEvent, keyCaps, keyNameFromCode, shortcutConflict, type KeyboardPlatform } from './shortcut';

describe('keyNameFromCode', () => {
  const digits = Array.from({ length: 10 }, (_, d) => [`Digit${d}`, `${d}`]);
  const letters = Array.from({ length: 26 }, (_, i) => String.fromCharCode(65 + i)).map((l) => [`Key${l}`, l]);
  const functions = Array.from({ length: 24 }, (_, i) => [`F${i + 1}`, `F${i + 1}`]);
  const numpad = Array.from({ length: 10 }, (_, d) => [`Numpad${d}`, `num${d}`]);
  const named = [
    ['Space', 'Space'], ['Tab', 'Tab'], ['Enter', 'Enter'], ['Backslash', '\\'], ['Slash', '/'], ['Period', '.'],
    ['Comma', ','], ['Minus', '-'], ['Equal', '='], ['BracketLeft', '['], ['BracketRight', ']'], ['Backquote', '`'],
    ['Semicolon', ';'], ['Quote', "'"],
  ];
  const none = [
    'ArrowUp', 'ArrowLeft', 'Escape', 'Backspace', 'Delete', 'Home', 'End', 'PageUp', 'Insert', 'NumpadAdd',
    'NumpadEnter', 'NumpadDecimal', 'IntlBackslash', 'F123', 'Keya', 'Digit10', 'ShiftLeft', 'MetaLeft', '', 'toString',
  ].map((c) => [c, undefined]);
  it.each([...digits, ...letters, ...functions, ...numpad, ...named, ...none])('%s → %s', (code, part) => {
    expect(keyNameFromCode({ code })).toBe(part);
  });
});

type Mods = { meta?: boolean; ctrl?: boolean; alt?: boolean; shift?: boolean };
const press = (code: string, key: string, m: Mods = {}) => ({
  code,
  key,
  metaKey: !!m.meta,
  ctrlKey: !!m.ctrl,
  altKey: !!m.alt,
  shiftKey: !!m.shift,
});

describe('acceleratorFromEvent', () => {
  it.each<[string, ReturnType<typeof press>, KeyboardPlatform, string | undefined]>([
    ['⌘⇧2', press('Digit2', '@', { meta: true, shift: true }), 'macos', 'CmdOrCtrl+Shift+2'],
    ['⌘⌃⌥⇧K', press('KeyK', 'K', { meta: true, ctrl: true, alt: true, shift: true }), 'macos', 'CmdOrCtrl+Control+Alt+Shift+K'],
    ['Ctrl+Alt+F5 on Windows', press('F5', 'F5', { ctrl: true, alt: true }), 'windows', 'CmdOrCtrl+Alt+F5'],
    ['Win+Shift+S on Windows', press('KeyS', 'S', { meta: true, shift: true }), 'windows', 'Super+Shift+S'],
    ['Ctrl+Shift+2 on Linux', press('Digit2', '@', { ctrl: true, shift: true }), 'linux', 'CmdOrCtrl+Shift+2'],
    ['Ctrl+Super+Alt+Shift+P on Linux', press('KeyP', 'P', { ctrl: true, meta: true, alt: true, shift: true }), 'linux', 'CmdOrCtrl+Super+Alt+Shift+P'],
    ['Super+Space on Linux', press('Space', ' ', { meta: true }), 'linux', 'Super+Space'],
    ['Shift with A', press('KeyA', 'A', { shift: true }), 'macos', 'Shift+A'],
    ['the key position, not the typed character (AZERTY 2)', press('Digit2', 'é', { ctrl: true }), 'linux', 'CmdOrCtrl+2'],
    ['⌘ with the numeric pad 5', press('Numpad5', '5', { meta: true }), 'macos', 'CmdOrCtrl+num5'],
    ['a letter alone', press('KeyA', 'a'), 'macos', undefined],
    ['an arrow with ⌘', press('ArrowUp', 'ArrowUp', { meta: true }), 'macos', undefined],
    ['⌘ with Escape', press('Escape', 'Escape', { meta: true }), 'macos', undefined],
    ['⌘ on its own', press('MetaLeft', 'Meta', { meta: true }), 'macos', undefined],
    ['Ctrl on its own', press('ControlLeft', 'Control', { ctrl: true }), 'linux', undefined],
    ['Caps Lock with Shift', press('CapsLock', 'CapsLock', { shift: true }), 'linux', undefined],
  ])('%s', (_, e, platform, expected) => {
    expect(acceleratorFromEvent(e, platform)).toBe(expected);
  });

  it('takes the Mac rules by default and for other systems', () => {
    const e = press('KeyK', 'k', { meta: true });
    expect(acceleratorFromEvent(e)).toBe('CmdOrCtrl+K');
    expect(acceleratorFromEvent(e, 'other')).toBe('CmdOrCtrl+K');
  });
});

describe('keyCaps', () => {
  it.each<[string | undefined, KeyboardPlatform, string[]]>([
    ['', 'macos', []],
    [undefined, 'linux', []],
    ['CmdOrCtrl+Shift+2', 'macos', ['⌘', '⇧', '2']],
    ['CmdOrCtrl+Shift+2', 'windows', ['Ctrl', 'Shift', '2']],
    ['CmdOrCtrl+Shift+2', 'linux', ['Ctrl', 'Shift', '2']],
    ['CmdOrCtrl+Control+Alt+Shift+K', 'macos', ['⌘', '⌃', '⌥', '⇧', 'K']],
    ['Super+Alt+F5', 'windows', ['Win', 'Alt', 'F5']],
    ['Super+Alt+F5', 'linux', ['Super', 'Alt', 'F5']],
    ['Control+Space', 'linux', ['Ctrl', 'SPACE']],
    ['CmdOrCtrl+num5', 'macos', ['⌘', 'NUM5']],
    ['Alt+Tab', 'macos', ['⌥', 'TAB']],
    ['Shift+Enter', 'windows', ['Shift', 'ENTER']],
  ])('%s on %s', (accelerator, platform, caps) => {
    expect(keyCaps(accelerator, platform)).toEqual(caps);
  });
});

describe('shortcutConflict', () => {
  const taken = new Map([
    ['CmdOrCtrl+Shift+2', 'Capture area'],
    ['CmdOrCtrl+Shift+1', 'Record area'],
  ]);

  it.each<[string, KeyboardPlatform, string | undefined]>([
    ['CmdOrCtrl+Shift+4', 'macos', '⌘⇧4 belongs to macOS Screenshot (selection). Pick another combination.'],
    ['CmdOrCtrl+Shift+3', 'macos', '⌘⇧3 belongs to macOS Screenshot (whole screen). Pick another combination.'],
    ['CmdOrCtrl+Space', 'macos', '⌘SPACE belongs to Spotlight. Pick another combination.'],
    ['CmdOrCtrl+W', 'macos', '⌘W belongs to Close Window. Pick another combination.'],
    ['CmdOrCtrl+Alt+Shift+3', 'macos', undefined],
    ['CmdOrCtrl+Shift+4', 'windows', undefined],
    ['Super+Shift+S', 'windows', 'Windows keeps shortcuts with the Windows key for itself. Try Ctrl or Alt.'],
    ['CmdOrCtrl+Shift+4', 'linux', undefined],
    ['CmdOrCtrl+Q', 'linux', undefined],
    ['Super+Shift+S', 'linux', undefined],
    ['CmdOrCtrl+Shift+2', 'macos', 'Already used by Capture area. Try another.'],
    ['CmdOrCtrl+Shift+1', 'linux', 'Already used by Record area. Try another.'],
    ['CmdOrCtrl+Shift+9', 'linux', undefined],
  ])('%s on %s', (accelerator, platform, expected) => {
    expect(shortcutConflict(accelerator, taken, platform)).toBe(expected);
  });

  it('accepts a plain record as the taken map, and never reads inherited names', () => {
    expect(shortcutConflict('Alt+K', { 'Alt+K': 'Capture text' }, 'linux')).toBe('Already used by Capture text. Try another.');
    expect(shortcutConflict('constructor', {}, 'linux')).toBeUndefined();
  });
});
