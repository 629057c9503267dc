// How the stage maps points: the document canvas (full resolution, backdrop included) is laid out
// on screen as a box of CSS pixels, and only the part of that box inside the stage's viewport is
// painted, into a display canvas at device resolution. Every tool, the zoom, the crop overlay and
// the pointer go through these functions.
import type { Box, Point } from './marks';
import type { Size } from './zoom';

export interface StageMap {
  /** CSS pixels per canvas pixel, across and down. */
  sx: number;
  sy: number;
  /** Where the picture starts inside the canvas (the backdrop's padding), in canvas pixels. */
  padX: number;
  padY: number;
}

/** The map of a canvas shown at a CSS size. */
export const stageMap = (canvas: Size, shown: Size, padX: number, padY: number): StageMap => ({
  sx: canvas.w > 0 ? shown.w / canvas.w : 1,
  sy: canvas.h > 0 ? shown.h / canvas.h : 1,
  padX,
  padY,
});

/** A picture point in CSS pixels from the canvas box's top-left corner. */
export const toStage = (m: StageMap, p: Point): Point => ({ x: (p.x + m.padX) * m.sx, y: (p.y + m.padY) * m.sy });

/** CSS pixels from the canvas box's top-left corner as a picture point. */
export const fromStage = (m: StageMap, q: Point): Point => ({ x: q.x / m.sx - m.padX, y: q.y / m.sy - m.padY });

/** A length of CSS pixels in picture pixels. */
export const pictureLength = (m: StageMap, css: number): number => css / m.sx;

/** A picture box in CSS pixels from the canvas box's corner. */
export function boxToStage(m: StageMap, b: Box): Box {
  const a = toStage(m, b);
  return { x: a.x, y: a.y, w: b.w * m.sx, h: b.h * m.sy };
}

export interface Visible {
  /** The shown part in CSS pixels from the canvas box's corner, on device-pixel bounds. */
  css: Box;
  /** The same part in canvas pixels. */
  source: Box;
  /** The display canvas's size in device pixels. */
  device: Size;
}

/**
 * The part of the canvas box (`box`: its CSS size) that the viewport shows; `clip` is the
 * viewport in CSS pixels relative to the box's corner. Null when nothing of it is in view.
 */
export function visiblePart(m: StageMap, box: Size, clip: Box, dpr: number): Visible | null {
  const snapDown = (v: number) => Math.floor(v * dpr + 1e-6) / dpr;
  const snapUp = (v: number) => Math.ceil(v * dpr - 1e-6) / dpr;
  const x0 = Math.max(0, snapDown(clip.x));
  const y0 = Math.max(0, snapDown(clip.y));
  const x1 = Math.min(box.w, snapUp(clip.x + clip.w));
  const y1 = Math.min(box.h, snapUp(clip.y + clip.h));
  if (x1 <= x0 || y1 <= y0) return null;
  const css = { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
  return {
    css,
    source: { x: x0 / m.sx, y: y0 / m.sy, w: css.w / m.sx, h: css.h / m.sy },
    device: { w: Math.max(1, Math.round(css.w * dpr)), h: Math.max(1, Math.round(css.h * dpr)) },
  };
}

/** The display canvas's corner radii: rounded only where its part holds a corner of the box. */
export function shownCorners(v: Visible, box: Size, radius: number): string {
  const left = v.css.x <= 0;
  const top = v.css.y <= 0;
  const right = v.css.x + v.css.w >= box.w;
  const bottom = v.css.y + v.css.h >= box.h;
  const r = (on: boolean) => (on ? `${radius}px` : '0');
  return `${r(top && left)} ${r(top && right)} ${r(bottom && right)} ${r(bottom && left)}`;
}
