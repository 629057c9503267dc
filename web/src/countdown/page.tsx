import { render } from 'preact';
import { invoke } from '../shared/ipc';
import { listen } from '../shared/event';
import type { Platform } from '../shared/platform';
import type { PageWindow } from '../shared/window';
import { Count } from './Count';
import { parseTick, startsAnew, viewOf, type Tick } from './ticks';

export interface PageStart {
  platform: Platform;
  query: URLSearchParams;
  win: PageWindow;
  mount: HTMLElement;
}

export function start(page: PageStart): void {
  let previous: Tick | null = null;
  let key = 0;
  let digit: HTMLElement | null = null;

  const restartDigit = () => {
    for (const a of digit?.getAnimations() ?? []) {
      a.cancel();
      a.play();
    }
  };

  const show = (tick: Tick | null) => {
    if (!tick) return;
    const anew = startsAnew(previous, tick);
    previous = tick;
    if (anew) key++;
    render(
      <Count key={key} view={viewOf(tick)} digitRef={(el) => (digit = el)} />,
      page.mount,
    );
    if (!anew) {
      restartDigit();
      return;
    }
    invoke('hud_show').catch(() => void page.win.show().catch(() => undefined));
  };

  const q = page.query;
  show(parseTick(q.get('n'), q.get('total'), q.get('esc'), q.get('rec')));
  void listen<Tick>('countdown', (e) => {
    const p = e.payload;
    show(parseTick(p.n, p.total, p.esc, p.recording));
  });
}
