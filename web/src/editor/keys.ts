// The one key dispatcher's decision: which action a key press reaches, from the page's state.
// Ctrl stands for the command key; Alt for the option key.
import { toolForKey, type ToolId } from './tools';

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  repeat?: boolean;
}

export interface KeyContext {
  saving: boolean;
  sheetOpen: boolean;
  popoverOpen: boolean;
  menuOpen: boolean;
  pictureMenuOpen: boolean;
  inTextField: boolean;
  hasPicture: boolean;
  tool: ToolId;
  hasSelection: boolean;
  gesture: boolean;
  focusedButton: boolean;
  /** A private-details run the user asked for is in progress. */
  privateAsked?: boolean;
  /** The private-details panel is open. */
  privatePanel?: boolean;
}

export type KeyAction =
  | { do: 'swallow' }
  | { do: 'none' }
  | { do: 'sheet-close' }
  | { do: 'sheet-toggle' }
  | { do: 'popover-close' }
  | { do: 'menu-key' }
  | { do: 'rotate'; q: 1 | -1 }
  | { do: 'leave-field' }
  | { do: 'open' | 'paste' | 'undo' | 'redo' | 'save' | 'copy' | 'get-link' | 'zoom-in' | 'zoom-out' | 'zoom-actual' | 'duplicate' }
  | { do: 'nudge'; dx: number; dy: number }
  | { do: 'apply-crop' }
  | { do: 'crop-escape' }
  | { do: 'escape' }
  | { do: 'hide-private' | 'private-cancel' }
  | { do: 'delete' }
  | { do: 'tool'; tool: ToolId };

/**
 * The key's name. WebKitGTK names Shift+Tab (the keyval ISO_Left_Tab) "Unidentified"; its code
 * still says Tab.
 */
export function keyName(e: { key: string; code: string }): string {
  return e.key === 'Unidentified' && e.code === 'Tab' ? 'Tab' : e.key;
}

const ARROWS: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

export function dispatchKey(e: KeyLike, s: KeyContext): KeyAction {
  const cmd = e.ctrlKey || e.metaKey;
  const k = e.key;
  if (s.saving) return { do: 'swallow' };
  if (s.privateAsked) {
    if (k === 'Escape') return { do: 'private-cancel' };
    const letter = k.length === 1 ? k.toLowerCase() : k;
    if (cmd && !e.shiftKey && !e.altKey && (letter === 'o' || letter === 'v')) return { do: letter === 'o' ? 'open' : 'paste' };
    return { do: 'none' };
  }
  if (s.sheetOpen) return k === 'Escape' || k === '?' ? { do: 'sheet-close' } : { do: 'none' };
  if (s.popoverOpen && k === 'Escape') return { do: 'popover-close' };
  if (s.menuOpen) return { do: 'menu-key' };
  if (s.pictureMenuOpen) {
    if (k === '[' || k === ']') return { do: 'rotate', q: k === '[' ? -1 : 1 };
    return { do: 'menu-key' };
  }
  if (s.inTextField) return k === 'Enter' || k === 'Escape' ? { do: 'leave-field' } : { do: 'none' };
  if (k === '?' && !cmd) return { do: 'sheet-toggle' };
  const letter = k.length === 1 ? k.toLowerCase() : k;
  if (cmd && !e.shiftKey && !e.altKey && letter === 'o') return { do: 'open' };
  if (cmd && !e.shiftKey && !e.altKey && letter === 'v') return { do: 'paste' };
  if (!s.hasPicture) return { do: 'none' };
  if (cmd) {
    if (letter === 'z') return { do: e.shiftKey ? 'redo' : 'undo' };
    if (letter === 's' && !e.shiftKey) return { do: 'save' };
    if (letter === 'h' && e.shiftKey) return { do: 'hide-private' };
    if (letter === 'c' && !e.shiftKey) return { do: 'copy' };
    if (letter === 'u' && !e.shiftKey) return { do: 'get-link' };
    if (k === '=' || k === '+') return { do: 'zoom-in' };
    if (k === '-' || k === '_') return { do: 'zoom-out' };
    if (k === '0') return { do: 'zoom-actual' };
    if (letter === 'd' && !e.shiftKey) return { do: 'duplicate' };
    return { do: 'none' };
  }
  const arrow = ARROWS[k];
  if (arrow) {
    if (!s.hasSelection || s.gesture) return { do: 'none' };
    const step = e.shiftKey ? 10 : 1;
    return { do: 'nudge', dx: arrow[0] * step, dy: arrow[1] * step };
  }
  if (k === '[' || k === ']') return { do: 'rotate', q: k === '[' ? -1 : 1 };
  if (k === 'Enter' && s.focusedButton) return { do: 'none' };
  if (s.tool === 'crop' && (k === 'Enter' || k === 'Escape')) return { do: k === 'Enter' ? 'apply-crop' : 'crop-escape' };
  if (k === 'Escape' && s.privatePanel && !s.gesture) return { do: 'private-cancel' };
  if (k === 'Escape') return { do: 'escape' };
  if ((k === 'Backspace' || k === 'Delete') && s.hasSelection) return { do: 'delete' };
  if (!e.altKey && k.length === 1) {
    const tool = toolForKey(k);
    if (tool) return { do: 'tool', tool };
  }
  return { do: 'none' };
}
