import { describe, expect, it } from 'vitest';
import { dispatchKey, keyName, type KeyContext, type KeyLike } from './keys';

const ctx = (extra: Partial<KeyContext> = {}): KeyContext => ({
  saving: false,
  sheetOpen: false,
  popoverOpen: false,
  menuOpen: false,
  pictureMenuOpen: false,
  inTextField: false,
  hasPicture: true,
  tool: 'select',
  hasSelection: true,
  gesture: false,
  focusedButton: false,
  ...extra,
});
const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe('key dispatch', () => {
  it.each([
    ['Ctrl+Z undoes', key('z', { ctrlKey: true }), ctx(), { do: 'undo' }],
    ['Ctrl+Shift+Z redoes', key('Z', { ctrlKey: true, shiftKey: true }), ctx(), { do: 'redo' }],
    ['saving swallows everything', key('z', { ctrlKey: true }), ctx({ saving: true }), { do: 'swallow' }],
    ['Backspace in the hex field edits the field', key('Backspace'), ctx({ inTextField: true }), { do: 'none' }],
    ['Backspace elsewhere deletes the selection', key('Backspace'), ctx(), { do: 'delete' }],
    ['Shift+arrow nudges ten pixels', key('ArrowLeft', { shiftKey: true }), ctx(), { do: 'nudge', dx: -10, dy: 0 }],
    ['arrows do nothing during a gesture', key('ArrowUp'), ctx({ gesture: true }), { do: 'none' }],
    ['a tool letter in either case', key('r'), ctx(), { do: 'tool', tool: 'rect' }],
    ['never with Ctrl', key('r', { ctrlKey: true }), ctx(), { do: 'none' }],
    ['Ctrl+V works without a picture', key('v', { ctrlKey: true }), ctx({ hasPicture: false }), { do: 'paste' }],
    ['undo needs a picture', key('z', { ctrlKey: true }), ctx({ hasPicture: false }), { do: 'none' }],
    ['Enter applies the crop', key('Enter'), ctx({ tool: 'crop' }), { do: 'apply-crop' }],
    ['Enter on a focused button is the button’s', key('Enter'), ctx({ tool: 'crop', focusedButton: true }), { do: 'none' }],
    ['[ rotates left in the picture menu', key('['), ctx({ pictureMenuOpen: true }), { do: 'rotate', q: -1 }],
    ['the sheet takes ? and Escape only', key('r'), ctx({ sheetOpen: true }), { do: 'none' }],
    ['? opens the sheet', key('?', { shiftKey: true }), ctx(), { do: 'sheet-toggle' }],
    ['Ctrl+minus zooms out', key('-', { ctrlKey: true }), ctx(), { do: 'zoom-out' }],
    ['Ctrl+Shift+H hides private details', key('H', { ctrlKey: true, shiftKey: true }), ctx(), { do: 'hide-private' }],
    ['an asked run takes Escape to cancel', key('Escape'), ctx({ privateAsked: true, privatePanel: true }), { do: 'private-cancel' }],
    ['an asked run leaves Ctrl+O working', key('o', { ctrlKey: true }), ctx({ privateAsked: true }), { do: 'open' }],
    ['an asked run stops everything else', key('z', { ctrlKey: true }), ctx({ privateAsked: true }), { do: 'none' }],
    ['Escape closes the panel before clearing the selection', key('Escape'), ctx({ privatePanel: true }), { do: 'private-cancel' }],
    ['Escape ends a gesture before the panel', key('Escape'), ctx({ privatePanel: true, gesture: true }), { do: 'escape' }],
  ] as const)('%s', (_n, k, c, want) => {
    expect(dispatchKey(k, c)).toEqual(want);
  });
});

it.each([
  ['Tab', 'Tab', 'Tab'],
  ['Unidentified', 'Tab', 'Tab'],
  ['Unidentified', 'F13', 'Unidentified'],
  ['a', 'KeyA', 'a'],
])('the key %s with the code %s is named %s', (k, code, name) => expect(keyName({ key: k, code })).toBe(name));
