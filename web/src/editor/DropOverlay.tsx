// What a file held over the window would do: "Drop to open", or why it would be refused.
import { Icon } from '../shared/Icon';
import type { EditorPage } from './editor';

export function DropOverlay({ ed }: { ed: EditorPage }) {
  const d = ed.drop;
  if (!d) return null;
  return (
    <div class="ed-drop" data-ok={d.ok}>
      <div class="ed-drop-pill">
        {d.ok ? (
          'Drop to open'
        ) : (
          <>
            <Icon name="warning" size={14} /> {d.text}
          </>
        )}
      </div>
    </div>
  );
}
