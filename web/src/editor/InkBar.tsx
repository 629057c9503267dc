// The floating ink bar: covers with strength, the spotlight's dim, or inks with width or bubble zoom.
import { Icon } from '../shared/Icon';
import type { EditorPage, CoverKind } from './editor';
import { INKS, presetOf } from './inks';
import { isCover } from './marks';
import { Slider } from './Slider';
import { MoreColours } from './MoreColours';

const COVERS: { kind: CoverKind; name: string }[] = [
  { kind: 'redact', name: 'Redact' },
  { kind: 'blur', name: 'Blur' },
  { kind: 'pixelate', name: 'Pixelate' },
];

export function InkBar({ ed }: { ed: EditorPage }) {
  if (!ed.hasPicture) return null;
  const sel = ed.selected();
  const coverTool = ed.tool === 'redact' || ed.tool === 'blur' || ed.tool === 'pixelate';
  if (coverTool || (sel && isCover(sel.kind))) {
    const kind = (sel && isCover(sel.kind) ? sel.kind : ed.tool) as CoverKind;
    const strength = sel?.strength ?? ed.strength;
    return (
      <div class="ed-inkbar">
        <div role="radiogroup" aria-label="Cover" class="ed-seg">
          {COVERS.map((c) => (
            <button role="radio" aria-checked={c.kind === kind} onClick={() => ed.chooseCover(c.kind)}>
              {c.name}
            </button>
          ))}
        </div>
        {kind === 'redact' ? (
          <span class="ed-muted">Solid black</span>
        ) : (
          <Slider ed={ed} label="Strength" min={1} max={10} value={strength} shown={String(strength)} set={(v) => ed.setStrength(v)} />
        )}
        <button
          class="ed-private-button"
          data-tip="Hide private details"
          data-tip-keys="Ctrl ⇧ H"
          aria-label="Hide private details"
          disabled={ed.privateRun !== null}
          onClick={ed.hidePrivate}
        >
          <Icon name="private" size={16} />
          {innerWidth >= 760 && <span>Hide private details</span>}
        </button>
      </div>
    );
  }
  if (ed.tool === 'spotlight' || sel?.kind === 'spotlight') {
    return (
      <div class="ed-inkbar">
        <Slider ed={ed} label="Dim" min={20} max={90} value={ed.dim} shown={`${ed.dim}%`} set={(v) => ed.setDim(v)} />
      </div>
    );
  }
  const shown = ed.shownInk();
  const width = sel ? Math.min(24, Math.max(2, Math.round(sel.width))) : ed.lineWidth;
  const sized = ed.tool === 'text' || ed.tool === 'step' || sel?.kind === 'text' || sel?.kind === 'step';
  const moreColour = !presetOf(shown) ? shown : ed.recentInks[0];
  return (
    <div class="ed-inkbar">
      {INKS.map((ink) => (
        <button
          class="ed-swatch"
          aria-label={ink.name}
          data-tip={`Use ${ink.name.toLowerCase()}`}
          aria-pressed={ink.value.toLowerCase() === shown.toLowerCase()}
          style={`background:${ink.value}`}
          onClick={() => ed.chooseSwatch(ink.value)}
        />
      ))}
      <button
        class="ed-swatch ed-more-colours"
        aria-label={moreColour ? `Colour ${moreColour.toUpperCase()}` : 'More colours'}
        data-tip="More colours"
        style={moreColour ? `background:${moreColour}` : ''}
        onClick={() => {
          ed.popover = ed.popover ? null : { hex: '', left: false };
          ed.publish();
        }}
      >
        {!moreColour && <Icon name="plus" size={12} />}
      </button>
      {ed.popover && <MoreColours ed={ed} />}
      {sel?.kind === 'magnify' ? (
        <div role="radiogroup" aria-label="Zoom" class="ed-seg">
          <span>Zoom</span>
          {[1.5, 2, 3, 4].map((z) => (
            <button role="radio" aria-checked={(sel.zoom ?? 2) === z} onClick={() => ed.setBubbleZoom(z)}>
              {z}×
            </button>
          ))}
        </div>
      ) : (
        <Slider
          ed={ed}
          label={sized ? 'Size' : 'Line width'}
          min={2}
          max={24}
          value={width}
          shown={sized ? String(width) : `${width} px`}
          set={(v) => ed.setLineWidth(v)}
        />
      )}
    </div>
  );
}
