// The stage: the picture area holding the canvas, the text field and the overlay kept over the
// canvas; the empty state; and the floating bars.
import { useEffect, useRef } from 'preact/hooks';
import type { EditorPage } from './editor';
import { CropBar, CropOverlay } from './CropBar';
import { InkBar } from './InkBar';
import { BackdropCard } from './BackdropCard';
import { PrivatePanel } from './PrivatePanel';
import { SelectionLabel } from './SelectionLabel';
import { textFont, textSize } from './marks';
import { Notice } from './Notice';
import { DropOverlay } from './DropOverlay';
import * as output from './outputActions';
import { toStage } from './stageView';

export function Stage({ ed }: { ed: EditorPage }) {
  const area = useRef<HTMLDivElement>(null);
  const holder = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ed.stage = area.current;
    ed.holder = holder.current;
    holder.current!.prepend(...ed.display.shadow, ed.view);
    holder.current!.append(ed.textField);
    ed.view.addEventListener('mousedown', ed.onCanvasDown);
    ed.view.addEventListener('contextmenu', ed.onContextMenu);
    area.current!.addEventListener('wheel', ed.onWheel, { passive: false });
    area.current!.addEventListener('scroll', ed.onScroll, { passive: true });
    ed.textField.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter' && !e.shiftKey) {
        e.preventDefault();
        ed.commitText();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        ed.cancelText();
      }
    });
    ed.textField.addEventListener('blur', () => ed.commitText());
    ed.refit();
  }, []);
  // The holder is measured for the part in view, so the display canvas is placed once it shows,
  // unless the picture's first view has placed it already.
  useEffect(() => {
    if (ed.hasPicture && !ed.display.placed) ed.present();
  }, [ed.hasPicture]);
  const entry = ed.textEntry;
  if (ed.hasPicture) {
    ed.textField.hidden = !entry;
    if (entry) {
      const map = ed.stageMap();
      const at = toStage(map, entry);
      ed.textField.style.left = `${at.x}px`;
      ed.textField.style.top = `${at.y}px`;
      ed.textField.style.color = ed.ink;
      ed.textField.style.font = textFont(textSize(ed.lineWidth) * map.sx);
    }
  } else ed.textField.hidden = true;
  return (
    <main class="ed-stage">
      <div class={ed.privatePanel ? 'ed-area ed-area-private' : 'ed-area'} ref={area}>
        <div class="ed-holder" ref={holder} hidden={!ed.hasPicture} style={`width:${ed.layout.w}px;height:${ed.layout.h}px`}>
          <div class="ed-overlay">
            <CropOverlay ed={ed} />
            <SelectionLabel ed={ed} />
          </div>
        </div>
        {!ed.hasPicture && !ed.awaitingPicture && (
          <div class="ed-empty">
            <h1>Open a picture to mark it up</h1>
            <p>Drop one here, paste one with Ctrl+V, or choose a file.</p>
            <div class="ed-empty-actions">
              <button class="ed-text" disabled={ed.saving} onClick={() => void output.openPicture(ed)}>
                Choose a picture…
              </button>
              <button class="ed-text" disabled={ed.saving} onClick={() => void output.pastePicture(ed)}>
                Paste
              </button>
            </div>
          </div>
        )}
      </div>
      <CropBar ed={ed} />
      <InkBar ed={ed} />
      <BackdropCard ed={ed} />
      <DropOverlay ed={ed} />
      <Notice ed={ed} />
      <PrivatePanel ed={ed} />
    </main>
  );
}
