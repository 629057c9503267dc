// Pure geometry of the marks: boxes, hit tests, picking, handles, resizing, the Shift constraint
// and the magnifier's spot and bubble. Values are picture pixels unless named screen pixels.
import { copyMark, hitTolerance, mapPoints, nextStepNumber, stepRadius, textFont, textSize } from './marks';
import type { Box, Mark, MarkKind, Point } from './marks';

export type Measure = (text: string, font: string) => number;

export interface Circle {
  x: number;
  y: number;
  r: number;
}

export type HandleId = 'from' | 'to' | 0 | 1 | 2 | 3;
export interface Handle {
  id: HandleId;
  x: number;
  y: number;
  anchor: Point;
}

export type MagnifyPart = 'bubble' | 'spot' | 'line' | null;

export const ZOOM_LEVELS = [1.5, 2, 3, 4] as const;
const SQRT_HALF = Math.SQRT1_2;
export const CORNER_DIRECTIONS: readonly Point[] = [
  { x: -SQRT_HALF, y: -SQRT_HALF },
  { x: SQRT_HALF, y: -SQRT_HALF },
  { x: SQRT_HALF, y: SQRT_HALF },
  { x: -SQRT_HALF, y: SQRT_HALF },
];
const MIN_SPOT_REACH = 8;

const dist = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);

function segmentDistance(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  if (len2 === 0) return dist(p, a);
  const t = Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2));
  return dist(p, { x: a.x + t * dx, y: a.y + t * dy });
}

const spanned = (a: Point, b: Point): Box => ({
  x: Math.min(a.x, b.x),
  y: Math.min(a.y, b.y),
  w: Math.abs(b.x - a.x),
  h: Math.abs(b.y - a.y),
});

const grow = (b: Box, t: number): Box => ({ x: b.x - t, y: b.y - t, w: b.w + 2 * t, h: b.h + 2 * t });
const inside = (b: Box, p: Point) => p.x >= b.x && p.x <= b.x + b.w && p.y >= b.y && p.y <= b.y + b.h;

// --- Magnifier -----------------------------------------------------------------------------

/** The zoom a magnifier draws with: snapped to the nearest level (the earlier wins a tie), 2 when unusable. */
export function zoomOf(mark: Pick<Mark, 'zoom'>): number {
  const z = mark.zoom;
  if (typeof z !== 'number' || !Number.isFinite(z)) return 2;
  let best: number = ZOOM_LEVELS[0];
  for (const level of ZOOM_LEVELS) if (Math.abs(level - z) < Math.abs(best - z)) best = level;
  return best;
}

export function spotCircle(m: Mark): Circle {
  return { x: (m.from.x + m.to.x) / 2, y: (m.from.y + m.to.y) / 2, r: dist(m.from, m.to) / 2 };
}

const gapOf = (spotRadius: number) => Math.max(24, spotRadius);

export function bubbleCircle(m: Mark): Circle {
  const s = spotCircle(m);
  const r = s.r * zoomOf(m);
  if (m.bubble) return { x: m.bubble.x, y: m.bubble.y, r };
  const d = s.r + gapOf(s.r) + r;
  return { x: s.x + d * SQRT_HALF, y: s.y - d * SQRT_HALF, r };
}

/** The connector from the spot's edge to the bubble's edge, when the circles are apart. */
export function connector(m: Mark): [Point, Point] | null {
  const s = spotCircle(m);
  const b = bubbleCircle(m);
  const d = Math.hypot(b.x - s.x, b.y - s.y);
  if (d <= s.r + b.r) return null;
  const ux = (b.x - s.x) / d;
  const uy = (b.y - s.y) / d;
  return [
    { x: s.x + ux * s.r, y: s.y + uy * s.r },
    { x: b.x - ux * b.r, y: b.y - uy * b.r },
  ];
}

export function magnifyPart(m: Mark, p: Point, t: number): MagnifyPart {
  const allowance = m.width / 2 + 3;
  const b = bubbleCircle(m);
  if (dist(p, b) <= b.r + allowance) return 'bubble';
  const s = spotCircle(m);
  if (dist(p, s) <= s.r + allowance) return 'spot';
  const c = connector(m);
  if (c && segmentDistance(p, c[0], c[1]) <= t) return 'line';
  return null;
}

const circleInside = (c: Circle, b: Box) =>
  c.x - c.r >= b.x - 1e-9 && c.y - c.r >= b.y - 1e-9 && c.x + c.r <= b.x + b.w + 1e-9 && c.y + c.r <= b.y + b.h + 1e-9;

