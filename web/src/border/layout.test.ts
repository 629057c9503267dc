import { describe, expect, it } from 'vitest';
import { layout, pollChanges, shownRects, videoSize, type Area } from './layout';

const area = (a: Partial<Area>): Area => ({
  x: 100,
  y: 200,
  w: 400,
  h: 300,
  screen_w: 1280,
  screen_h: 800,
  px_w: 400,
  px_h: 300,
  top_inset: 27,
  counting: false,
  ...a,
});

describe('border layout', () => {
  it.each([
    // name, area, box, chip
    ['room on every side: grown by 4, chip above', {}, { x: 96, y: 196, w: 408, h: 308 }, { x: 96, y: 166 }],
    ['top near the panel: chip inside, 8 in', { y: 50 }, { x: 96, y: 46, w: 408, h: 308 }, { x: 108, y: 58 }],
    ['top under the panel: chip below the band', { y: 10, h: 100 }, { x: 96, y: 6, w: 408, h: 108 }, { x: 108, y: 35 }],
    ['touching the left and top edges: shrunk by 2 there', { x: 0, y: 0, h: 100 }, { x: 2, y: 2, w: 402, h: 102 }, { x: 8, y: 35 }],
    ['chip kept on screen at the right edge', { x: 1200, w: 76 }, { x: 1196, y: 196, w: 84, h: 308 }, { x: 1130, y: 166 }],
    ['the whole display', { x: 0, y: 0, w: 1280, h: 800 }, { x: 2, y: 2, w: 1276, h: 796 }, { x: 565, y: 35 }],
  ] as [string, Partial<Area>, object, object][])('%s', (_n, a, box, chip) => {
    const l = layout(area(a), 150);
    expect(l.box).toEqual(box);
    expect(l.chip).toEqual(chip);
  });

  it('shows four 5-point bands and the chip while recording', () => {
    const a = area({});
    const rects = shownRects(layout(a, 150), false, 150);
    expect(rects).toEqual([
      { x: 94, y: 194, w: 412, h: 5, r: 0 },
      { x: 94, y: 501, w: 412, h: 5, r: 0 },
      { x: 94, y: 194, w: 5, h: 312, r: 0 },
      { x: 501, y: 194, w: 5, h: 312, r: 0 },
      { x: 95, y: 165, w: 152, h: 26, r: 8 },
    ]);
    // Every band lies outside the recorded area, so the recording never shows the border.
    for (const r of rects) {
      const inside = r.x < a.x + a.w && a.x < r.x + r.w && r.y < a.y + a.h && a.y < r.y + r.h;
      expect(inside).toBe(false);
    }
  });

  it('shows only four 4-point bands while counting', () => {
    const rects = shownRects(layout(area({ counting: true }), 150), true, 150);
    expect(rects.map((r) => [r.w, r.h])).toEqual([
      [412, 4],
      [412, 4],
      [4, 312],
      [4, 312],
    ]);
  });

  it('shows eight bracket arms and the centred chip for the whole display', () => {
    const l = layout(area({ x: 0, y: 0, w: 1280, h: 800 }), 140);
    const rects = shownRects(l, false, 140);
    expect(rects).toHaveLength(9);
    expect(rects.slice(0, 2)).toEqual([
      { x: 0, y: 0, w: 18, h: 4, r: 0 },
      { x: 0, y: 0, w: 4, h: 18, r: 0 },
    ]);
    expect(rects.slice(6, 8)).toEqual([
      { x: 1262, y: 796, w: 18, h: 4, r: 0 },
      { x: 1276, y: 782, w: 4, h: 18, r: 0 },
    ]);
    expect(rects[8]).toEqual({ x: 569, y: 34, w: 142, h: 26, r: 8 });
  });

  it('redraws for a new second or a pause, never outside recording', () => {
    expect(pollChanges({ phase: 'active', paused: false, elapsed: 3.9 }, false, 3)).toBe(false);
    expect(pollChanges({ phase: 'active', paused: false, elapsed: 4.0 }, false, 3)).toBe(true);
    expect(pollChanges({ phase: 'active', paused: true, elapsed: 3.2 }, false, 3)).toBe(true);
    for (const phase of ['idle', 'stopping', 'result']) {
      expect(pollChanges({ phase, paused: true, elapsed: 99 }, false, 3)).toBe(false);
    }
    expect(videoSize(area({ px_w: 200, px_h: 100 }))).toBe('200 × 100');
  });
});
