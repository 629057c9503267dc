// The drawing tools: a press begins a mark, moves reshape it, a release keeps it (or drops a click).
// The step tool places its mark on the press alone; the highlight lines up with the words it
// is dragged over (one mark per text row) unless Alt is held.
import { constrainPoint, placeBubble, spotCircle, zoomOf } from './geometry';
import { nextStepNumber, type Mark, type MarkKind, type Point } from './marks';
import type { EditorPage, Gesture } from './editor';
import { snapHighlight } from './snap';

export function newMark(ed: EditorPage, kind: MarkKind, p: Point): Mark {
  const m: Mark = { id: ed.takeId(), kind, color: ed.ink, width: ed.lineWidth, from: { ...p }, to: { ...p } };
  if (kind === 'pen') m.points = [{ ...p }];
  if (kind === 'step') m.n = nextStepNumber(ed.doc.marks);
  if (kind === 'spotlight') m.dim = ed.dim;
  if (kind === 'blur' || kind === 'pixelate') m.strength = ed.strength;
  if (kind === 'magnify') m.zoom = ed.bubbleZoom;
  return m;
}

export function pressDraw(ed: EditorPage, kind: MarkKind, p: Point): void {
  if (kind === 'step') {
    ed.doc.pushUndo();
    ed.doc.marks.push(newMark(ed, 'step', p));
    return;
  }
  ed.gesture = { kind: 'draw', mark: newMark(ed, kind, p) };
}

type DrawGesture = Extract<Gesture, { kind: 'draw' }>;

export function moveDraw(ed: EditorPage, g: DrawGesture, p: Point, shift: boolean, alt = false): void {
  const mark = g.mark;
  if (mark.kind === 'pen') mark.points!.push({ ...p });
  mark.to = shift ? constrainPoint(mark.from, p, mark.kind) : { ...p };
  if (mark.kind === 'magnify') mark.bubble = placeBubble(spotCircle(mark), zoomOf(mark), ed.canvasBounds());
  if (mark.kind === 'highlight') snapDraw(ed, g, alt);
}

/** The highlight's word-fitted rectangles from its press to its last point; none when free or without words. */
export function snapDraw(ed: EditorPage, g: DrawGesture, free: boolean): void {
  const segments = free ? null : ed.words.segments(ed.doc.base);
  const base = ed.doc.base;
  const rects = segments && base ? snapHighlight(segments, g.mark.from, g.mark.to, base.width, base.height) : [];
  g.snapped = rects.map((r) => ({
    ...g.mark,
    from: { x: r.x, y: r.y },
    to: { x: r.x + r.w, y: r.y + r.h },
  }));
}

/** Ends a drawing: a click (under 3 pixels both ways) leaves nothing, except a pen's single point. */
export function releaseDraw(ed: EditorPage, mark: Mark, snapped?: Mark[]): void {
  const click = Math.abs(mark.to.x - mark.from.x) < 3 && Math.abs(mark.to.y - mark.from.y) < 3;
  if (click && mark.kind !== 'pen') return;
  ed.doc.pushUndo();
  if (snapped?.length) ed.doc.marks.push(...snapped.map((m, i) => (i === 0 ? m : { ...m, id: ed.takeId() })));
  else ed.doc.marks.push(mark);
}
