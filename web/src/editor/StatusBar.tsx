// The status bar: the current hint, and with a picture the shortcuts button and the zoom controls.
import type { EditorPage } from './editor';
import { isCover } from './marks';
import { toolById } from './tools';
import { zoomLabel } from './zoom';
import { readingNote } from './privateDetails';

export const READING_NOTE = 'Reading the text so the highlight can line up…';

export function statusLine(ed: EditorPage): string {
  if (!ed.hasPicture) return 'Choose, drop or paste a picture';
  if (ed.privateAsked) return 'Looking for private details · Cancel to use the other buttons';
  if (ed.tool === 'crop') return 'Drag a region, then apply. · Enter to apply · Esc to cancel';
  const sel = ed.selected();
  if (sel && isCover(sel.kind)) return toolById(sel.kind as 'redact').hint;
  if (sel?.kind === 'magnify') return 'Drag the bubble to move it · Drag the circle to change what it shows';
  if (sel && (sel.kind === 'text' || sel.kind === 'step' || sel.kind === 'pen')) {
    if (sel.kind === 'pen' && ed.gesture?.kind === 'resize') return 'Shift keeps the shape · Line width stays the same';
    return 'Drag a corner to resize · Arrow keys nudge';
  }
  if (readingNote(ed)) return READING_NOTE;
  return toolById(ed.tool).hint;
}

export function StatusBar({ ed }: { ed: EditorPage }) {
  return (
    <footer class="ed-status">
      <span class="ed-status-line">
        {(ed.privateAsked || readingNote(ed)) && <span class="ed-spinner" data-spin aria-hidden="true" />}
        {statusLine(ed)}
      </span>
      {ed.hasPicture && (
        <>
          <button
            data-tip="Keyboard shortcuts"
            data-tip-keys="?"
            onClick={() => {
              ed.sheetOpen = !ed.sheetOpen;
              ed.publish();
            }}
          >
            Keyboard shortcuts
          </button>
          <button aria-label="Zoom out" data-tip="Zoom out" data-tip-keys="Ctrl −" onClick={ed.zoomOut}>
            −
          </button>
          <button class="ed-zoom" data-tip="Actual size" data-tip-keys="Ctrl 0" onClick={ed.zoomActual}>
            {zoomLabel(ed.layout.scale, devicePixelRatio || 1)}
          </button>
          <button aria-label="Zoom in" data-tip="Zoom in" data-tip-keys="Ctrl +" onClick={ed.zoomIn}>
            +
          </button>
        </>
      )}
    </footer>
  );
}
