// Tooltips for every element with data-tip, through listeners on the document alone and one tip
// element per page. A tip shows after the theme's delay, at once while the previous one closed
// less than TOOLTIP_WARM_MS ago.

export const TOOLTIP_GAP = 6;
export const TOOLTIP_MARGIN = 6;
export const TOOLTIP_WARM_MS = 800;

/**
 * A duration from a theme token on the root element, in milliseconds: ".45s" is 450, "0ms" is 0,
 * "300" is 300; the fallback when the token is missing or does not start with a number.
 */
export function readDurationToken(property: string, fallbackMs: number, root: Element = document.documentElement): number {
  const text = getComputedStyle(root).getPropertyValue(property).trim();
  const value = parseFloat(text);
  if (!Number.isFinite(value)) return fallbackMs;
  return text.endsWith('s') && !text.endsWith('ms') ? value * 1000 : value;
}

let installed = false;

export function installTooltips(): void {
  if (installed) return;
  installed = true;

  let tip: HTMLSpanElement | null = null;
  let pending: ReturnType<typeof setTimeout> | undefined;
  let hiddenAt = 0;

  const tipElement = (): HTMLSpanElement => {
    if (!tip) {
      tip = document.createElement('span');
      tip.className = 'tk-tip';
      tip.setAttribute('role', 'tooltip');
      tip.hidden = true;
      document.body.appendChild(tip);
    }
    return tip;
  };

  const cancelPending = () => {
    if (pending !== undefined) clearTimeout(pending);
    pending = undefined;
  };

  const hide = () => {
    cancelPending();
    if (tip && !tip.hidden) {
      hiddenAt = Date.now();
      tip.hidden = true;
    }
  };

  const place = (el: Element, t: HTMLElement) => {
    t.style.left = '0px';
    t.style.top = '0px';
    t.hidden = false;
    const { width: w, height: h } = t.getBoundingClientRect();
    const box = el.getBoundingClientRect();
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    let x: number;
    let y: number;
    if (el.getAttribute('data-tip-at') === 'side') {
      x = box.right + TOOLTIP_GAP;
      y = box.top + box.height / 2 - h / 2;
    } else {
      x = box.left + box.width / 2 - w / 2;
      y = box.bottom + TOOLTIP_GAP;
      if (y + h > vh - TOOLTIP_MARGIN) y = box.top - h - TOOLTIP_GAP;
    }
    x = Math.max(TOOLTIP_MARGIN, Math.min(x, vw - w - TOOLTIP_MARGIN));
    y = Math.max(TOOLTIP_MARGIN, Math.min(y, vh - h - TOOLTIP_MARGIN));
    t.style.left = `${Math.round(x)}px`;
    t.style.top = `${Math.round(y)}px`;
  };

  const show = (el: Element) => {
    pending = undefined;
    const text = el.getAttribute('data-tip') ?? '';
    if (text === '') return;
    const t = tipElement();
    t.replaceChildren(document.createTextNode(text));
    const keys = (el.getAttribute('data-tip-keys') ?? '').trim();
    if (keys !== '') {
      const group = document.createElement('span');
      group.className = 'keys';
      for (const label of keys.split(/\s+/)) {
        const kbd = document.createElement('kbd');
        kbd.textContent = label;
        group.appendChild(kbd);
      }
      t.appendChild(group);
    }
    place(el, t);
  };

  const schedule = (el: Element) => {
    if (el.hasAttribute('data-tip-disabled')) return;
    cancelPending();
    const sinceHidden = Date.now() - hiddenAt;
    const warm = hiddenAt > 0 && sinceHidden >= 0 && sinceHidden < TOOLTIP_WARM_MS;
    const delay = warm
      ? readDurationToken('--tk-delay-tooltip-warm', 0)
      : readDurationToken('--tk-delay-tooltip', 450);
    if (delay <= 0) show(el);
    else pending = setTimeout(() => show(el), delay);
  };

  const tipOf = (target: EventTarget | null): Element | null =>
    target instanceof Element ? target.closest('[data-tip]') : null;

  const enter = (e: Event) => {
    const el = tipOf(e.target);
    if (el) schedule(el);
  };
  const leave = (e: Event) => {
    if (tipOf(e.target)) hide();
  };

  document.addEventListener('pointerover', enter);
  document.addEventListener('focusin', enter);
  document.addEventListener('pointerout', leave);
  document.addEventListener('focusout', leave);
  document.addEventListener(
    'keydown',
    (e) => {
      if (e.key === 'Escape') hide();
    },
    true,
  );
  document.addEventListener('pointerdown', hide, true);
  document.addEventListener('wheel', hide, true);
  window.addEventListener('blur', hide);
}
