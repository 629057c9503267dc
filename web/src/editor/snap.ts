// Highlight snapping: the recognised words cut into segments (runs of a row without a wide gap),
// the rectangles a drag from one point to another covers the way a text selection would, and
// the cache that holds the words of the current base picture.
import { boxOf, buildRows, wideGap, type Rect, type Word } from './detect/rows';

export interface TextSegment {
  /** Its words, ordered by x. */
  words: Word[];
  box: Rect;
  /** Its row, counted from the top, 0 first. */
  row: number;
}

interface Point {
  x: number;
  y: number;
}

/** How far, in segment heights, a point may lie beside, or above or below, a segment and reach it. */
const REACH_SIDE = 1.5;
const REACH_UPDOWN = 0.5;
/** The weight of vertical distance when choosing the nearest segment. */
const VERTICAL_WEIGHT = 4;
/** Padding of a rectangle, in row heights. */
const PAD = 0.15;

export function segmentsOf(words: readonly Word[]): TextSegment[] {
  const segments: TextSegment[] = [];
  buildRows(words).forEach((r, row) => {
    let run: Word[] = [];
    const close = () => run.length && segments.push({ words: run, box: boxOf(run), row });
    r.words.forEach((w, i) => {
      if (i > 0 && wideGap(r.words[i - 1], w)) {
        close();
        run = [];
      }
      run.push(w);
    });
    close();
  });
  return segments;
}

interface End {
  seg: TextSegment;
  word: Word;
}

const outside = (v: number, lo: number, hi: number) => (v < lo ? lo - v : v > hi ? v - hi : 0);

function nearest(segments: readonly TextSegment[], p: Point): End | null {
  let best: TextSegment | null = null;
  let bestScore = Infinity;
  for (const s of segments) {
    const dx = outside(p.x, s.box.x, s.box.x + s.box.w);
    const dy = outside(p.y, s.box.y, s.box.y + s.box.h);
    if (dx > REACH_SIDE * s.box.h || dy > REACH_UPDOWN * s.box.h) continue;
    const score = dx + VERTICAL_WEIGHT * dy;
    if (score < bestScore) {
      best = s;
      bestScore = score;
    }
  }
  if (!best) return null;
  let word = best.words[0];
  let d = Infinity;
  for (const w of best.words) {
    const dw = outside(p.x, w.x, w.x + w.w);
    if (dw < d) {
      word = w;
      d = dw;
    }
  }
  return { seg: best, word };
}

/** Liang–Barsky: the parameters at which the line a→b enters and leaves the box, or null. */
function clip(a: Point, b: Point, box: Rect): [number, number] | null {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  let t0 = 0;
  let t1 = 1;
  const edges: [number, number][] = [
    [-dx, a.x - box.x],
    [dx, box.x + box.w - a.x],
    [-dy, a.y - box.y],
    [dy, box.y + box.h - a.y],
  ];
  for (const [p, q] of edges) {
    if (p === 0) {
      if (q < 0) return null;
    } else {
      const t = q / p;
      if (p < 0) t0 = Math.max(t0, t);
      else t1 = Math.min(t1, t);
    }
  }
  return t0 <= t1 ? [t0, t1] : null;
}

const before = (a: End, b: End) => a.seg.row < b.seg.row || (a.seg.row === b.seg.row && a.word.x < b.word.x);

