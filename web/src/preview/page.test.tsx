// The card's loads with the core's commands faked and slow: a load that takes a while shows the
// card loading, but the first load of a page made before any capture never shows an empty card.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Platform } from '../shared/platform';
import type { PageWindow } from '../shared/window';

const core = vi.hoisted(() => ({
  // Each call with the fake time it was made at.
  calls: [] as Array<{ cmd: string; at: number }>,
  capture: false,
  infoMs: 0,
  pixelsMs: 0,
  listeners: {} as Record<string, (e: { payload: unknown }) => void>,
}));

const later = <T,>(ms: number, settle: () => T) =>
  new Promise<T>((resolve, reject) =>
    setTimeout(() => {
      try {
        resolve(settle());
      } catch (e) {
        reject(e);
      }
    }, ms),
  );

vi.mock('../shared/ipc', () => ({
  invoke: async (cmd: string) => {
    core.calls.push({ cmd, at: Date.now() });
    if (cmd !== 'preview_info') return null;
    return later(core.infoMs, () => {
      if (!core.capture) throw 'no capture to preview';
      return { width: 4, height: 2, full_width: 4, full_height: 2, path: null, copied: true, can_upload: false, capture_id: 7, text: null };
    });
  },
  invokeBytes: async (cmd: string) => {
    core.calls.push({ cmd, at: Date.now() });
    return later(core.pixelsMs, () => new ArrayBuffer(4 * 2 * 4));
  },
}));

vi.mock('../shared/event', () => ({
  listen: async (name: string, handler: (e: { payload: unknown }) => void) => {
    core.listeners[name] = handler;
    return () => undefined;
  },
}));

const { start } = await import('./page');

function startCard(): void {
  const mount = document.createElement('div');
  document.body.append(mount);
  start({
    platform: 'linux' as Platform,
    query: new URLSearchParams(),
    win: {} as PageWindow,
    mount,
    pageLog: async () => undefined,
  });
}

const shows = () => core.calls.filter((c) => c.cmd === 'hud_show').map((c) => c.at);

describe('the card while it loads', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 0 });
    core.calls = [];
    core.listeners = {};
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.replaceChildren();
  });

  it('made before any capture, with the core slow to answer, stays hidden', async () => {
    Object.assign(core, { capture: false, infoMs: 500, pixelsMs: 0 });
    startCard();
    await vi.advanceTimersByTimeAsync(2000);
    expect(core.calls.map((c) => c.cmd)).toContain('preview_info');
    expect(shows()).toEqual([]);
  });

  it.each([
    // The page's first load finds a capture: it shows loading once the capture is found.
    { load: 'first', infoMs: 500, shownAt: 500 + 120 },
    // A load for a new capture shows loading while the capture's record still comes.
    { load: 'for a new capture', infoMs: 500, shownAt: 120 },
  ])('a slow load $load shows the card loading, before its picture is in', async ({ load, infoMs, shownAt }) => {
    if (load !== 'first') {
      // The card made before any capture, hidden, hears of one.
      Object.assign(core, { capture: false, infoMs: 0, pixelsMs: 0 });
      startCard();
      await vi.advanceTimersByTimeAsync(1000);
      core.calls = [];
    }
    const started = Date.now();
    Object.assign(core, { capture: true, infoMs, pixelsMs: 1000 });
    if (load === 'first') startCard();
    else core.listeners['capture-changed']({ payload: null });
    await vi.advanceTimersByTimeAsync(infoMs + 1000 + 100);
    // Shown loading at that time, and once more when the picture is in.
    expect(shows()).toEqual([started + shownAt, started + infoMs + 1000]);
  });
});
