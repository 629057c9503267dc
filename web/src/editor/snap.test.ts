import { describe, expect, it } from 'vitest';
import type { Word } from './detect/rows';
import { segmentsOf, snapHighlight, WordCache } from './snap';

// Two rows of two columns, 20 pixels tall, 24 pixels apart (their padded rectangles overlap): words 50 wide with 10-pixel gaps,
// the right column 200 pixels further on (a wide gap).
const word = (text: string, line: number, x: number, y: number): Word => ({ text, line, x, y, w: 50, h: 20 });
const WORDS: Word[] = [
  word('a1', 0, 0, 0),
  word('a2', 0, 60, 0),
  word('a3', 0, 120, 0),
  word('R1', 1, 400, 0),
  word('b1', 2, 0, 24),
  word('b2', 2, 60, 24),
  word('b3', 2, 120, 24),
  word('R2', 3, 400, 24),
];
const segments = segmentsOf(WORDS);
const snap = (ax: number, ay: number, bx: number, by: number) =>
  snapHighlight(segments, { x: ax, y: ay }, { x: bx, y: by }, 600, 100).map((r) => [r.x, r.y, r.x + r.w, r.y + r.h]);

describe('segments', () => {
  it('cuts rows at wide gaps and numbers the rows from the top', () => {
    expect(segments.map((s) => [s.row, s.words.map((w) => w.text).join(' ')])).toEqual([
      [0, 'a1 a2 a3'],
      [0, 'R1'],
      [1, 'b1 b2 b3'],
      [1, 'R2'],
    ]);
  });
});

describe('snapping a highlight drag', () => {
  it.each([
    // From the middle of the first line to the middle of the second: two rows meeting halfway.
    ['down two lines', [85, 10, 85, 34], [[57, 0, 173, 22], [0, 22, 113, 47]]],
    ['the same backwards', [85, 34, 85, 10], [[57, 0, 173, 22], [0, 22, 113, 47]]],
    ['within one word', [70, 10, 80, 10], [[57, 0, 113, 23]]],
    // A drag in the left column never reaches the right one.
    ['the left column', [10, 10, 140, 34], [[0, 0, 173, 22], [0, 22, 173, 47]]],
    // The missing end is the last word the drag line leaves.
    ['from a word out into empty space', [10, 10, 300, 90], [[0, 0, 173, 22], [0, 22, 173, 47]]],
    // The missing start is the first word the drag line enters.
    ['across from empty space', [-40, 5, 100, 15], [[0, 0, 113, 23]]],
    ['far from any text', [10, 90, 300, 95], []],
  ])('%s', (_, [ax, ay, bx, by], want) => {
    expect(snap(ax, ay, bx, by)).toEqual(want);
  });
});

describe('the word cache', () => {
  it('reads once per base picture, forgets ready words for another base, and does not retry a failure', () => {
    const cache = new WordCache<object>();
    const one = {};
    const two = {};
    expect(cache.needsReading(one)).toBe(true);
    cache.begin(one);
    expect(cache.needsReading(one)).toBe(false);
    cache.done(one, WORDS);
    expect(cache.segments(one)?.length).toBe(4);
    cache.see(two);
    expect(cache.segments(one)).toBeNull();
    expect(cache.needsReading(two)).toBe(true);
    cache.begin(two);
    cache.fail(two);
    expect(cache.needsReading(two)).toBe(false);
    expect(cache.segments(two)).toBeNull();
  });
});
