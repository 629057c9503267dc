// The dashed outline and the name label with its Delete button over the selected mark.
import type { EditorPage } from './editor';
import { markBounds } from './geometry';
import { boxToStage } from './stageView';
import { markName } from './tools';

export function SelectionLabel({ ed }: { ed: EditorPage }) {
  const m = ed.tool === 'select' ? ed.selected() : null;
  if (!m || ed.saving) return null;
  const b = boxToStage(ed.stageMap(), markBounds(m, ed.measure));
  const x = b.x - 6;
  const y = b.y - 6;
  const w = b.w + 12;
  const h = b.h + 12;
  const below = y < 40;
  return (
    <>
      <div class="ed-outline" style={`left:${x}px;top:${y}px;width:${w}px;height:${h}px`} />
      <div class="ed-label" style={`left:${x + w / 2}px;top:${below ? y + h + 8 : y - 38}px`}>
        <span>{markName(m.kind, m.found)}</span>
        <button onClick={() => ed.deleteSelected()}>Delete</button>
      </div>
    </>
  );
}
