import { Icon } from '../shared/Icon';
import { percent } from './pin';

export interface StripProps {
  opacity: number;
  withSlider: boolean;
  onOpacity: (value: number) => void;
  onSliding: (sliding: boolean) => void;
  onEdit: () => void;
  onCopy: () => void;
  onClose: () => void;
}

/** The bar across the top: the opacity slider, then Edit, Copy and Close. */
export function Strip(p: StripProps) {
  return (
    <div class="strip" data-strip>
      {p.withSlider && (
        <label class="opacity">
          <input
            type="range"
            min={20}
            max={100}
            step={1}
            value={Math.round(p.opacity * 100)}
            aria-label="Opacity"
            onInput={(e) => p.onOpacity(Number((e.target as HTMLInputElement).value) / 100)}
            onPointerDown={() => p.onSliding(true)}
            onPointerUp={() => p.onSliding(false)}
          />
          <span class="value">{percent(p.opacity)}</span>
        </label>
      )}
      <span class="spacer" />
      <button type="button" aria-label="Edit" data-tip="Edit" onClick={p.onEdit}>
        <Icon name="edit" size={14} />
      </button>
      <button type="button" aria-label="Copy" data-tip="Copy" data-tip-keys="Ctrl C" onClick={p.onCopy}>
        <Icon name="copy" size={14} />
      </button>
      <button type="button" aria-label="Close" data-tip="Close" data-tip-keys="Esc" onClick={p.onClose}>
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}