const PLACE_ORDER = [-45, 0, -90, -135, 180, 45, 90, 135];

/** Where a bubble of this spot and zoom goes inside `bounds` (the whole canvas in picture pixels). */
export function placeBubble(spot: Circle, zoom: number, bounds: Box): Point {
  const r = spot.r * zoom;
  const d = spot.r + gapOf(spot.r) + r;
  const candidates = PLACE_ORDER.map((deg) => {
    const a = (deg * Math.PI) / 180;
    return { x: spot.x + d * Math.cos(a), y: spot.y + d * Math.sin(a) };
  });
  for (const c of candidates) if (circleInside({ ...c, r }, bounds)) return c;
  const clampAxis = (v: number, start: number, extent: number) =>
    extent <= 2 * r ? start + extent / 2 : Math.min(start + extent - r, Math.max(start + r, v));
  let best: Point | null = null;
  let bestDist = -Infinity;
  for (const c of candidates) {
    const q = { x: clampAxis(c.x, bounds.x, bounds.w), y: clampAxis(c.y, bounds.y, bounds.h) };
    const qd = dist(q, spot);
    if (best === null || qd > bestDist + 1e-9) {
      best = q;
      bestDist = qd;
    }
  }
  return best!;
}

/** Re-places a magnifier's bubble when it does not lie wholly inside the bounds; other kinds pass. */
export function keepBubbleInside(m: Mark, bounds: Box): Mark {
  if (m.kind !== 'magnify') return m;
  if (circleInside(bubbleCircle(m), bounds)) return m;
  return { ...m, bubble: placeBubble(spotCircle(m), zoomOf(m), bounds) };
}

/** After the spot changed from `old` to `next`, the bubble keeps its direction and edge gap. */
export function keepBubbleGap(old: Mark, next: Mark): Mark {
  const os = spotCircle(old);
  const ob = bubbleCircle(old);
  const od = Math.hypot(ob.x - os.x, ob.y - os.y);
  const dir = od < 1e-6 ? { x: SQRT_HALF, y: -SQRT_HALF } : { x: (ob.x - os.x) / od, y: (ob.y - os.y) / od };
  const ns = spotCircle(next);
  const nr = ns.r * zoomOf(next);
  const d = Math.max(0, ns.r + (od - os.r - ob.r) + nr);
  return { ...next, bubble: { x: ns.x + dir.x * d, y: ns.y + dir.y * d } };
}

/** A magnifier with another zoom, its bubble keeping its gap and staying inside. */
export function changeZoom(m: Mark, zoom: number, bounds: Box): Mark {
  const next = { ...m, zoom: zoomOf({ zoom }) };
  return keepBubbleInside(keepBubbleGap(m, next), bounds);
}

// --- Bounds, hits, picking -----------------------------------------------------------------

export function markBounds(m: Mark, measure?: Measure): Box {
  switch (m.kind) {
    case 'magnify': {
      const s = spotCircle(m);
      const b = bubbleCircle(m);
      const x = Math.min(s.x - s.r, b.x - b.r);
      const y = Math.min(s.y - s.r, b.y - b.r);
      return { x, y, w: Math.max(s.x + s.r, b.x + b.r) - x, h: Math.max(s.y + s.r, b.y + b.r) - y };
    }
    case 'pen':
      if (m.points && m.points.length > 0) {
        const xs = m.points.map((p) => p.x);
        const ys = m.points.map((p) => p.y);
        const x = Math.min(...xs);
        const y = Math.min(...ys);
        return { x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y };
      }
      return spanned(m.from, m.to);
    case 'step': {
      const r = stepRadius(m.width);
      return { x: m.from.x - r, y: m.from.y - r, w: 2 * r, h: 2 * r };
    }
    case 'text': {
      const size = textSize(m.width);
      const lines = (m.text ?? '').split('\n');
      const font = textFont(size);
      const w = measure
        ? Math.max(...lines.map((l) => measure(l, font)))
        : Math.max(...lines.map((l) => [...l].length)) * size * 0.55;
      return { x: m.from.x, y: m.from.y - size, w, h: size * Math.max(1, lines.length) };
    }
    default:
      return spanned(m.from, m.to);
  }
}

