import { describe, expect, it } from 'vitest';
import {
  bubbleCircle,
  constrainPoint,
  duplicateMark,
  handlesOf,
  hitsMark,
  markBounds,
  nearestHandle,
  pickMark,
  placeBubble,
  resizeMark,
  spotCircle,
  zoomOf,
} from './geometry';
import type { Mark, MarkKind, Point } from './marks';

let ids = 1;
const mk = (kind: MarkKind, from: Point, to: Point, extra: Partial<Mark> = {}): Mark => ({
  id: ids++,
  kind,
  color: '#ef4444',
  width: 4,
  from,
  to,
  ...extra,
});
const near = (p: Point) => ({ x: expect.closeTo(p.x, 6), y: expect.closeTo(p.y, 6) });

describe('hit tests and picking', () => {
  const rect = mk('rect', { x: 100, y: 100 }, { x: 200, y: 200 }); // t = 10
  it.each([
    ['rect on its outline', rect, { x: 100, y: 150 }, true],
    ['rect within t outside', rect, { x: 91, y: 150 }, true],
    ['rect deep inside', rect, { x: 150, y: 150 }, false],
    ['rect beyond t', rect, { x: 89, y: 150 }, false],
    ['cover anywhere inside', mk('blur', { x: 100, y: 100 }, { x: 200, y: 200 }), { x: 150, y: 150 }, true],
    ['line near the segment', mk('line', { x: 0, y: 0 }, { x: 100, y: 0 }), { x: 50, y: 10 }, true],
    ['line past its end', mk('line', { x: 0, y: 0 }, { x: 100, y: 0 }), { x: 111, y: 0 }, false],
    ['ellipse ring', mk('ellipse', { x: 0, y: 0 }, { x: 100, y: 60 }), { x: 0, y: 30 }, true],
    ['ellipse middle', mk('ellipse', { x: 0, y: 0 }, { x: 100, y: 60 }), { x: 50, y: 30 }, false],
    ['flat ellipse never', mk('ellipse', { x: 0, y: 0 }, { x: 100, y: 0 }), { x: 50, y: 0 }, false],
    ['step within radius + t', mk('step', { x: 50, y: 50 }, { x: 50, y: 50 }), { x: 50 + 24 + 10, y: 50 }, true],
  ])('%s', (_name, m, p, want) => {
    expect(hitsMark(m, p)).toBe(want);
  });

  it('a click inside a spotlight reaches the mark under it, else the spotlight', () => {
    const under = mk('highlight', { x: 20, y: 20 }, { x: 60, y: 40 });
    const spot = mk('spotlight', { x: 0, y: 0 }, { x: 200, y: 200 });
    expect(pickMark([under, spot], { x: 30, y: 30 })).toBe(under);
    expect(pickMark([under, spot], { x: 150, y: 150 })).toBe(spot);
    expect(pickMark([under, spot], { x: 500, y: 500 })).toBe(null);
  });

  it("a click in a magnifier's open spot reaches a rectangle's outline beneath", () => {
    const r = mk('rect', { x: 100, y: 100 }, { x: 300, y: 300 });
    const mag = mk('magnify', { x: 60, y: 100 }, { x: 140, y: 180 }, { width: 2 }); // spot centre (100,140), r ≈ 56
    expect(pickMark([r, mag], { x: 100, y: 140 })).toBe(r);
    expect(pickMark([r, mag], { x: 70, y: 140 })).toBe(mag);
  });
});

