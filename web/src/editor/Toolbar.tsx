// The toolbar: window-button room, undo and redo, crop, the title, Save, Copy and More.
import { Icon } from '../shared/Icon';
import type { EditorPage } from './editor';

export function Toolbar({ ed }: { ed: EditorPage }) {
  const on = ed.controlsEnabled();
  const tip = (t: string) => (on ? t : 'Open a picture first');
  return (
    <header class="ed-toolbar" data-drag-region="deep">
      <div class="ed-spacer" />
      <button data-tip={tip('Undo')} data-tip-keys="Ctrl Z" aria-label="Undo" disabled={!on || !ed.doc.canUndo} onClick={() => ed.undo()}>
        <Icon name="undo" size={16} />
      </button>
      <button data-tip={tip('Redo')} data-tip-keys="Ctrl ⇧ Z" aria-label="Redo" disabled={!on || !ed.doc.canRedo} onClick={() => ed.redo()}>
        <Icon name="redo" size={16} />
      </button>
      <span class="ed-divider" />
      <button
        data-tip={tip('Crop')}
        data-tip-keys="C"
        aria-label="Crop"
        aria-pressed={ed.tool === 'crop'}
        disabled={!on}
        onClick={() => ed.chooseTool(ed.tool === 'crop' ? 'select' : 'crop')}
      >
        <Icon name="crop" size={16} />
      </button>
      <div class="ed-title">{ed.hasPicture ? ed.title : 'Kinbolt'}</div>
      <button class="ed-text" data-tip={tip('Save')} data-tip-keys="Ctrl S" disabled={!on} onClick={() => void ed.save()}>
        <Icon name="save" size={16} /> <span>Save</span>
      </button>
      <button class="ed-text" data-tip={tip('Copy')} data-tip-keys="Ctrl C" disabled={!on} onClick={() => void ed.copy()}>
        <Icon name="copy" size={16} /> <span>Copy</span>
      </button>
      <div class="ed-more" data-drag-region="false">
        <button
          aria-label="More"
          aria-haspopup="menu"
          aria-expanded={ed.moreOpen}
          disabled={!on}
          onClick={() => {
            ed.moreOpen = !ed.moreOpen;
            ed.publish();
          }}
        >
          <Icon name="ellipsis" size={16} />
        </button>
        {ed.moreOpen && (
          <div class="ed-menu" role="menu">
            <button role="menuitem" disabled={ed.privateRun !== null} onClick={() => ((ed.moreOpen = false), ed.hidePrivate())}>
              Hide private details <kbd>Ctrl ⇧ H</kbd>
            </button>
            <button role="menuitem" disabled={ed.doc.marks.length === 0} onClick={() => ed.removeAllMarks()}>
              Remove all marks
            </button>
          </div>
        )}
      </div>
    </header>
  );
}
