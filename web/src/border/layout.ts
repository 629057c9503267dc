// The recording border's geometry, without the DOM: where the line, the brackets and the chip go
// for an area, and which rectangles of the click-through window show.

export interface Area {
  x: number;
  y: number;
  w: number;
  h: number;
  screen_w: number;
  screen_h: number;
  px_w: number;
  px_h: number;
  top_inset: number;
  counting: boolean;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Shown {
  x: number;
  y: number;
  w: number;
  h: number;
  r: number;
}

export interface Layout {
  box: Box;
  fullScreen: boolean;
  chip: { x: number; y: number };
}

export const ROOM = 4;
export const CHIP_HEIGHT = 24;
export const CHIP_START_WIDTH = 150;
export const ARM = 18;
export const ARM_THICK = 4;

export function layout(a: Area, chipWidth: number): Layout {
  const left = a.x >= ROOM;
  const top = a.y >= ROOM;
  const right = a.x + a.w <= a.screen_w - ROOM;
  const bottom = a.y + a.h <= a.screen_h - ROOM;
  const edge = (room: boolean) => (room ? ROOM : -2);
  const x = a.x - edge(left);
  const y = a.y - edge(top);
  const box = { x, y, w: a.x + a.w + edge(right) - x, h: a.y + a.h + edge(bottom) - y };
  const fullScreen = !left && !top && !right && !bottom;
  let chip;
  if (fullScreen) {
    chip = { x: Math.round((a.screen_w - chipWidth) / 2), y: a.top_inset + 8 };
  } else if (a.y - a.top_inset >= 34) {
    chip = { x: Math.max(0, Math.min(box.x, a.screen_w - chipWidth)), y: box.y - 30 };
  } else {
    chip = { x: a.x + 8, y: Math.max(a.y, a.top_inset) + 8 };
  }
  return { box, fullScreen, chip };
}

/** The rectangles of the window that show, in window points. */
export function shownRects(l: Layout, counting: boolean, chipWidth: number): Shown[] {
  const { x, y, w, h } = l.box;
  const out: Shown[] = [];
  if (l.fullScreen && !counting) {
    for (const [cx, cy, leftSide, topSide] of [
      [x, y, true, true],
      [x + w, y, false, true],
      [x, y + h, true, false],
      [x + w, y + h, false, false],
    ] as [number, number, boolean, boolean][]) {
      const hx = leftSide ? cx - 2 : cx + 2 - ARM;
      const hy = topSide ? cy - 2 : cy + 2 - ARM_THICK;
      const vx = leftSide ? cx - 2 : cx + 2 - ARM_THICK;
      const vy = topSide ? cy - 2 : cy + 2 - ARM;
      out.push({ x: hx, y: hy, w: ARM, h: ARM_THICK, r: 0 }, { x: vx, y: vy, w: ARM_THICK, h: ARM, r: 0 });
    }
  } else {
    const n = counting ? 4 : 5;
    out.push(
      { x: x - 2, y: y - 2, w: w + 4, h: n, r: 0 },
      { x: x - 2, y: y + h + 2 - n, w: w + 4, h: n, r: 0 },
      { x: x - 2, y: y - 2, w: n, h: h + 4, r: 0 },
      { x: x + w + 2 - n, y: y - 2, w: n, h: h + 4, r: 0 },
    );
  }
  if (!counting) out.push({ x: l.chip.x - 1, y: l.chip.y - 1, w: chipWidth + 2, h: 26, r: 8 });
  return out;
}

/** Whether a poll's status changes what the border shows. */
export function pollChanges(
  s: { phase: string; paused: boolean; elapsed: number },
  paused: boolean,
  seconds: number,
): boolean {
  if (s.phase !== 'active') return false;
  return s.paused !== paused || Math.floor(s.elapsed) !== seconds;
}

export function videoSize(a: Area): string {
  return `${Math.round(a.px_w)} × ${Math.round(a.px_h)}`;
}
