import { describe, expect, it } from 'vitest';
import { boxToStage, fromStage, pictureLength, shownCorners, stageMap, toStage, visiblePart } from './stageView';

describe('points between the picture and the stage', () => {
  // A 5120×2880 picture with a 100×50 backdrop padding, fitted into 1332×748 CSS pixels.
  const fitted = stageMap({ w: 5320, h: 2980 }, { w: 1330, h: 745 }, 100, 50);
  // The same picture at 100% on a 2× screen, no padding.
  const actual = stageMap({ w: 5120, h: 2880 }, { w: 2560, h: 1440 }, 0, 0);

  it.each([
    ['the picture corner sits at the padding', fitted, { x: 0, y: 0 }, { x: 25, y: 12.5 }],
    ['a point inside', fitted, { x: 400, y: 200 }, { x: 125, y: 62.5 }],
    ['the backdrop left of the picture is negative', fitted, { x: -100, y: -50 }, { x: 0, y: 0 }],
    ['actual size on a 2× screen halves', actual, { x: 1000, y: 601 }, { x: 500, y: 300.5 }],
  ])('%s', (_, map, picture, stage) => {
    expect(toStage(map, picture)).toEqual(stage);
    expect(fromStage(map, stage)).toEqual(picture);
  });

  it('lengths and boxes scale with the layout', () => {
    expect(pictureLength(fitted, 12)).toBe(48);
    expect(boxToStage(fitted, { x: 0, y: 0, w: 400, h: 200 })).toEqual({ x: 25, y: 12.5, w: 100, h: 50 });
  });
});

describe('the part in view', () => {
  const map = stageMap({ w: 5120, h: 2880 }, { w: 2560, h: 1440 }, 0, 0);
  const box = { w: 2560, h: 1440 };

  it('a fitted canvas is shown whole, at device resolution', () => {
    const small = stageMap({ w: 5120, h: 2880 }, { w: 1200, h: 675 }, 0, 0);
    const v = visiblePart(small, { w: 1200, h: 675 }, { x: -40, y: -24, w: 1280, h: 760 }, 1.5);
    expect(v).toEqual({
      css: { x: 0, y: 0, w: 1200, h: 675 },
      source: { x: 0, y: 0, w: 5120, h: 2880 },
      device: { w: 1800, h: 1013 },
    });
    expect(shownCorners(v!, { w: 1200, h: 675 }, 6)).toBe('6px 6px 6px 6px');
  });

  it('a zoomed canvas shows only the viewport, its edges on device pixels', () => {
    const v = visiblePart(map, box, { x: 300.3, y: 100.7, w: 1000, h: 600 }, 2)!;
    expect(v.css).toEqual({ x: 300, y: 100.5, w: 1000.5, h: 600.5 });
    expect(v.source).toEqual({ x: 600, y: 201, w: 2001, h: 1201 });
    expect(v.device).toEqual({ w: 2001, h: 1201 });
    expect(shownCorners(v, box, 6)).toBe('0 0 0 0');
  });

  it('the part stops at the canvas edge and keeps that corner round', () => {
    const v = visiblePart(map, box, { x: 2000, y: -10, w: 1000, h: 600 }, 1)!;
    expect(v.css).toEqual({ x: 2000, y: 0, w: 560, h: 590 });
    expect(shownCorners(v, box, 6)).toBe('0 6px 0 0');
  });

  it('nothing is shown when the canvas is out of view', () => {
    expect(visiblePart(map, box, { x: 2600, y: 0, w: 500, h: 500 }, 1)).toBeNull();
    expect(visiblePart(map, box, { x: 0, y: -600, w: 500, h: 600 }, 1)).toBeNull();
  });
});
