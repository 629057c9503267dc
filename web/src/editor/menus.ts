// Keyboard rules of the page's open menus and where a rail menu opens, without the DOM.

const MARGIN = 4;

export type MenuKeyResult = { do: 'focus'; index: number } | { do: 'close' } | { do: 'leave' } | { do: 'none' };

/**
 * A key in an open menu of `count` enabled items, `at` the focused one (null when none has it):
 * Down and Up move cyclically (from the first or the last when none has the focus), Escape and Tab
 * close, Enter and Space are left to the focused item, every other key does nothing.
 */
export function menuKey(key: string, count: number, at: number | null): MenuKeyResult {
  switch (key) {
    case 'ArrowDown':
      if (count === 0) return { do: 'none' };
      return { do: 'focus', index: at === null ? 0 : (at + 1) % count };
    case 'ArrowUp':
      if (count === 0) return { do: 'none' };
      return { do: 'focus', index: at === null ? count - 1 : (at - 1 + count) % count };
    case 'Escape':
    case 'Tab':
      return { do: 'close' };
    case 'Enter':
    case ' ':
      return at === null ? { do: 'none' } : { do: 'leave' };
    default:
      return { do: 'none' };
  }
}

/** A rail menu opens upwards when, opened downwards from `top`, it would come within 4 pixels of the bottom. */
export function opensUpwards(top: number, menuHeight: number, windowHeight: number): boolean {
  return top + menuHeight >= windowHeight - MARGIN;
}

/**
 * The drag button's thumbnail: a `w`×`h` picture covered by the source, centred and cropped at its
 * long side. Answers the source rectangle to draw into the whole thumbnail.
 */
export function coverCrop(sw: number, sh: number, w: number, h: number): { x: number; y: number; w: number; h: number } {
  if (sw <= 0 || sh <= 0) return { x: 0, y: 0, w: 0, h: 0 };
  const scale = Math.max(w / sw, h / sh);
  const cw = w / scale;
  const ch = h / scale;
  return { x: (sw - cw) / 2, y: (sh - ch) / 2, w: cw, h: ch };
}
