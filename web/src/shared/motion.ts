// Small animations that honour the system's reduced-motion setting.

const EASE_OUT = 'cubic-bezier(.22,.61,.36,1)';
const SAFETY_MS = 120;
export const COLLAPSE_MS = 220;
export const SHAKE_MS = 220;

export function prefersReducedMotion(): boolean {
  if (typeof matchMedia !== 'function') return false;
  return matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function canAnimate(el: Element | null | undefined): el is Element {
  return !!el && typeof el.animate === 'function';
}

/** Shakes the element sideways once; it ends where it was. */
export function shake(el: Element | null | undefined): void {
  if (!canAnimate(el) || prefersReducedMotion()) return;
  el.animate(
    ['none', 'translateX(-4px)', 'translateX(4px)', 'translateX(-3px)', 'translateX(2px)', 'none'].map((transform) => ({
      transform,
    })),
    { duration: SHAKE_MS, easing: 'linear' },
  );
}

/**
 * Plays the keyframes on the element, then calls `done` exactly once: when the animation finishes
 * or is cancelled, or at duration + 120 ms should neither be reported.
 */
export function animateThen(
  el: Element | null | undefined,
  keyframes: Keyframe[],
  durationMs: number,
  done: () => void,
): void {
  let called = false;
  const once = () => {
    if (called) return;
    called = true;
    done();
  };
  if (!canAnimate(el) || prefersReducedMotion()) {
    once();
    return;
  }
  const animation = el.animate(keyframes, { duration: durationMs, easing: EASE_OUT, fill: 'forwards' });
  animation.addEventListener('finish', once);
  animation.addEventListener('cancel', once);
  setTimeout(once, durationMs + SAFETY_MS);
}

/** Shrinks the element to nothing, then calls `done` once; the element keeps the last frame. */
export function collapse(el: HTMLElement | null | undefined, done: () => void): void {
  if (!el) {
    done();
    return;
  }
  const height = el.getBoundingClientRect().height;
  animateThen(
    el,
    [
      { height: `${height}px`, opacity: 1 },
      { height: '0px', opacity: 0, paddingTop: '0px', paddingBottom: '0px', marginTop: '0px', marginBottom: '0px' },
    ],
    COLLAPSE_MS,
    done,
  );
}

/** Moves an indicator onto the target (its vertical offset and height), instantly when asked or under reduced motion. */
export function moveIndicator(
  indicator: HTMLElement | null | undefined,
  target: HTMLElement | null | undefined,
  instant = false,
): void {
  if (!indicator || !target) return;
  const jump = instant || prefersReducedMotion();
  if (jump) indicator.style.transition = 'none';
  indicator.style.transform = `translateY(${target.offsetTop}px)`;
  indicator.style.height = `${target.offsetHeight}px`;
  indicator.style.opacity = '1';
  if (jump) {
    void indicator.offsetHeight; // apply the jump before transitions come back
    indicator.style.transition = '';
  }
}
