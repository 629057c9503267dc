import { describe, expect, it } from 'vitest';
import { coverCrop, menuKey, opensUpwards } from './menus';

describe('keys in an open menu', () => {
  it.each([
    ['ArrowDown', 3, null, { do: 'focus', index: 0 }],
    ['ArrowUp', 3, null, { do: 'focus', index: 2 }],
    ['ArrowDown', 3, 2, { do: 'focus', index: 0 }], // cyclic
    ['ArrowUp', 3, 0, { do: 'focus', index: 2 }],
    ['ArrowDown', 3, 0, { do: 'focus', index: 1 }],
    ['ArrowDown', 0, null, { do: 'none' }], // every item disabled
    ['Escape', 3, 1, { do: 'close' }],
    ['Tab', 3, null, { do: 'close' }],
    ['Enter', 3, 1, { do: 'leave' }],
    [' ', 3, null, { do: 'none' }],
    ['a', 3, 1, { do: 'none' }],
  ] as const)('%s with %s items, focus at %s', (key, count, at, result) => {
    expect(menuKey(key, count, at)).toEqual(result);
  });
});

describe('rail menu direction', () => {
  it('opens upwards only when it would reach within 4 pixels of the bottom', () => {
    expect(opensUpwards(500, 195, 700)).toBe(false); // ends 5 pixels above
    expect(opensUpwards(500, 196, 700)).toBe(true); // ends 4 pixels above
    expect(opensUpwards(650, 120, 700)).toBe(true);
  });
});

describe('drag thumbnail', () => {
  it.each([
    // A wide picture is cropped at its sides, a tall one at top and bottom, centred.
    [5120, 2880, 44, 32, { x: 580, y: 0, w: 3960, h: 2880 }],
    [1000, 4000, 44, 32, { x: 0, y: 1636.3636, w: 1000, h: 727.2727 }],
    [22, 16, 22, 16, { x: 0, y: 0, w: 22, h: 16 }],
  ])('%s×%s into %s×%s', (sw, sh, w, h, r) => {
    const got = coverCrop(sw, sh, w, h);
    for (const k of ['x', 'y', 'w', 'h'] as const) expect(got[k]).toBeCloseTo(r[k], 3);
  });
});