describe('handles and resizing', () => {
  it('corner handles sit pad outside with the opposite corner as anchor; the nearer later one wins ties', () => {
    const r = mk('rect', { x: 10, y: 10 }, { x: 50, y: 30 });
    const hs = handlesOf(r, 6);
    expect(hs.map((h) => [h.x, h.y])).toEqual([
      [4, 4],
      [56, 4],
      [56, 36],
      [4, 36],
    ]);
    expect(hs[2].anchor).toEqual({ x: 10, y: 10 });
    expect(nearestHandle(r, { x: 55, y: 35 }, 9, 6)?.id).toBe(2);
    expect(nearestHandle(r, { x: 30, y: 20 }, 9, 6)).toBe(null);
    const tiny = mk('rect', { x: 0, y: 0 }, { x: 0, y: 0 });
    expect(nearestHandle(tiny, { x: 0, y: 0 }, 9, 1)?.id).toBe(3);
  });

  it('a rect resized from se keeps nw; Shift makes it square', () => {
    const r = mk('rect', { x: 10, y: 10 }, { x: 50, y: 30 });
    const se = handlesOf(r, 6)[2];
    expect(resizeMark(r, se, { x: 80, y: 90 }, false)).toMatchObject({ from: { x: 10, y: 10 }, to: { x: 80, y: 90 } });
    expect(resizeMark(r, se, { x: 80, y: 40 }, true).to).toEqual({ x: 80, y: 80 });
  });

  it('text keeps its opposite corner and stays within width 2..24', () => {
    const t = mk('text', { x: 100, y: 100 }, { x: 100, y: 78 }, { text: 'Hi', width: 4 }); // size 28
    const before = markBounds(t);
    const se = handlesOf(t, 0)[2];
    const bigger = resizeMark(t, se, { x: se.x + 1000, y: se.y + 1000 }, false);
    expect(bigger.width).toBe(24);
    expect(markBounds(bigger)).toMatchObject({ x: before.x, y: before.y });
    const nw = handlesOf(t, 0)[0];
    const crossed = resizeMark(t, nw, { x: 1000, y: 1000 }, false);
    expect(crossed.width).toBe(2);
    const after = markBounds(crossed);
    expect([after.x + after.w, after.y + after.h]).toEqual([before.x + before.w, before.y + before.h]);
  });

  it('a pen keeps proportions with Shift, and a corner on the anchor column keeps x scale 1', () => {
    const pen = mk('pen', { x: 0, y: 0 }, { x: 10, y: 20 }, { points: [{ x: 0, y: 0 }, { x: 10, y: 20 }] });
    const se = { ...handlesOf(pen, 0)[2] };
    expect(resizeMark(pen, se, { x: 30, y: 20 }, false).points).toEqual([{ x: 0, y: 0 }, { x: 30, y: 20 }]);
    expect(resizeMark(pen, se, { x: 20, y: 40 }, true).points).toEqual([{ x: 0, y: 0 }, { x: 20, y: 40 }]);
    const onColumn = { ...se, x: 0 };
    expect(resizeMark(pen, onColumn, { x: 50, y: 40 }, false).points![1]).toEqual({ x: 10, y: 40 });
    expect(pen.width).toBe(resizeMark(pen, se, { x: 50, y: 50 }, true).width);
  });

  it('a spot dragged onto its anchor keeps a diameter of 8', () => {
    const m = mk('magnify', { x: 100, y: 100 }, { x: 140, y: 140 });
    const h = handlesOf(m, 6)[2];
    const s = spotCircle(m);
    const grabbed = { x: s.x + s.r * Math.SQRT1_2, y: s.y + s.r * Math.SQRT1_2 };
    const onAnchor = resizeMark(m, h, { x: h.x + h.anchor.x - grabbed.x, y: h.y + h.anchor.y - grabbed.y }, false);
    expect(onAnchor.from).toEqual(h.anchor);
    expect(spotCircle(onAnchor).r * 2).toBeCloseTo(8, 9);
    const grown = resizeMark(m, h, { x: h.x + 10, y: h.y + 10 }, false);
    expect(spotCircle(grown).r).toBeCloseTo(s.r + 10 * Math.SQRT2 / 2, 9);
  });

  it('Shift snaps a line at 30° to 45° keeping its length; a box becomes a square toward the pointer', () => {
    const b = { x: 100 * Math.cos(Math.PI / 6), y: 100 * Math.sin(Math.PI / 6) };
    expect(constrainPoint({ x: 0, y: 0 }, b, 'line')).toEqual(near({ x: 100 * Math.SQRT1_2, y: 100 * Math.SQRT1_2 }));
    expect(constrainPoint({ x: 10, y: 10 }, { x: 0, y: 40 }, 'rect')).toEqual({ x: -20, y: 40 });
    expect(constrainPoint({ x: 10, y: 10 }, { x: 10, y: 40 }, 'rect')).toEqual({ x: 10, y: 40 });
  });

  it('a duplicated step takes the next number', () => {
    const s1 = mk('step', { x: 0, y: 0 }, { x: 0, y: 0 }, { n: 1 });
    const s3 = mk('step', { x: 0, y: 0 }, { x: 0, y: 0 }, { n: 3 });
    expect(duplicateMark(s1, 99, [s1, s3], 16)).toMatchObject({ id: 99, n: 4, from: { x: 16, y: 16 } });
  });
});

describe('magnifier', () => {
  it.each([
    [2.4, 2],
    [1.75, 1.5],
    [undefined, 2],
    [Number.NaN, 2],
    [9, 4],
  ])('zoom %s is drawn as %s', (zoom, want) => {
    expect(zoomOf({ zoom })).toBe(want);
  });

  it('the default bubble sits up and to the right at spot radius + gap + bubble radius', () => {
    const m = mk('magnify', { x: 0, y: 0 }, { x: 20, y: 0 }); // r 10, gap 24, bubble r 20
    const b = bubbleCircle(m);
    expect([b.x, b.y, b.r]).toEqual([10 + 54 * Math.SQRT1_2, -54 * Math.SQRT1_2, 20]);
  });

  it('a bubble that does not fit up-right takes the first fitting direction, else the farthest clamped', () => {
    const canvas = { x: 0, y: 0, w: 1000, h: 600 };
    const topRight = placeBubble({ x: 960, y: 40, r: 20 }, 2, canvas);
    expect(topRight).toEqual(near({ x: 960 - 84, y: 40 })); // left: the first of the list that fits
    const nearTop = placeBubble({ x: 100, y: 30, r: 20 }, 2, canvas);
    expect(nearTop).toEqual(near({ x: 100 + 84 * Math.SQRT1_2, y: 30 + 84 * Math.SQRT1_2 })); // down-right
    const huge = placeBubble({ x: 500, y: 300, r: 300 }, 2, canvas);
    expect(huge).toEqual({ x: 500, y: 300 }); // too big on both axes: the middle
  });
});
