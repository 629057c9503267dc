// The drawing tools: a press begins a mark, moves reshape it, a release keeps it (or drops a click).
// The step tool places its mark on the press alone.
import { constrainPoint, placeBubble, spotCircle, zoomOf } from './geometry';
import { nextStepNumber, type Mark, type MarkKind, type Point } from './marks';
import type { EditorPage } from './editor';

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

export function moveDraw(ed: EditorPage, mark: Mark, p: Point, shift: boolean): void {
  if (mark.kind === 'pen') mark.points!.push({ ...p });
  mark.to = shift ? constrainPoint(mark.from, p, mark.kind) : { ...p };
  if (mark.kind === 'magnify') mark.bubble = placeBubble(spotCircle(mark), zoomOf(mark), ed.canvasBounds());
}

/** Ends a drawing: a click (under 3 pixels both ways) leaves nothing, except a pen's single point. */
export function releaseDraw(ed: EditorPage, mark: Mark): void {
  const click = Math.abs(mark.to.x - mark.from.x) < 3 && Math.abs(mark.to.y - mark.from.y) < 3;
  if (click && mark.kind !== 'pen') return;
  ed.doc.pushUndo();
  ed.doc.marks.push(mark);
}
