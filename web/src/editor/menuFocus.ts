// The open menu's keys and focus in the document: moves the focus through its enabled items,
// closes it and gives the focus back to the button that opened it.
import { useLayoutEffect } from 'preact/hooks';
import type { RefObject } from 'preact';
import { menuKey, opensUpwards } from './menus';

interface MenuOwner {
  railMenuUp: boolean;
  closeMenus(): boolean;
  publish(): void;
}

const ITEMS = '[role^="menuitem"]:not(:disabled)';

/** A key while a menu is open; true when the key was used. */
export function menuKeyDown(owner: MenuOwner, e: KeyboardEvent): boolean {
  const menu = document.querySelector<HTMLElement>('.ed-menu');
  if (!menu) return false;
  const items = [...menu.querySelectorAll<HTMLElement>(ITEMS)];
  const at = items.indexOf(document.activeElement as HTMLElement);
  const act = menuKey(e.key, items.length, at < 0 ? null : at);
  if (act.do === 'leave') return false;
  e.preventDefault();
  if (act.do === 'focus') items[act.index].focus();
  else if (act.do === 'close') {
    const opener = document.querySelector<HTMLElement>('[aria-haspopup="menu"][aria-expanded="true"]');
    owner.closeMenus();
    if (e.key === 'Escape') opener?.focus();
  }
  return true;
}

/** A menu opened from the keyboard: once it is drawn, its checked item, else its first enabled one, takes the focus. */
export function focusOpenedMenu(): void {
  setTimeout(() => {
    const menu = document.querySelector<HTMLElement>('.ed-menu');
    const el = menu?.querySelector<HTMLElement>('[aria-checked="true"]:not(:disabled)') ?? menu?.querySelector<HTMLElement>(ITEMS);
    el?.focus();
  }, 0);
}

/** A rail menu opens beside its button, upwards when downwards it would reach the window's bottom. */
export function useRailMenuPlace(owner: MenuOwner, menu: RefObject<HTMLElement>, button: RefObject<HTMLElement>): void {
  useLayoutEffect(() => {
    if (!menu.current || !button.current) return;
    const up = opensUpwards(button.current.getBoundingClientRect().top, menu.current.offsetHeight, innerHeight);
    if (up !== owner.railMenuUp) {
      owner.railMenuUp = up;
      owner.publish();
    }
  }, []);
}
