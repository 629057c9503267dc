import type { PageWindow } from '../shared/window';

export interface PageStart {
  query: URLSearchParams;
  win: PageWindow;
  pageLog: (message: string) => Promise<void>;
}

// The view is drawn by the window's own feature; until then the page stays empty.
export function start(page: PageStart): void {
  void page;
}
