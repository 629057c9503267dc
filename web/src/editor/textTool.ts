// The text tool's entry field: opened at a press, committed by Enter or leaving, cancelled by Escape.
import { textSize, type Point } from './marks';
import type { EditorPage } from './editor';

export function openText(ed: EditorPage, p: Point): void {
  ed.textEntry = { ...p };
  ed.doc.reportDirty(true);
  const field = ed.textField;
  field.value = '';
  requestAnimationFrame(() => field.focus());
}

export function commitText(ed: EditorPage): void {
  const at = ed.textEntry;
  if (!at) return;
  const text = ed.textField.value.trim();
  ed.textEntry = null;
  ed.textField.value = '';
  if (text === '') {
    ed.doc.reportComputed();
    return;
  }
  ed.doc.pushUndo();
  ed.doc.marks.push({
    id: ed.takeId(),
    kind: 'text',
    color: ed.ink,
    width: ed.lineWidth,
    from: { x: at.x, y: at.y + textSize(ed.lineWidth) * 0.8 },
    to: { ...at },
    text,
  });
}

export function cancelText(ed: EditorPage): void {
  if (!ed.textEntry) return;
  ed.textEntry = null;
  ed.textField.value = '';
  ed.doc.reportComputed();
}
