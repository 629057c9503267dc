// A range slider used with the pointer takes keyboard focus, so that the arrow keys step it next.

function focusSlider(e: Event): void {
  const el = e.target;
  if (!(el instanceof HTMLInputElement) || el.type !== 'range' || el.disabled) return;
  if (el.tabIndex < 0 && el.hasAttribute('tabindex')) return;
  el.focus({ preventScroll: true });
}

export function installSliderFocus(root: Document | Element = document): void {
  for (const type of ['pointerup', 'click', 'change']) root.addEventListener(type, focusSlider, true);
}
