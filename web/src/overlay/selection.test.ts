import { describe, expect, it } from 'vitest';
import {
  committable,
  lineLength,
  measureLabel,
  measureLine,
  moveOffset,
  selectionRect,
  spanRect,
  withinClick,
} from './selection';

const SIZE = { width: 1000, height: 600 };
const plain = { shift: false, alt: false };
const shift = { shift: true, alt: false };
const alt = { shift: false, alt: true };
const both = { shift: true, alt: true };

describe('the dragged rectangle', () => {
  it.each([
    ['plain drag', { x: 100, y: 100 }, { x: 180, y: 130 }, plain, { x: 100, y: 100, width: 80, height: 30 }],
    ['dragged up and left', { x: 100, y: 100 }, { x: 40, y: 70 }, plain, { x: 40, y: 70, width: 60, height: 30 }],
    ['within a point of the right and bottom edges snaps to them', { x: 900, y: 500 }, { x: 999.2, y: 599 }, plain,
      { x: 900, y: 500, width: 100, height: 100 }],
    ['beyond the left and top edges stops at 0', { x: 100, y: 100 }, { x: -30, y: -5 }, plain,
      { x: 0, y: 0, width: 100, height: 100 }],
    ['Shift makes a square towards the pointer', { x: 100, y: 100 }, { x: 180, y: 130 }, shift,
      { x: 100, y: 100, width: 80, height: 80 }],
    ['Shift up and left', { x: 100, y: 100 }, { x: 20, y: 90 }, shift, { x: 20, y: 20, width: 80, height: 80 }],
    ['Shift near the bottom edge shrinks to the room left', { x: 100, y: 560 }, { x: 180, y: 590 }, shift,
      { x: 100, y: 560, width: 40, height: 40 }],
    ['Shift with no vertical movement in the lower half goes up', { x: 100, y: 500 }, { x: 150, y: 500 }, shift,
      { x: 100, y: 450, width: 50, height: 50 }],
    ['Alt centres on the anchor', { x: 100, y: 100 }, { x: 130, y: 120 }, alt, { x: 70, y: 80, width: 60, height: 40 }],
    ['Alt near an edge limits each half to its room', { x: 20, y: 100 }, { x: 80, y: 130 }, alt,
      { x: 0, y: 70, width: 40, height: 60 }],
    ['Shift and Alt: a centred square limited by both rooms', { x: 100, y: 30 }, { x: 160, y: 40 }, both,
      { x: 70, y: 0, width: 60, height: 60 }],
  ])('%s', (_name, a, c, mods, want) => {
    expect(spanRect(a, c, SIZE, mods)).toEqual(want);
  });

  it('is none without an anchor', () => {
    expect(selectionRect(null, { x: 5, y: 5 }, null, SIZE, plain)).toBeNull();
  });
});

describe('moving with Space', () => {
  const move = { from: { x: 300, y: 200 }, anchor: { x: 100, y: 100 }, end: { x: 300, y: 200 } };

  it('keeps the size and follows the pointer', () => {
    expect(selectionRect(move.anchor, { x: 350, y: 260 }, move, SIZE, plain)).toEqual({
      x: 150,
      y: 160,
      width: 200,
      height: 100,
    });
  });

  it('stops at the display edges', () => {
    expect(moveOffset(move, { x: 2000, y: -900 }, SIZE)).toEqual({ x: 700, y: -100 });
    expect(selectionRect(move.anchor, { x: 2000, y: -900 }, move, SIZE, plain)).toEqual({
      x: 800,
      y: 0,
      width: 200,
      height: 100,
    });
  });
});

describe('committing', () => {
  it.each([
    [null, false],
    [{ x: 0, y: 0, width: 0, height: 0 }, false],
    [{ x: 0, y: 0, width: 3.9, height: 50 }, false],
    [{ x: 0, y: 0, width: 4, height: 4 }, true],
  ])('%j committable: %s', (rect, want) => {
    expect(committable(rect)).toBe(want);
  });

  it('tells a click from a drag by 4 points', () => {
    expect(withinClick({ x: 103.9, y: 96.1 }, { x: 100, y: 100 })).toBe(true);
    expect(withinClick({ x: 104, y: 100 }, { x: 100, y: 100 })).toBe(false);
    expect(withinClick({ x: 500, y: 500 }, null)).toBe(true);
  });
});

describe('the measure line', () => {
  const frame = { width: 2000, height: 1200 };

  it('is in pixels and labelled with points on a scale-2 display', () => {
    const line = measureLine({ x: 10, y: 10 }, { x: 110, y: 10 }, 2, frame, false);
    expect(line).toEqual({ from: { x: 20, y: 20 }, to: { x: 220, y: 20 } });
    expect(measureLabel(lineLength(line), 2)).toBe('200 px (100 pt)');
  });

  it('leaves the points out at scale 1 and for a bad scale', () => {
    expect(measureLabel(141.42, 1)).toBe('141 px');
    expect(measureLabel(141.42, 1.0000001)).toBe('141 px');
    expect(measureLabel(10, 0)).toBe('10 px');
  });

  it('stays straight with Shift', () => {
    expect(measureLine({ x: 10, y: 10 }, { x: 60, y: 30 }, 1, frame, true).to).toEqual({ x: 60, y: 10 });
    expect(measureLine({ x: 10, y: 10 }, { x: 30, y: 70 }, 1, frame, true).to).toEqual({ x: 10, y: 70 });
  });

  it('is clamped into the frame', () => {
    expect(measureLine({ x: -5, y: 0 }, { x: 1000.7, y: 700 }, 2, frame, false)).toEqual({
      from: { x: 0, y: 0 },
      to: { x: 1999, y: 1199 },
    });
  });
});
