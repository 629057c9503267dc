// Fitting and zooming the picture on the stage.

export const ZOOM_STEPS = [0.25, 0.33, 0.5, 0.67, 0.75, 1, 1.25, 1.5, 2, 3, 4] as const;
const STEP_TOLERANCE = 1.04;
export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 4;
const ACTUAL_TOLERANCE = 0.005;

export interface Size {
  w: number;
  h: number;
}

export interface Layout {
  /** CSS pixels per canvas pixel. */
  scale: number;
  /** On-screen size in CSS pixels. */
  w: number;
  h: number;
}

/** Fit (zoom null: never enlarged) or a manual zoom in device pixels per picture pixel. */
export function layoutCanvas(canvas: Size, room: Size, zoom: number | null, dpr: number): Layout {
  const rw = Math.max(1, room.w);
  const rh = Math.max(1, room.h);
  if (zoom === null) {
    const scale = Math.min(rw / canvas.w, rh / canvas.h, 1);
    return { scale, w: Math.floor(canvas.w * scale), h: Math.floor(canvas.h * scale) };
  }
  const scale = zoom / dpr;
  return { scale, w: Math.round(canvas.w * scale), h: Math.round(canvas.h * scale) };
}

export const currentZoom = (onScreenWidth: number, canvasWidth: number, dpr: number) =>
  (onScreenWidth / canvasWidth) * dpr;

export function zoomIn(current: number): number {
  return ZOOM_STEPS.find((s) => s > current * STEP_TOLERANCE) ?? MAX_ZOOM;
}

export function zoomOut(current: number): number {
  return [...ZOOM_STEPS].reverse().find((s) => s < current / STEP_TOLERANCE) ?? MIN_ZOOM;
}

/** Ctrl+0: actual size, or back to fit when the manual zoom already is actual size. */
export const actualOrFit = (manual: number | null): number | null =>
  manual !== null && Math.abs(manual - 1) <= ACTUAL_TOLERANCE ? null : 1;

export const wheelZoom = (current: number, deltaY: number) => limitZoom(current * Math.exp(-0.01 * deltaY));
export const limitZoom = (z: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));

export const zoomLabel = (scale: number, dpr: number) => `${Math.round(scale * dpr * 100)}%`;

/** Scroll offset that puts the same fraction of the canvas under a fixed point after a resize. */
export function keepPointScroll(fraction: number, newSize: number, canvasOffset: number, pointInView: number): number {
  return Math.max(0, canvasOffset + fraction * newSize - pointInView);
}