/** The rectangles a highlight drag from a to b covers; empty when it should stay a free box. */
export function snapHighlight(segments: readonly TextSegment[], a: Point, b: Point, width: number, height: number): Rect[] {
  let start = nearest(segments, a);
  let end = nearest(segments, b);
  if (!start && !end) return [];
  if (!start || !end) {
    let first: End | null = null;
    let last: End | null = null;
    let tIn = Infinity;
    let tOut = -Infinity;
    for (const seg of segments)
      for (const word of seg.words) {
        const t = clip(a, b, { x: word.x, y: seg.box.y, w: word.w, h: seg.box.h });
        if (!t) continue;
        if (t[0] < tIn) [tIn, first] = [t[0], { seg, word }];
        if (t[1] > tOut) [tOut, last] = [t[1], { seg, word }];
      }
    start ??= first ?? end;
    end ??= last ?? start;
  }
  if (before(end!, start!)) [start, end] = [end, start];
  const s = start!;
  const e = end!;
  let segs = segments.filter((g) => g.row >= s.seg.row && g.row <= e.seg.row);
  if (s.seg.row !== e.seg.row) {
    const left = Math.min(s.seg.box.x, e.seg.box.x);
    const right = Math.max(s.seg.box.x + s.seg.box.w, e.seg.box.x + e.seg.box.w);
    segs = segs.filter((g) => g.box.x + g.box.w > left && g.box.x < right);
  }
  const rects: Rect[] = [];
  for (let row = s.seg.row; row <= e.seg.row; row++) {
    const giving: { seg: TextSegment; words: Word[] }[] = [];
    for (const seg of segs.filter((g) => g.row === row)) {
      const words = seg.words.filter((w) => (row !== s.seg.row || w.x >= s.word.x) && (row !== e.seg.row || w.x <= e.word.x));
      if (words.length) giving.push({ seg, words });
    }
    if (giving.length === 0) continue;
    const pad = PAD * Math.max(...giving.map((g) => g.seg.box.h));
    const words = giving.flatMap((g) => g.words);
    const x0 = Math.max(0, Math.floor(Math.min(...words.map((w) => w.x)) - pad));
    const x1 = Math.min(width, Math.ceil(Math.max(...words.map((w) => w.x + w.w)) + pad));
    const y0 = Math.max(0, Math.floor(Math.min(...giving.map((g) => g.seg.box.y)) - pad));
    const y1 = Math.min(height, Math.ceil(Math.max(...giving.map((g) => g.seg.box.y + g.seg.box.h)) + pad));
    rects.push({ x: x0, y: y0, w: x1 - x0, h: y1 - y0 });
  }
  for (let i = 1; i < rects.length; i++) {
    const up = rects[i - 1];
    const low = rects[i];
    const overlapX = up.x < low.x + low.w && low.x < up.x + up.w;
    if (overlapX && low.y < up.y + up.h && up.y < low.y + low.h) {
      const meet = Math.round((up.y + up.h + low.y) / 2);
      const lowBottom = low.y + low.h;
      up.h = meet - up.y;
      low.y = meet;
      low.h = lowBottom - meet;
    }
  }
  return rects.filter((r) => r.w > 0 && r.h > 0);
}

/**
 * The words of the current base picture, read once: ready segments for one base picture, the
 * base picture being read, and the one whose reading failed. Another base forgets the words.
 */
export class WordCache<B> {
  private ready: { base: B; segments: TextSegment[] } | null = null;
  reading: B | null = null;
  private failed: B | null = null;

  /** Told the current base picture on every redraw. */
  see(base: B | null): void {
    if (this.ready && this.ready.base !== base) this.ready = null;
  }

  needsReading(base: B): boolean {
    return this.ready?.base !== base && this.reading !== base && this.failed !== base;
  }

  begin(base: B): void {
    this.reading = base;
  }

  /** The words arrived for a base picture; kept only while it is still the one being read. */
  done(base: B, words: readonly Word[]): void {
    if (this.reading === base) this.reading = null;
    this.ready = { base, segments: segmentsOf(words) };
  }

  fail(base: B): void {
    if (this.reading === base) this.reading = null;
    this.failed = base;
  }

  /** The reading ended without an answer to keep (another capture loaded). */
  drop(base: B): void {
    if (this.reading === base) this.reading = null;
  }

  segments(base: B | null): TextSegment[] | null {
    return this.ready && this.ready.base === base ? this.ready.segments : null;
  }

  /** Forgets everything (a new capture). */
  reset(): void {
    this.ready = null;
    this.reading = null;
    this.failed = null;
  }
}
