// The toolbar: window-button room, undo and redo, crop, backdrop, the title (dragged out as the
// picture), Share, Get link, Save, Copy and More.
import { useEffect, useRef } from 'preact/hooks';
import { Icon } from '../shared/Icon';
import { anchorOf } from '../shared/card';
import { focusOpenedMenu } from './menuFocus';
import type { EditorPage } from './editor';
import { LinkButton } from './LinkButton';
import * as output from './outputActions';

const Spinner = () => (
  <span class="ed-spin" data-spin>
    <Icon name="refresh" size={14} />
  </span>
);

export function Toolbar({ ed }: { ed: EditorPage }) {
  const on = ed.controlsEnabled();
  const tip = (t: string) => (on ? t : 'Open a picture first');
  const thumb = useRef<HTMLSpanElement>(null);
  useEffect(() => void thumb.current!.append(ed.thumb.canvas), []);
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
      <button data-tip={tip('Backdrop')} aria-label="Backdrop" aria-pressed={ed.backdrops.pressed()} disabled={!on} onClick={() => ed.backdrops.toggle()}>
        <Icon name="backdrop" size={16} />
      </button>
      <div class="ed-title">
        <button
          class="ed-drag"
          data-drag-region="false"
          data-tip={tip('Drag into another app')}
          aria-label="Drag the picture into another app"
          disabled={!on}
          data-state={ed.drag.state}
          onMouseDown={(e) => output.dragPress(ed, e)}
        >
          {ed.drag.state === 'busy' && <Spinner />}
          <span class="ed-thumb-box" ref={thumb} hidden={!ed.hasPicture || ed.drag.state === 'busy'} />
          <span>{ed.hasPicture ? ed.title : 'Kinbolt'}</span>
        </button>
      </div>
      <button
        class="ed-share"
        data-tip={tip('Share')}
        aria-label="Share"
        disabled={!on}
        data-state={ed.shareState}
        onClick={(e) => void output.share(ed, anchorOf(e.currentTarget))}
      >
        {ed.shareState === 'busy' ? <Spinner /> : <Icon name="share" size={16} />}
      </button>
      <LinkButton ed={ed} />
      <button
        class="ed-text ed-save"
        data-tip={tip('Save the image')}
        data-tip-keys="Ctrl S"
        disabled={!on}
        data-state={ed.saveState}
        onClick={() => void output.saveDocument(ed)}
      >
        {ed.saveState === 'busy' ? <Spinner /> : <Icon name={ed.saveState === 'done' ? 'check' : 'save'} size={16} />}{' '}
        <span>{ed.saveState === 'busy' ? 'Saving' : ed.saveState === 'done' ? 'Saved' : 'Save'}</span>
      </button>
      <button class="ed-text ed-copy" data-tip={tip('Copy the image')} data-tip-keys="Ctrl C" disabled={!on} onClick={() => void output.copy(ed)}>
        <Icon name={ed.copied ? 'check' : 'copy'} size={16} /> <span>Copy</span>
      </button>
      <div class="ed-more" data-drag-region="false">
        <button
          aria-label="More"
          aria-haspopup="menu"
          aria-expanded={ed.moreOpen}
          disabled={!on}
          onClick={(e) => {
            ed.moreOpen = !ed.moreOpen;
            ed.publish();
            if (ed.moreOpen && e.detail === 0) focusOpenedMenu();
          }}
        >
          <Icon name="ellipsis" size={16} />
        </button>
        {ed.moreOpen && (
          <div class="ed-menu" role="menu">
            <button role="menuitem" disabled={ed.copyTextBusy} onClick={() => void output.copyText(ed)}>
              Copy text
            </button>
            <button role="menuitem" onClick={() => void output.pin(ed)}>
              Pin to the screen
            </button>
            <hr />
            <button role="menuitem" onClick={() => menuRotate(ed, -1)}>
              Rotate left <kbd>[</kbd>
            </button>
            <button role="menuitem" onClick={() => menuRotate(ed, 1)}>
              Rotate right <kbd>]</kbd>
            </button>
            <button role="menuitem" disabled={ed.privateRun !== null} onClick={() => ((ed.moreOpen = false), ed.hidePrivate())}>
              Hide private details <kbd>Ctrl ⇧ H</kbd>
            </button>
            <button role="menuitem" disabled={ed.doc.marks.length === 0} onClick={() => ed.removeAllMarks()}>
              Remove all marks
            </button>
            <hr />
            <button role="menuitem" onClick={() => void output.openPicture(ed)}>
              Open a picture… <kbd>Ctrl O</kbd>
            </button>
          </div>
        )}
      </div>
    </header>
  );
}

function menuRotate(ed: EditorPage, q: 1 | -1): void {
  ed.moreOpen = false;
  ed.rotate(q);
  ed.redraw();
}
