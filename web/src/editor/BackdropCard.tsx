// The backdrop panel: presets, Yours, the maker, shape, padding, rounded corners and shadow.
import { Icon } from '../shared/Icon';
import type { EditorPage } from './editor';
import { BUILT_IN_BACKDROPS } from './backdrop';
import { DIRECTIONS, DIR_ANGLES, PICKS, MAX_YOURS, hexFieldError, labelOf, swatchOf, paddingPixels } from './backdrops';
import { PICTURE_TYPES } from './backdropPanel';
import { middleShorten } from './text';
import type { BackdropId } from './document';

const PRESETS = Object.entries(BUILT_IN_BACKDROPS) as [BackdropId, { label: string; from: string; to: string }][];
const SHAPES = ['Auto', '16:9', '4:3', '1:1'];
const KINDS: [string, 'color' | 'gradient' | 'picture'][] = [
  ['Colour', 'color'],
  ['Gradient', 'gradient'],
  ['Picture', 'picture'],
];

/** The picture's name shortened in the middle to what fits the maker's row. */
function shortName(ed: EditorPage, name: string): string {
  const room = 148 - (window.innerWidth - document.documentElement.clientWidth);
  const font = '12px system-ui, sans-serif';
  for (let n = 26; n > 9; n--) {
    const s = middleShorten(name, n);
    if (ed.measure(s, font) <= room) return s;
  }
  return middleShorten(name, 9);
}

