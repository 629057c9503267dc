// The marks of the editor's document: their kinds, fields and the sizes derived from them.

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type MarkKind =
  | 'arrow'
  | 'rect'
  | 'ellipse'
  | 'line'
  | 'pen'
  | 'text'
  | 'step'
  | 'highlight'
  | 'spotlight'
  | 'magnify'
  | 'redact'
  | 'blur'
  | 'pixelate';

export type Finding = 'email' | 'phone' | 'card' | 'iban' | 'ip' | 'key';

export interface Mark {
  id: number;
  kind: MarkKind;
  color: string;
  width: number;
  from: Point;
  to: Point;
  points?: Point[];
  n?: number;
  dim?: number;
  strength?: number;
  zoom?: number;
  bubble?: Point;
  text?: string;
  found?: Finding;
}

export const COVER_KINDS: readonly MarkKind[] = ['redact', 'blur', 'pixelate'];
export const isCover = (kind: MarkKind) => COVER_KINDS.includes(kind);

export const textSize = (width: number) => Math.max(14, 7 * width);
export const stepRadius = (width: number) => Math.max(14, 6 * width);
export const hitTolerance = (width: number) => Math.max(2 * width, 10);
export const textFont = (size: number) =>
  `600 ${size}px -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif`;

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A deep copy of a mark, field by field. */
export function copyMark(m: Mark): Mark {
  const c: Mark = { ...m, from: { ...m.from }, to: { ...m.to } };
  if (m.points) c.points = m.points.map((p) => ({ ...p }));
  if (m.bubble) c.bubble = { ...m.bubble };
  return c;
}

/** Applies `f` to every point a mark holds. */
export function mapPoints(m: Mark, f: (p: Point) => Point): Mark {
  const c = copyMark(m);
  c.from = f(m.from);
  c.to = f(m.to);
  if (m.points) c.points = m.points.map(f);
  if (m.bubble) c.bubble = f(m.bubble);
  return c;
}

/** The next step number: one more than the largest in the list, 1 when there is none. */
export function nextStepNumber(marks: readonly Mark[]): number {
  let n = 0;
  for (const m of marks) if (m.kind === 'step') n = Math.max(n, m.n ?? 1);
  return n + 1;
}
