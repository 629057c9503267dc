// The select tool: picking, moving, resizing by handle, nudging, deleting and duplicating marks.
import {
  keepBubbleInside,
  magnifyPart,
  moveMagnifier,
  moveMark,
  nearestHandle,
  pickMark,
  resizeMark,
  duplicateMark,
} from './geometry';
import { hitTolerance, type Point } from './marks';
import type { EditorPage } from './editor';

export function pressSelect(ed: EditorPage, p: Point): void {
  const selected = ed.selected();
  if (selected) {
    const handle = nearestHandle(selected, p, ed.screenToPicture(9), ed.screenToPicture(6), ed.measure);
    if (handle) {
      ed.gesture = { kind: 'resize', handle, start: selected, moved: false };
      return;
    }
  }
  const hit = pickMark(ed.doc.marks, p, ed.measure);
  ed.selectedId = hit ? hit.id : null;
  if (hit) {
    const part = hit.kind === 'magnify' ? magnifyPart(hit, p, hitTolerance(hit.width)) : null;
    ed.gesture = { kind: 'move', last: p, part, moved: false };
  }
}

function replaceSelected(ed: EditorPage, f: (m: ReturnType<EditorPage['selected']> & object) => typeof m) {
  const i = ed.doc.marks.findIndex((m) => m.id === ed.selectedId);
  if (i >= 0) ed.doc.marks[i] = f(ed.doc.marks[i]);
}

export function moveSelect(ed: EditorPage, p: Point, shift: boolean): void {
  const g = ed.gesture;
  if (!g || (g.kind !== 'move' && g.kind !== 'resize')) return;
  if (!g.moved) {
    ed.doc.pushUndo();
    g.moved = true;
  }
  if (g.kind === 'resize') {
    replaceSelected(ed, () => keepBubbleInside(resizeMark(g.start, g.handle, p, shift, ed.measure), ed.canvasBounds()));
  } else {
    const dx = p.x - g.last.x;
    const dy = p.y - g.last.y;
    g.last = p;
    replaceSelected(ed, (m) => (m.kind === 'magnify' ? moveMagnifier(m, g.part, dx, dy) : moveMark(m, dx, dy)));
  }
  ed.doc.markChanged();
}

export function nudge(ed: EditorPage, dx: number, dy: number, repeat: boolean): void {
  if (!ed.selected()) return;
  if (!repeat || !ed.nudging) ed.doc.pushUndo();
  ed.nudging = true;
  replaceSelected(ed, (m) => moveMark(m, dx, dy));
  ed.doc.markChanged();
}

export function deleteSelected(ed: EditorPage): void {
  if (!ed.selected()) return;
  ed.doc.pushUndo();
  ed.doc.marks = ed.doc.marks.filter((m) => m.id !== ed.selectedId);
  ed.selectedId = null;
}

export function duplicateSelected(ed: EditorPage): void {
  const m = ed.selected();
  if (!m || ed.gesture) return;
  ed.doc.pushUndo();
  const copy = duplicateMark(m, ed.takeId(), ed.doc.marks, Math.round(ed.screenToPicture(16)));
  ed.doc.marks.push(copy);
  ed.selectedId = copy.id;
}
