// The selection maths of the overlay: the dragged rectangle (square with Shift, centred with
// Alt, moved with Space, snapped to the display's edges) and the measure line. Points unless
// pixels are said; the origin is the display's top-left corner.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

/** A move in progress while Space is held: the cursor when Space went down, the anchor and the end then. */
export interface Move {
  from: Point;
  anchor: Point;
  end: Point;
}

export interface Modifiers {
  shift: boolean;
  alt: boolean;
}

/** Smaller selections cancel instead of committing. */
export const MIN_SELECTION_PT = 4;
/** A release this close to the press is a click. */
export const CLICK_TOLERANCE_PT = 4;
/** The hint moves to the bottom while the cursor is this close to the top. */
export const HINT_LOW_PT = 72;

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// A coordinate within a pixel of the far edge reaches it; at or beyond the near edge it stops at 0.
function snap(v: number, size: number): number {
  if (v >= size - 1) return size;
  if (v <= 0) return 0;
  return v;
}

/** The rectangle spanned from anchor `a` to cursor `c` on a display of `size` points. */
export function spanRect(a: Point, c: Point, size: Size, mods: Modifiers): Rect {
  const W = size.width;
  const H = size.height;
  const adx = Math.abs(c.x - a.x);
  const ady = Math.abs(c.y - a.y);
  if (mods.alt) {
    const roomX = Math.max(0, Math.min(a.x, W - a.x));
    const roomY = Math.max(0, Math.min(a.y, H - a.y));
    let dx: number;
    let dy: number;
    if (mods.shift) {
      dx = dy = Math.max(0, Math.min(Math.max(adx, ady), roomX, roomY));
    } else {
      dx = Math.max(0, Math.min(adx, roomX));
      dy = Math.max(0, Math.min(ady, roomY));
    }
    return { x: a.x - dx, y: a.y - dy, width: 2 * dx, height: 2 * dy };
  }
  let o: Point;
  if (mods.shift) {
    const sx = c.x - a.x > 0 ? 1 : c.x - a.x < 0 ? -1 : a.x < W / 2 ? 1 : -1;
    const sy = c.y - a.y > 0 ? 1 : c.y - a.y < 0 ? -1 : a.y < H / 2 ? 1 : -1;
    const roomX = sx > 0 ? W - a.x : a.x;
    const roomY = sy > 0 ? H - a.y : a.y;
    const side = Math.max(0, Math.min(Math.max(adx, ady), roomX, roomY));
    o = { x: a.x + side * sx, y: a.y + side * sy };
  } else {
    o = { x: snap(c.x, W), y: snap(c.y, H) };
  }
  return { x: Math.min(a.x, o.x), y: Math.min(a.y, o.y), width: Math.abs(o.x - a.x), height: Math.abs(o.y - a.y) };
}

/** How far a move has gone, limited so that the moved box stays on the display. */
export function moveOffset(move: Move, cursor: Point, size: Size): Point {
  const { anchor, end } = move;
  return {
    x: clamp(cursor.x - move.from.x, -Math.min(anchor.x, end.x), size.width - Math.max(anchor.x, end.x)),
    y: clamp(cursor.y - move.from.y, -Math.min(anchor.y, end.y), size.height - Math.max(anchor.y, end.y)),
  };
}

/** The selection of the current drag, or none without an anchor. */
export function selectionRect(
  anchor: Point | null,
  cursor: Point,
  move: Move | null,
  size: Size,
  mods: Modifiers,
): Rect | null {
  if (!anchor) return null;
  if (!move) return spanRect(anchor, cursor, size, mods);
  const off = moveOffset(move, cursor, size);
  return spanRect(
    { x: move.anchor.x + off.x, y: move.anchor.y + off.y },
    { x: move.end.x + off.x, y: move.end.y + off.y },
    size,
    mods,
  );
}

/** Whether a rectangle is big enough to commit. */
export function committable(rect: Rect | null): rect is Rect {
  return !!rect && rect.width >= MIN_SELECTION_PT && rect.height >= MIN_SELECTION_PT;
}

/** A point in frame pixels (rounded down); a scale of 0 or less counts as 1. */
export function toPixels(p: Point, scale: number): Point {
  const n = scale > 0 ? scale : 1;
  return { x: Math.floor(p.x * n), y: Math.floor(p.y * n) };
}

export interface MeasureLine {
  from: Point;
  to: Point;
}

/** The measure line in pixels, clamped into the frame; with Shift it stays horizontal or vertical. */
export function measureLine(start: Point, cursor: Point, scale: number, frame: Size, shift: boolean): MeasureLine {
  const inFrame = (p: Point): Point => ({
    x: clamp(p.x, 0, frame.width - 1),
    y: clamp(p.y, 0, frame.height - 1),
  });
  const from = inFrame(toPixels(start, scale));
  let to = inFrame(toPixels(cursor, scale));
  if (shift) {
    to = Math.abs(to.x - from.x) >= Math.abs(to.y - from.y) ? { x: to.x, y: from.y } : { x: from.x, y: to.y };
  }
  return { from, to };
}

export function lineLength(line: MeasureLine): number {
  return Math.hypot(line.to.x - line.from.x, line.to.y - line.from.y);
}

/** "200 px (100 pt)"; the points are left out at scale 1. */
export function measureLabel(lengthPx: number, scale: number): string {
  const px = `${Math.round(lengthPx)} px`;
  if (!(scale > 0) || Math.abs(scale - 1) <= 0.000001) return px;
  return `${px} (${Math.round(lengthPx / scale)} pt)`;
}

/** Whether a release is within the click tolerance of where the press happened. */
export function withinClick(p: Point, origin: Point | null): boolean {
  if (!origin) return true;
  return Math.abs(p.x - origin.x) < CLICK_TOLERANCE_PT && Math.abs(p.y - origin.y) < CLICK_TOLERANCE_PT;
}

export function hintLow(cursor: Point): boolean {
  return cursor.y < HINT_LOW_PT;
}