export function hitsMark(m: Mark, p: Point, measure?: Measure): boolean {
  const t = hitTolerance(m.width);
  switch (m.kind) {
    case 'pen':
      return (m.points ?? [m.from]).some((q) => dist(p, q) <= t);
    case 'text':
      return inside(grow(markBounds(m, measure), t), p);
    case 'step':
      return dist(p, m.from) <= stepRadius(m.width) + t;
    case 'arrow':
    case 'line':
      return segmentDistance(p, m.from, m.to) <= t;
    case 'magnify':
      return magnifyPart(m, p, t) !== null;
    case 'ellipse': {
      const b = markBounds(m);
      const a = b.w / 2;
      const bb = b.h / 2;
      if (a <= 0 || bb <= 0) return false;
      const u = (p.x - (b.x + a)) / a;
      const v = (p.y - (b.y + bb)) / bb;
      const q = u * u + v * v;
      const outer = (a + t) / a;
      const inner = Math.min(Math.max(0, a - t) / a, Math.max(0, bb - t) / bb);
      return q <= outer * outer && q >= inner * inner;
    }
    case 'rect': {
      const b = markBounds(m);
      if (!inside(grow(b, t), p)) return false;
      const s = grow(b, -t);
      const strictlyInside = s.w > 0 && s.h > 0 && p.x > s.x && p.x < s.x + s.w && p.y > s.y && p.y < s.y + s.h;
      return !strictlyInside;
    }
    default:
      return inside(grow(markBounds(m), t), p);
  }
}

function inSpotInterior(m: Mark, p: Point): boolean {
  if (m.kind !== 'magnify') return false;
  const s = spotCircle(m);
  return dist(p, s) < s.r - (m.width / 2 + 3) && magnifyPart(m, p, hitTolerance(m.width)) === 'spot';
}

/** The mark a click at `p` chooses, topmost first; a spotlight or a spot's open middle lets the click through. */
export function pickMark(marks: readonly Mark[], p: Point, measure?: Measure): Mark | null {
  const hits = marks.filter((m) => hitsMark(m, p, measure)).reverse();
  return (
    hits.find((m) => m.kind !== 'spotlight' && !inSpotInterior(m, p)) ??
    hits.find((m) => m.kind !== 'spotlight') ??
    hits[0] ??
    null
  );
}

// --- Handles and resizing ------------------------------------------------------------------

export function handlesOf(m: Mark, pad: number, measure?: Measure): Handle[] {
  if (m.kind === 'arrow' || m.kind === 'line') {
    return [
      { id: 'from', x: m.from.x, y: m.from.y, anchor: { ...m.to } },
      { id: 'to', x: m.to.x, y: m.to.y, anchor: { ...m.from } },
    ];
  }
  if (m.kind === 'magnify') {
    const s = spotCircle(m);
    return CORNER_DIRECTIONS.map((d, c) => ({
      id: c as 0 | 1 | 2 | 3,
      x: s.x + d.x * (s.r + pad),
      y: s.y + d.y * (s.r + pad),
      anchor: { x: s.x - d.x * s.r, y: s.y - d.y * s.r },
    }));
  }
  const b = markBounds(m, measure);
  const corners: Point[] = [
    { x: b.x, y: b.y },
    { x: b.x + b.w, y: b.y },
    { x: b.x + b.w, y: b.y + b.h },
    { x: b.x, y: b.y + b.h },
  ];
  const outward: Point[] = [
    { x: -pad, y: -pad },
    { x: pad, y: -pad },
    { x: pad, y: pad },
    { x: -pad, y: pad },
  ];
  const centre = { x: b.x + b.w / 2, y: b.y + b.h / 2 };
  return corners.map((c, i) => ({
    id: i as 0 | 1 | 2 | 3,
    x: c.x + outward[i].x,
    y: c.y + outward[i].y,
    anchor: m.kind === 'step' ? centre : corners[(i + 2) % 4],
  }));
}

export function nearestHandle(m: Mark, p: Point, radius: number, pad: number, measure?: Measure): Handle | null {
  let best: Handle | null = null;
  let bestD = Infinity;
  for (const h of handlesOf(m, pad, measure)) {
    const d = dist(h, p);
    if (d <= radius && d <= bestD) {
      best = h;
      bestD = d;
    }
  }
  return best;
}

