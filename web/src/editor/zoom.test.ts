import { describe, expect, it } from 'vitest';
import { actualOrFit, layoutCanvas, wheelZoom, zoomIn, zoomLabel, zoomOut } from './zoom';

describe('zoom steps', () => {
  it.each([
    ['in', 0.37, 0.5],
    ['in', 0.5, 0.67],
    ['in', 0.51, 0.67], // within the 1.04 tolerance of a step it moves past it
    ['in', 4, 4],
    ['out', 0.26, 0.25],
    ['out', 1, 0.75],
    ['out', 0.25, 0.25],
  ] as const)('zoom %s from %s goes to %s', (dir, from, to) => {
    expect(dir === 'in' ? zoomIn(from) : zoomOut(from)).toBe(to);
  });

  it('Ctrl+0 toggles actual size and fit; the wheel is limited to 0.25..4', () => {
    expect([actualOrFit(null), actualOrFit(1.004), actualOrFit(2)]).toEqual([1, null, 1]);
    expect(wheelZoom(1, -100)).toBeCloseTo(Math.E, 9);
    expect(wheelZoom(4, -100)).toBe(4);
    expect(wheelZoom(0.3, 1000)).toBe(0.25);
  });
});

describe('fit and layout', () => {
  it('a large picture is fitted, never a small one enlarged; a manual zoom is in device pixels', () => {
    expect(layoutCanvas({ w: 4000, h: 3000 }, { w: 1180, h: 600 }, null, 1)).toEqual({ scale: 0.2, w: 800, h: 600 });
    expect(layoutCanvas({ w: 300, h: 200 }, { w: 1180, h: 600 }, null, 2)).toEqual({ scale: 1, w: 300, h: 200 });
    expect(layoutCanvas({ w: 4000, h: 3000 }, { w: 1180, h: 600 }, 1, 2)).toEqual({ scale: 0.5, w: 2000, h: 1500 });
    expect(zoomLabel(0.5, 2)).toBe('100%');
  });
});
