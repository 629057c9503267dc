// The bar that warns that the picture is not on disk yet.
import type { EditorPage } from './editor';
import { warningText } from './info';

export function WarningBar({ ed }: { ed: EditorPage }) {
  const text = ed.info && ed.hasPicture && !ed.fileSaved ? warningText(ed.info) : null;
  return text ? <div class="ed-warning" role="status">{text}</div> : null;
}
