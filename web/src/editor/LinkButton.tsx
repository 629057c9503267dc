// The toolbar's Get link button: its label, icon and tip follow the upload's state.
import { Icon } from '../shared/Icon';
import type { EditorPage } from './editor';

export function LinkButton({ ed }: { ed: EditorPage }) {
  const on = ed.controlsEnabled();
  const s = ed.link.state;
  const icon = s === 'busy' ? 'busy' : s === 'copied' || s === 'nolink' ? 'check' : 'link';
  return (
    <button
      class="ed-text ed-link"
      data-tip={on ? ed.link.tip() : 'Open a picture first'}
      data-tip-keys="Ctrl U"
      aria-label={ed.link.label()}
      data-state={s}
      disabled={!on || ed.saving}
      onClick={() => void ed.link.press()}
    >
      <Icon name={icon} size={16} /> <span>{ed.link.label()}</span>
    </button>
  );
}
