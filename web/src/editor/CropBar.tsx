// The crop bar at the bottom of the stage, and the crop overlay over the canvas.
import { Icon } from '../shared/Icon';
import type { EditorPage } from './editor';
import { cropRegion } from './document';
import { boxToStage } from './stageView';

export function CropBar({ ed }: { ed: EditorPage }) {
  if (ed.tool !== 'crop' || !ed.hasPicture) return null;
  return (
    <div class="ed-cropbar">
      <span>{ed.crop ? 'Drag the corners, or drag again' : 'Drag a region'}</span>
      <button aria-label="Rotate left" data-tip="Rotate left" data-tip-keys="[" onClick={() => ed.rotate(-1)}>
        <Icon name="rotate-left" size={16} />
      </button>
      <button aria-label="Rotate right" data-tip="Rotate right" data-tip-keys="]" onClick={() => ed.rotate(1)}>
        <Icon name="rotate-right" size={16} />
      </button>
      <button onClick={() => ed.chooseTool('select')}>Cancel</button>
      <button class="ed-primary" disabled={!ed.crop} onClick={() => ed.applyCrop()}>
        Apply crop
      </button>
    </div>
  );
}

/** Dimming outside the crop, its border, thirds and the size chip, in canvas-relative CSS pixels. */
export function CropOverlay({ ed }: { ed: EditorPage }) {
  if (ed.tool !== 'crop' || !ed.hasPicture) return null;
  if (!ed.crop) return <div class="ed-crop-dim" />;
  const c = ed.crop;
  const { x, y, w, h } = boxToStage(ed.stageMap(), c);
  const base = ed.doc.base!;
  const r = cropRegion(c, base.width, base.height);
  return (
    <div class="ed-crop" style={`left:${x}px;top:${y}px;width:${w}px;height:${h}px`}>
      <div class="ed-crop-thirds" />
      <span class={y < 26 ? 'ed-chip inside' : 'ed-chip'}>{r ? `${r.w} × ${r.h}` : ''}</span>
    </div>
  );
}
