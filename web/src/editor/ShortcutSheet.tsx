// The keyboard-shortcuts sheet.
import type { EditorPage } from './editor';

const GROUPS: [string, [string, string][]][] = [
  ['Tools', [['V', 'Select'], ['A', 'Arrow'], ['R', 'Rectangle'], ['O', 'Ellipse'], ['L', 'Line'], ['P', 'Freehand'], ['T', 'Text']]],
  ['More tools', [['S', 'Numbered step'], ['H', 'Highlight'], ['F', 'Spotlight'], ['M', 'Magnify'], ['B', 'Blur'], ['E', 'Redact'], ['C', 'Crop']]],
  [
    'Edit',
    [
      ['Ctrl Z', 'Undo'],
      ['Ctrl ⇧ Z', 'Redo'],
      ['⌫', 'Delete the selected mark'],
      ['Ctrl D', 'Duplicate the selected mark'],
      ['← ↑ → ↓', 'Nudge it (⇧ for 10 pixels)'],
    ],
  ],
  ['Transform', [['[', 'Rotate left'], [']', 'Rotate right'], ['↩', 'Apply the crop'], ['Esc', 'Cancel the crop']]],
  ['Output', [['Ctrl S', 'Save'], ['Ctrl C', 'Copy to clipboard'], ['Ctrl U', 'Upload and copy the link'], ['Ctrl ⇧ H', 'Hide private details']]],
  [
    'Window',
    [
      ['?', 'Show this list'],
      ['Ctrl + − 0', 'Zoom in, zoom out, actual size'],
      ['Ctrl O', 'Open a picture'],
      ['Ctrl V', 'Paste a picture'],
      ['Ctrl W', 'Close the editor'],
    ],
  ],
];

export function ShortcutSheet({ ed }: { ed: EditorPage }) {
  if (!ed.sheetOpen) return null;
  const close = () => {
    ed.sheetOpen = false;
    ed.publish();
  };
  return (
    <div class="ed-scrim" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div class="ed-sheet" role="dialog" aria-label="Keyboard shortcuts">
        <h2>Keyboard shortcuts</h2>
        <button class="ed-close" aria-label="Close keyboard shortcuts" ref={(b) => b?.focus()} onClick={close}>
          ×
        </button>
        <div class="ed-sheet-cols">
          {GROUPS.map(([title, rows]) => (
            <section>
              <h3>{title}</h3>
              {rows.map(([k, text]) => (
                <div class="ed-row">
                  <span>{text}</span>
                  <kbd>{k}</kbd>
                </div>
              ))}
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}
