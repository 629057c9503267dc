import { render } from 'preact';
import { invoke } from '../shared/ipc';
import { listen } from '../shared/event';
import { prefersReducedMotion } from '../shared/motion';
import type { Platform } from '../shared/platform';
import { Border } from './Border';
import { CHIP_START_WIDTH, layout, pollChanges, shownRects, type Area } from './layout';

export interface PageStart {
  platform: Platform;
  query: URLSearchParams;
  mount: HTMLElement;
  pageLog: (message: string) => Promise<void>;
}

interface Status {
  phase: string;
  paused: boolean;
  elapsed: number;
}

export function start(page: PageStart): void {
  const reducedMotion = prefersReducedMotion();
  let area: Area | null = null;
  let paused = false;
  let seconds = 0;
  let chipWidth = CHIP_START_WIDTH;
  let sent = '';
  let take = 0;
  let chip: HTMLElement | null = null;

  const draw = (): void => {
    if (!area) return;
    const l = layout(area, chipWidth);
    render(
      <Border view={{ area, layout: l, paused, seconds, take, reducedMotion }} chipRef={(el) => (chip = el)} />,
      page.mount,
    );
    const measured = chip && !area.counting ? Math.ceil(chip.getBoundingClientRect().width) : chipWidth;
    if (measured !== chipWidth) {
      chipWidth = measured;
      draw();
      return;
    }
    const rects = shownRects(l, area.counting, chipWidth);
    const text = JSON.stringify(rects);
    if (text === sent) return;
    sent = text;
    invoke('border_shape', { rects }).catch((e) => void page.pageLog(`shape failed: ${String(e)}`));
  };

  const newArea = (a: Area | null): void => {
    if (!a) return;
    area = a;
    paused = false;
    seconds = 0;
    sent = '';
    take += 1;
    draw();
  };

  const poll = (): void => {
    invoke<Status>('recording_status')
      .then((s) => {
        if (!pollChanges(s, paused, seconds)) return;
        paused = s.paused;
        seconds = Math.floor(s.elapsed);
        draw();
      })
      .catch(() => undefined);
  };

  void listen<Area>('border-area', (e) => newArea(e.payload));
  setInterval(poll, 500);
  invoke<Area | null>('border_info')
    .then(newArea)
    .catch((e) => void page.pageLog(`startup failed: ${String(e)}`));
}
