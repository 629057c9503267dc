import { describe, expect, it } from 'vitest';
import { parseTick, startsAnew, viewOf, type Tick } from './ticks';

describe('parseTick', () => {
  it.each([
    // n, total, esc, rec → tick
    ['3', '5', '1', '0', { n: 3, total: 5, esc: true, recording: false }],
    ['3', '2', '0', '1', { n: 3, total: 3, esc: false, recording: true }], // total below n is raised
    ['2.6', 'x', 'true', 'yes', { n: 3, total: 3, esc: false, recording: false }], // only "1" or true count
    [4, 10, true, false, { n: 4, total: 10, esc: true, recording: false }], // an event's payload
    ['0', '3', '1', '1', null],
    ['abc', '3', '1', '1', null],
    [null, '3', '1', '1', null],
  ])('n=%s total=%s esc=%s rec=%s', (n, total, esc, rec, want) => {
    expect(parseTick(n, total, esc, rec)).toEqual(want);
  });
});

describe('startsAnew', () => {
  const t = (n: number, total = 3, recording = false): Tick => ({ n, total, esc: true, recording });
  it('re-keys once for 3, 2, 1 and again for a following countdown from 3', () => {
    const seq = [t(3), t(2), t(1), t(3), t(2)];
    const anew: boolean[] = [];
    let previous: Tick | null = null;
    for (const tick of seq) {
      anew.push(startsAnew(previous, tick));
      previous = tick;
    }
    expect(anew).toEqual([true, false, false, true, false]);
  });
  it('a changed total or kind starts anew', () => {
    expect(startsAnew(t(3, 5), t(2, 4))).toBe(true);
    expect(startsAnew(t(3), t(2, 3, true))).toBe(true);
  });
});

it('words the view for a capture and a recording', () => {
  expect(viewOf({ n: 2, total: 3, esc: true, recording: false })).toEqual({
    n: 2,
    total: 3,
    word: 'Capturing',
    hint: 'Esc to cancel',
  });
  expect(viewOf({ n: 1, total: 3, esc: false, recording: true }).word).toBe('Recording');
  expect(viewOf({ n: 1, total: 3, esc: false, recording: true }).hint).toBe('');
});
