import { describe, expect, it } from 'vitest';
import { actionForKey, fixedPoint, normaliseOpacity, requestedWidth, ResizeQueue, type Grip, type ResizeRequest } from './pin';

describe('grip drags', () => {
  it.each<[Grip, number, number, number, { fx: number; fy: number }]>([
    // grip, dx, dy → width asked of a 200 × 100 pin, fixed point
    ['e', 50, 0, 250, { fx: 0, fy: 0.5 }], // the left edge stays put
    ['w', 50, 0, 150, { fx: 1, fy: 0.5 }],
    ['s', 0, 20, 240, { fx: 0.5, fy: 0 }], // height 120 at 2:1
    ['n', 0, 20, 160, { fx: 0.5, fy: 1 }],
    ['nw', -10, -40, 280, { fx: 1, fy: 1 }], // the vertical move changes the width more
    ['nw', -30, -10, 230, { fx: 1, fy: 1 }], // the horizontal one does
    ['se', 10, 5, 210, { fx: 0, fy: 0 }], // a tie takes the horizontal one
  ])('%s by (%d, %d) asks %d', (grip, dx, dy, width, fixed) => {
    expect(requestedWidth(grip, dx, dy, 200, 100)).toBe(width);
    expect(fixedPoint(grip)).toEqual(fixed);
  });
});

describe('opacity', () => {
  it('steps down by tenths and stops at 20 %', () => {
    let o = 1;
    const seen: number[] = [];
    for (let i = 0; i < 10; i++) seen.push((o = normaliseOpacity(o - 0.1)));
    expect(seen.slice(0, 5)).toEqual([0.9, 0.8, 0.7, 0.6, 0.5]);
    expect(seen.slice(8)).toEqual([0.2, 0.2]);
  });
  it.each([
    [0.05, 0.2],
    [1.7, 1],
    [0.376, 0.38],
    [Number.NaN, 1],
    ['0.5', 1],
  ])('%s → %s', (value, want) => expect(normaliseOpacity(value)).toBe(want));
});

describe('keys', () => {
  const k = (key: string, mods: Partial<{ ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean }> = {}) => ({
    key,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    metaKey: false,
    ...mods,
  });
  it.each([
    [k('Escape'), false, 'close'],
    [k('Escape', { shiftKey: true }), false, null],
    [k('ArrowDown'), false, 'down'],
    [k('ArrowDown'), true, null], // the focused slider moves itself
    [k('c', { ctrlKey: true }), false, 'copy'],
    [k('C', { ctrlKey: true, shiftKey: true }), false, null],
    [k('=', { ctrlKey: true }), false, 'bigger'],
    [k('+', { ctrlKey: true, shiftKey: true }), false, 'bigger'],
    [k('_', { ctrlKey: true, shiftKey: true }), false, 'smaller'],
    [k('0', { ctrlKey: true }), false, 'own'],
    [k('c', { ctrlKey: true, altKey: true }), false, null],
    [k('c'), false, null],
  ])('%o (slider focused %s) → %s', (press, slider, want) => expect(actionForKey(press, slider)).toBe(want));
});

describe('ResizeQueue', () => {
  it('keeps one call in flight, skips what was overtaken and always sends the last request', async () => {
    const sent: ResizeRequest[] = [];
    const answers: number[] = [];
    const release: Array<() => void> = [];
    const queue = new ResizeQueue(
      (r) => {
        sent.push(r);
        return new Promise<number>((resolve) => release.push(() => resolve(r.width)));
      },
      (w) => answers.push(w),
      () => undefined,
    );
    for (const width of [210, 220, 230, 240]) queue.request({ width, fx: 0, fy: 0.5 });
    expect(sent.map((r) => r.width)).toEqual([210]);
    release.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent.map((r) => r.width)).toEqual([210, 240]);
    release.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(answers).toEqual([210, 240]);
    queue.request({ width: 300, fx: 0.5, fy: 0.5 });
    expect(sent.length).toBe(3);
  });
  it('goes on after a failed call', async () => {
    const failures: unknown[] = [];
    let calls = 0;
    const queue = new ResizeQueue(
      async (r) => {
        calls++;
        if (r.width === 1) throw 'not a size';
        return r.width;
      },
      () => undefined,
      (e) => failures.push(e),
    );
    queue.request({ width: 1, fx: 0, fy: 0 });
    await new Promise((r) => setTimeout(r, 0));
    queue.request({ width: 2, fx: 0, fy: 0 });
    await new Promise((r) => setTimeout(r, 0));
    expect(failures).toEqual(['not a size']);
    expect(calls).toBe(2);
  });
});