export function BackdropCard({ ed }: { ed: EditorPage }) {
  const bp = ed.backdrops;
  if (!bp.open || !ed.hasPicture) return null;
  const s = ed.doc.backdrop;
  const none = s.id === 'none';
  const m = bp.maker;
  const base = ed.doc.base!;
  const shownPad = paddingPixels(s.padding, base.width, base.height);
  const full = bp.yours.length >= MAX_YOURS;
  return (
    <section class="ed-backdrops" role="dialog" aria-label="Backdrop">
      <header>
        <h2>Backdrop</h2>
        <button class="ed-close" data-tip="Close the backdrop panel" aria-label="Close the backdrop panel" onClick={() => bp.close()}>
          <Icon name="close" size={12} />
        </button>
      </header>
      <div class="ed-bd-presets">
        <button data-tip="Remove the backdrop" aria-label="No backdrop" aria-pressed={none} onClick={() => bp.choosePreset('none')}>
          <Icon name="close" size={12} />
        </button>
        {PRESETS.map(([id, p], i) => (
          <button
            key={id}
            data-tip={`Use backdrop ${i + 1}`}
            aria-label={`Backdrop ${i + 1}`}
            aria-pressed={s.id === id}
            style={`background:linear-gradient(135deg,${p.from},${p.to})`}
            onClick={() => bp.choosePreset(id)}
          />
        ))}
      </div>
      <h3>Yours</h3>
      <div class="ed-bd-yours">
        {bp.yours.length === 0 && <p class="ed-note">Save a backdrop you make and it waits here.</p>}
        {bp.yours.map((y, i) => (
          <span class="ed-bd-swatch" key={`${i}-${labelOf(y)}`}>
            <button aria-label={labelOf(y)} data-tip={labelOf(y)} style={`background:${swatchOf(y)}`} onClick={() => void bp.chooseSaved(y)} />
            <button class="ed-bd-remove" aria-label={`Remove ${labelOf(y)}`} onClick={() => void bp.remove(i)}>
              ×
            </button>
          </span>
        ))}
        {!full && (
          <button class="ed-bd-make" aria-label="Make your own backdrop" data-tip="Make your own" aria-expanded={m.open} onClick={() => bp.toggleMaker()}>
            +
          </button>
        )}
      </div>
      {m.open && (
        <div class="ed-bd-maker">
          <h3>Make your own</h3>
          <div class="ed-segmented" role="radiogroup" aria-label="Kind">
            {KINDS.map(([label, kind]) => (
              <button key={kind} role="radio" aria-checked={m.kind === kind} onClick={() => bp.makerKind(kind)}>
                {label}
              </button>
            ))}
          </div>
          {m.kind !== 'picture' && (
            <>
              {m.kind === 'gradient' && (
                <div class="ed-segmented" role="radiogroup" aria-label="Stop">
                  <button role="radio" aria-checked={m.edit === 'from'} onClick={() => bp.chooseStop('from')}>
                    From
                  </button>
                  <button role="radio" aria-checked={m.edit === 'to'} onClick={() => bp.chooseStop('to')}>
                    To
                  </button>
                </div>
              )}
              <div class="ed-bd-picks" aria-label="Colours">
                {PICKS.map((p) => (
                  <button key={p.color} aria-label={p.name} data-tip={p.name} style={`background:${p.color}`} onClick={() => bp.pick(p.color)} />
                ))}
              </div>
              <input
                class="ed-bd-hex"
                type="text"
                aria-label="Colour code"
                maxLength={7}
                spellcheck={false}
                value={m.hex}
                aria-invalid={hexFieldError(m.hex, m.hexLeft)}
                onInput={(e) => bp.typeHex((e.target as HTMLInputElement).value)}
                onBlur={() => bp.leaveHex()}
              />
              {hexFieldError(m.hex, m.hexLeft) && <p class="ed-error">Use a code like #0E7490</p>}
              {m.kind === 'gradient' && (
                <div class="ed-segmented" role="radiogroup" aria-label="Direction">
                  {DIRECTIONS.map((d, i) => (
                    <button
                      key={d}
                      role="radio"
                      aria-label={d}
                      data-tip={d}
                      aria-checked={m.dir === i}
                      onClick={() => bp.chooseDir(i as 0 | 1 | 2 | 3)}
                      style={`background:linear-gradient(${DIR_ANGLES[i]}deg,${m.from},${m.to})`}
                    />
                  ))}
                </div>
              )}
            </>
          )}
          {m.kind === 'picture' && (
            <div class="ed-bd-picture">
              {m.picture && (
                <p class="ed-bd-name" data-tip={m.picture.name}>
                  {shortName(ed, m.picture.name)}
                </p>
              )}
              <label class="ed-button">
                {m.picture ? 'Choose another' : 'Choose a picture…'}
                <input
                  type="file"
                  accept={PICTURE_TYPES}
                  hidden
                  onChange={(e) => {
                    const input = e.target as HTMLInputElement;
                    const file = input.files?.[0];
                    input.value = '';
                    if (file) void bp.choosePicture(file);
                  }}
                />
              </label>
              {m.pictureError && <p class="ed-error">{m.pictureError}</p>}
              <p class="ed-note">It fills the backdrop. The middle of the picture is kept.</p>
            </div>
          )}
          <button class="ed-button" disabled={!bp.canSave()} onClick={() => void bp.saveToYours()}>
            {m.saved ? 'Saved' : 'Save to Yours'}
          </button>
        </div>
      )}
      <h3>Shape</h3>
      <div class="ed-segmented" role="radiogroup" aria-label="Shape">
        {SHAPES.map((label, i) => (
          <button key={label} role="radio" aria-checked={s.ratio === i} disabled={none} onClick={() => bp.chooseRatio(i as 0 | 1 | 2 | 3)}>
            {label}
          </button>
        ))}
      </div>
      <label class="ed-slider">
        <span>Padding</span>
        <input
          type="range"
          aria-label="Padding"
          min={10}
          max={250}
          value={Math.round(s.padding * 1000)}
          disabled={none}
          onInput={(e) => bp.setPadding(Number((e.target as HTMLInputElement).value))}
          onPointerUp={bp.endPaddingDrag}
          onKeyUp={bp.endPaddingDrag}
          onBlur={bp.endPaddingDrag}
        />
        <output>{shownPad} px</output>
      </label>
      <label class="ed-switch">
        <span>Rounded corners</span>
        <input type="checkbox" role="switch" checked={s.rounded} disabled={none} onChange={() => bp.toggleRounded()} />
      </label>
      <label class="ed-switch">
        <span>Shadow</span>
        <input type="checkbox" role="switch" checked={s.shadow} disabled={none} onChange={() => bp.toggleShadow()} />
      </label>
    </section>
  );
}
