// What every window page but the overlay needs first: the UI library the views are drawn with, the
// platform marking on the root element and the rule that only text fields get a context menu.
export { h, render, Fragment, createRef } from 'preact';

export type Platform = 'windows' | 'macos' | 'linux' | 'other';

export function detectPlatform(userAgent: string): Platform {
  const ua = userAgent.toLowerCase();
  if (ua.includes('windows') || ua.includes('win32') || ua.includes('win64')) return 'windows';
  if (ua.includes('mac os x') || ua.includes('macintosh')) return 'macos';
  if (ua.includes('linux')) return 'linux';
  return 'other';
}

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'email', 'password', 'number', 'tel', '']);

/** True for targets that keep the system's context menu (cut, copy, paste). */
export function isTextField(target: EventTarget | null | undefined): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  if (el.isContentEditable) return true;
  const tag = el.tagName.toUpperCase();
  if (tag === 'TEXTAREA') return true;
  if (tag !== 'INPUT') return false;
  return TEXT_INPUT_TYPES.has((el.getAttribute('type') ?? '').toLowerCase());
}

interface KeyLike {
  key?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** Ctrl+W alone, on the systems whose windows close with it (Windows, and Linux with its PC keyboard). */
export function isCloseShortcut(e: KeyLike, platform: Platform): boolean {
  if (platform !== 'windows' && platform !== 'linux') return false;
  return e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey && (e.key ?? '').toLowerCase() === 'w';
}

let contextMenuBlocked = false;

function blockContextMenu(): void {
  if (contextMenuBlocked) return;
  contextMenuBlocked = true;
  window.addEventListener('contextmenu', (e) => {
    if (!isTextField(e.target)) e.preventDefault();
  });
}

/** Marks the root with the platform (only Windows is marked) and keeps the context menu to text fields. */
export function applyPlatform(root: HTMLElement = document.documentElement): Platform {
  blockContextMenu();
  const platform = detectPlatform(navigator.userAgent);
  if (platform === 'windows') root.setAttribute('data-platform', 'windows');
  else root.removeAttribute('data-platform');
  return platform;
}
