import { render } from 'preact';
import type { Platform } from '../shared/platform';
import type { PageWindow } from '../shared/window';

export interface PageStart {
  platform: Platform;
  query: URLSearchParams;
  win: PageWindow;
  mount: HTMLElement;
  pageLog: (message: string) => Promise<void>;
}

// The view is drawn by the window's own feature; until then the page stays empty.
export function start(page: PageStart): void {
  render(null, page.mount);
}
