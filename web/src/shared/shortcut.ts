// Recording a global shortcut from a key press, checking it, and showing it as key caps.
// An accelerator is modifier words in a fixed order, then one key part: "CmdOrCtrl+Shift+2".
// On a PC keyboard (Windows, Linux) Ctrl is "CmdOrCtrl" and the Windows/Super key "Super"; on a
// Mac keyboard Command is "CmdOrCtrl" and Control "Control".
import type { Platform } from './platform';

export type KeyboardPlatform = 'macos' | 'windows' | 'linux';

export const MODIFIER_KEYS: readonly string[] = ['Meta', 'Control', 'Alt', 'Shift', 'CapsLock'];

export const RESERVED_SHORTCUTS: Readonly<Record<string, string>> = {
  'CmdOrCtrl+Shift+3': 'macOS Screenshot (whole screen)',
  'CmdOrCtrl+Shift+4': 'macOS Screenshot (selection)',
  'CmdOrCtrl+Shift+5': 'macOS Screenshot (options)',
  'CmdOrCtrl+Shift+6': 'macOS Screenshot (Touch Bar)',
  'CmdOrCtrl+Space': 'Spotlight',
  'CmdOrCtrl+Tab': 'the application switcher',
  'CmdOrCtrl+Q': 'Quit',
  'CmdOrCtrl+W': 'Close Window',
};

/** The accelerator of the capture-area shortcut when the settings hold none. */
export const DEFAULT_CAPTURE_AREA = 'CmdOrCtrl+Shift+2';

/** The keyboard rules for a page's platform: Windows and Linux keep theirs, anything else takes the Mac ones. */
export function keyboardPlatform(platform: Platform | KeyboardPlatform = 'macos'): KeyboardPlatform {
  return platform === 'windows' || platform === 'linux' ? platform : 'macos';
}

const NAMED_CODES: Readonly<Record<string, string>> = {
  Space: 'Space',
  Tab: 'Tab',
  Enter: 'Enter',
  Backslash: '\\',
  Slash: '/',
  Period: '.',
  Comma: ',',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backquote: '`',
  Semicolon: ';',
  Quote: "'",
};

/** The key part for the physical key of the event, or undefined for a key that cannot be one. */
export function keyNameFromCode(e: { code?: string }): string | undefined {
  const code = e.code ?? '';
  let m: RegExpMatchArray | null;
  if ((m = code.match(/^Digit([0-9])$/))) return m[1];
  if ((m = code.match(/^Key([A-Z])$/))) return m[1];
  if (/^F[0-9]{1,2}$/.test(code)) return code;
  if ((m = code.match(/^Numpad([0-9])$/))) return 'num' + m[1];
  return Object.hasOwn(NAMED_CODES, code) ? NAMED_CODES[code] : undefined;
}

interface KeyEventLike {
  key?: string;
  code?: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The accelerator of a key press, or undefined while the press is not a complete combination. */
export function acceleratorFromEvent(e: KeyEventLike, platform: Platform | KeyboardPlatform = 'macos'): string | undefined {
  if (MODIFIER_KEYS.includes(e.key ?? '')) return undefined;
  const mac = keyboardPlatform(platform) === 'macos';
  const parts: string[] = [];
  if (mac) {
    if (e.metaKey) parts.push('CmdOrCtrl');
    if (e.ctrlKey) parts.push('Control');
  } else {
    if (e.ctrlKey) parts.push('CmdOrCtrl');
    if (e.metaKey) parts.push('Super');
  }
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (parts.length === 0) return undefined;
  const key = keyNameFromCode(e);
  if (key === undefined) return undefined;
  return [...parts, key].join('+');
}

const CAPS: Readonly<Record<KeyboardPlatform, Readonly<Record<string, string>>>> = {
  macos: { CmdOrCtrl: '⌘', Control: '⌃', Super: '⌘', Alt: '⌥', Shift: '⇧' },
  windows: { CmdOrCtrl: 'Ctrl', Control: 'Ctrl', Super: 'Win', Alt: 'Alt', Shift: 'Shift' },
  linux: { CmdOrCtrl: 'Ctrl', Control: 'Ctrl', Super: 'Super', Alt: 'Alt', Shift: 'Shift' },
};

/** The key-cap labels of an accelerator; an empty list for none. */
export function keyCaps(accelerator: string | null | undefined, platform: Platform | KeyboardPlatform = 'macos'): string[] {
  if (!accelerator) return [];
  const caps = CAPS[keyboardPlatform(platform)];
  return accelerator.split('+').map((part) => (Object.hasOwn(caps, part) ? caps[part] : part.toUpperCase()));
}

/**
 * Why an accelerator cannot be taken, or undefined when it can. `taken` maps the accelerator of
 * every other shortcut to that shortcut's label.
 */
export function shortcutConflict(
  accelerator: string,
  taken: ReadonlyMap<string, string> | Readonly<Record<string, string>>,
  platform: Platform | KeyboardPlatform = 'macos',
): string | undefined {
  const keyboard = keyboardPlatform(platform);
  if (keyboard === 'macos' && Object.hasOwn(RESERVED_SHORTCUTS, accelerator)) {
    return `${keyCaps(accelerator, 'macos').join('')} belongs to ${RESERVED_SHORTCUTS[accelerator]}. Pick another combination.`;
  }
  if (keyboard === 'windows' && accelerator.split('+').includes('Super')) {
    return 'Windows keeps shortcuts with the Windows key for itself. Try Ctrl or Alt.';
  }
  const label =
    taken instanceof Map
      ? taken.get(accelerator)
      : Object.hasOwn(taken, accelerator)
        ? (taken as Readonly<Record<string, string>>)[accelerator]
        : undefined;
  if (label !== undefined) return `Already used by ${label}. Try another.`;
  return undefined;
}