/** Shift: lines and arrows snap to 45° keeping their length; everything else becomes a square. */
export function constrainPoint(a: Point, b: Point, kind: MarkKind | 'rect'): Point {
  if (kind === 'line' || kind === 'arrow') {
    const len = dist(a, b);
    const step = Math.PI / 4;
    const angle = Math.round(Math.atan2(b.y - a.y, b.x - a.x) / step) * step;
    return { x: a.x + len * Math.cos(angle), y: a.y + len * Math.sin(angle) };
  }
  const side = Math.max(Math.abs(b.x - a.x), Math.abs(b.y - a.y));
  return { x: a.x + Math.sign(b.x - a.x) * side, y: a.y + Math.sign(b.y - a.y) * side };
}

function projection(a: Point, h: Point, p: Point): number {
  const hx = h.x - a.x;
  const hy = h.y - a.y;
  const len2 = hx * hx + hy * hy;
  if (len2 === 0) return 1;
  return ((p.x - a.x) * hx + (p.y - a.y) * hy) / len2;
}

const scaledWidth = (w: number, f: number) => Math.min(24, Math.max(2, Math.round(w * f)));

/** The mark as it was at the press (`start`) reshaped by dragging `handle` to `p`. */
export function resizeMark(start: Mark, handle: Handle, p: Point, shift: boolean, measure?: Measure): Mark {
  const m = copyMark(start);
  if (handle.id === 'from' || handle.id === 'to') {
    const other = handle.id === 'from' ? start.to : start.from;
    m[handle.id] = shift ? constrainPoint(other, p, start.kind) : { ...p };
    return m;
  }
  const a = handle.anchor;
  switch (start.kind) {
    case 'magnify': {
      const s = spotCircle(start);
      const d = CORNER_DIRECTIONS[handle.id];
      let t = { x: s.x + d.x * s.r + (p.x - handle.x), y: s.y + d.y * s.r + (p.y - handle.y) };
      const reach = dist(t, a);
      if (reach < MIN_SPOT_REACH) {
        const dir = reach < 1e-6 ? d : { x: (t.x - a.x) / reach, y: (t.y - a.y) / reach };
        t = { x: a.x + dir.x * MIN_SPOT_REACH, y: a.y + dir.y * MIN_SPOT_REACH };
      }
      return keepBubbleGap(start, { ...m, from: { ...a }, to: t });
    }
    case 'step':
      m.width = scaledWidth(start.width, projection(a, handle, p));
      return m;
    case 'text': {
      m.width = scaledWidth(start.width, projection(a, handle, p));
      const before = markBounds(start, measure);
      const after = markBounds(m, measure);
      const left = a.x > before.x + before.w / 2 ? a.x - after.w : a.x;
      const top = a.y > before.y + before.h / 2 ? a.y - after.h : a.y;
      return moveMark(m, left - after.x, top - after.y);
    }
    case 'pen': {
      let fx: number;
      let fy: number;
      if (shift) {
        fx = fy = projection(a, handle, p);
      } else {
        fx = Math.abs(handle.x - a.x) < 1e-6 ? 1 : (p.x - a.x) / (handle.x - a.x);
        fy = Math.abs(handle.y - a.y) < 1e-6 ? 1 : (p.y - a.y) / (handle.y - a.y);
      }
      return mapPoints(start, (q) => ({ x: a.x + (q.x - a.x) * fx, y: a.y + (q.y - a.y) * fy }));
    }
    default:
      m.from = { ...a };
      m.to = shift ? constrainPoint(a, p, start.kind) : { ...p };
      return m;
  }
}

export function moveMark(m: Mark, dx: number, dy: number): Mark {
  return mapPoints(m, (q) => ({ x: q.x + dx, y: q.y + dy }));
}

/** Moves a magnifier by the part grabbed at the press. */
export function moveMagnifier(m: Mark, part: MagnifyPart, dx: number, dy: number): Mark {
  if (part === 'bubble') {
    const b = bubbleCircle(m);
    return { ...copyMark(m), bubble: { x: b.x + dx, y: b.y + dy } };
  }
  if (part === 'spot') {
    const b = bubbleCircle(m);
    const c = copyMark(m);
    c.from = { x: m.from.x + dx, y: m.from.y + dy };
    c.to = { x: m.to.x + dx, y: m.to.y + dy };
    c.bubble = { x: b.x, y: b.y };
    return c;
  }
  const b = bubbleCircle(m);
  return moveMark({ ...m, bubble: { x: b.x, y: b.y } }, dx, dy);
}

export function duplicateMark(m: Mark, newId: number, marks: readonly Mark[], offset: number): Mark {
  const c = moveMark(m, offset, offset);
  c.id = newId;
  if (m.kind === 'step') c.n = nextStepNumber(marks);
  return c;
}
