import { describe, expect, it } from 'vitest';
import { stripRows } from './stripRows';

describe('stripRows', () => {
  it.each([
    // width, height, cores → strips
    [5120, 2880, 8, 8],
    [5120, 2880, 16, 8],
    [5120, 2880, 3, 3],
    [5120, 2880, 0, 1],
    [1000, 600, 8, 2], // 2.4 MB of pixels: two strips of a mebibyte at least
    [500, 500, 8, 1],
    [262144, 5, 8, 5], // a very wide picture: no more strips than rows
  ])('cuts %i × %i on %i cores into %i strips that follow each other row by row', (w, h, cores, count) => {
    const cuts = stripRows(w, h, cores);
    expect(cuts).toHaveLength(count);
    expect(cuts[0][0]).toBe(0);
    expect(cuts.at(-1)![1]).toBe(h);
    for (let i = 1; i < cuts.length; i++) expect(cuts[i][0]).toBe(cuts[i - 1][1]);
    const heights = cuts.map(([top, end]) => end - top);
    expect(Math.max(...heights) - Math.min(...heights)).toBeLessThanOrEqual(1);
    expect(Math.min(...heights)).toBeGreaterThan(0);
  });
});
