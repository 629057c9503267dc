import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { vi } from 'vitest';
import { RELEASE_SETTLE_MS, watchRelease } from './released';

const mouse = (target: EventTarget, type: string, init: MouseEventInit = {}) =>
  target.dispatchEvent(new MouseEvent(type, { button: 0, buttons: type === 'mouseup' ? 0 : 1, ...init }));

describe('watchRelease', () => {
  let target: EventTarget;
  let done: string[];
  const track = (p: Promise<void>, name: string) => void p.then(() => done.push(name));
  const flush = async (ms: number) => {
    await vi.advanceTimersByTimeAsync(ms);
  };

  beforeEach(() => {
    vi.useFakeTimers();
    target = new EventTarget();
    done = [];
  });
  afterEach(() => vi.useRealTimers());

  it('is fulfilled at once while the button is up', async () => {
    const w = watchRelease(target);
    track(w.released(), 'up');
    await flush(0);
    expect(done).toEqual(['up']);
    expect(w.isDown()).toBe(false);
  });

  it('waits for the release, then the settle time, and resumes every waiter', async () => {
    const w = watchRelease(target);
    mouse(target, 'mousedown');
    expect(w.isDown()).toBe(true);
    track(w.released(), 'a');
    track(w.released(), 'b');
    await flush(1000);
    expect(done).toEqual([]);
    mouse(target, 'mouseup');
    expect(w.isDown()).toBe(false);
    await flush(RELEASE_SETTLE_MS - 1);
    expect(done).toEqual([]);
    await flush(1);
    expect(done).toEqual(['a', 'b']);
  });

  it('takes a move without the primary button as the lost release', async () => {
    const w = watchRelease(target, 60);
    mouse(target, 'mousedown');
    track(w.released(), 'moved');
    mouse(target, 'mousemove', { buttons: 1 });
    await flush(100);
    expect(done).toEqual([]);
    mouse(target, 'mousemove', { buttons: 2 });
    await flush(60);
    expect(done).toEqual(['moved']);
  });

  it('gives up after the time-out, and once only', async () => {
    const w = watchRelease(target);
    mouse(target, 'mousedown');
    track(w.released(), 'default');
    track(w.released(500), 'short');
    await flush(500);
    expect(done).toEqual(['short']);
    await flush(14_500);
    expect(done).toEqual(['short', 'default']);
    w.letGo();
    await flush(1000);
    expect(done).toEqual(['short', 'default']);
  });

  it('letGo releases at once', async () => {
    const w = watchRelease(target, 10);
    mouse(target, 'mousedown');
    track(w.released(), 'let go');
    w.letGo();
    await flush(10);
    expect(done).toEqual(['let go']);
  });

  it('ignores secondary presses and presses that the predicate excludes', () => {
    const w = watchRelease(target, 60, (e) => e.detail === 1);
    mouse(target, 'mousedown', { button: 2, buttons: 2 });
    expect(w.isDown()).toBe(false);
    mouse(target, 'mousedown', { detail: 1 });
    expect(w.isDown()).toBe(false);
    mouse(target, 'mousedown', { detail: 2 });
    expect(w.isDown()).toBe(true);
  });
});
