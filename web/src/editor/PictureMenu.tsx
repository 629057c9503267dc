// The picture menu of a right click on the canvas: the two rotations, kept inside the window.
import type { EditorPage } from './editor';

const MARGIN = 4;

/** One axis of the menu's place: after the pointer when it fits, else before it, always in the window. */
export function menuPlace(pointer: number, size: number, room: number): number {
  const at = pointer + size <= room - MARGIN ? pointer : pointer - size;
  return Math.max(MARGIN, Math.min(at, room - MARGIN - size));
}

export function PictureMenu({ ed }: { ed: EditorPage }) {
  const at = ed.pictureMenu;
  if (!at) return null;
  const w = 180;
  const h = 72;
  return (
    <div
      class="ed-menu ed-picture-menu"
      role="menu"
      style={`left:${menuPlace(at.x, w, innerWidth)}px;top:${menuPlace(at.y, h, innerHeight)}px`}
    >
      <button role="menuitem" onClick={() => ed.rotate(-1)}>
        Rotate left <kbd>[</kbd>
      </button>
      <button role="menuitem" onClick={() => ed.rotate(1)}>
        Rotate right <kbd>]</kbd>
      </button>
    </div>
  );
}
