import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { animateThen, collapse, moveIndicator, prefersReducedMotion, shake } from './motion';

let reduced = false;
beforeEach(() => {
  reduced = false;
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: q === '(prefers-reduced-motion: reduce)' && reduced }));
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// An element whose animations the test finishes or cancels by hand.
function animatable() {
  const el = document.createElement('div');
  const animations: Array<{ keyframes: Keyframe[]; options: KeyframeAnimationOptions; fire: (type: string) => void }> = [];
  el.animate = vi.fn((keyframes: Keyframe[], options: KeyframeAnimationOptions) => {
    const target = new EventTarget();
    animations.push({ keyframes, options, fire: (type) => target.dispatchEvent(new Event(type)) });
    return target as unknown as Animation;
  }) as unknown as Element['animate'];
  return { el, animations };
}

describe('prefersReducedMotion', () => {
  it('asks the media query anew each time, and is false without media queries', () => {
    expect(prefersReducedMotion()).toBe(false);
    reduced = true;
    expect(prefersReducedMotion()).toBe(true);
    vi.stubGlobal('matchMedia', undefined);
    expect(prefersReducedMotion()).toBe(false);
  });
});

describe('animateThen', () => {
  it.each(['finish', 'cancel'])('calls back once when the animation reports %s, not again at the safety time', (type) => {
    const { el, animations } = animatable();
    const done = vi.fn();
    animateThen(el, [{ opacity: 1 }, { opacity: 0 }], 200, done);
    expect(animations[0].options).toEqual({ duration: 200, easing: 'cubic-bezier(.22,.61,.36,1)', fill: 'forwards' });
    expect(done).not.toHaveBeenCalled();
    animations[0].fire(type);
    animations[0].fire('finish');
    vi.advanceTimersByTime(1000);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('calls back at duration + 120 ms when the animation never reports', () => {
    const { el } = animatable();
    const done = vi.fn();
    animateThen(el, [], 200, done);
    vi.advanceTimersByTime(319);
    expect(done).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('calls back at once with no element or under reduced motion', () => {
    const done = vi.fn();
    animateThen(null, [], 200, done);
    expect(done).toHaveBeenCalledTimes(1);
    reduced = true;
    const { el, animations } = animatable();
    animateThen(el, [], 200, done);
    expect(done).toHaveBeenCalledTimes(2);
    expect(animations).toHaveLength(0);
  });
});

describe('collapse and shake', () => {
  it('collapse shrinks from the rendered height to nothing in 220 ms', () => {
    const { el, animations } = animatable();
    el.getBoundingClientRect = () => new DOMRect(0, 0, 100, 64);
    const done = vi.fn();
    collapse(el, done);
    expect(animations[0].keyframes).toEqual([
      { height: '64px', opacity: 1 },
      { height: '0px', opacity: 0, paddingTop: '0px', paddingBottom: '0px', marginTop: '0px', marginBottom: '0px' },
    ]);
    expect(animations[0].options.duration).toBe(220);
    animations[0].fire('finish');
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('collapse calls back at once with no element or under reduced motion', () => {
    const done = vi.fn();
    collapse(null, done);
    reduced = true;
    collapse(animatable().el, done);
    expect(done).toHaveBeenCalledTimes(2);
  });

  it('shake moves sideways and back once, and does nothing under reduced motion', () => {
    const { el, animations } = animatable();
    shake(el);
    expect(animations[0].keyframes.map((k) => k.transform)).toEqual([
      'none', 'translateX(-4px)', 'translateX(4px)', 'translateX(-3px)', 'translateX(2px)', 'none',
    ]);
    expect(animations[0].options).toEqual({ duration: 220, easing: 'linear' });
    reduced = true;
    shake(el);
    shake(null);
    expect(animations).toHaveLength(1);
  });
});

describe('moveIndicator', () => {
  const pair = () => {
    const indicator = document.createElement('div');
    const target = document.createElement('div');
    Object.defineProperty(target, 'offsetTop', { value: 72 });
    Object.defineProperty(target, 'offsetHeight', { value: 30 });
    indicator.style.transition = 'transform .2s';
    const seen: string[] = [];
    Object.defineProperty(indicator, 'offsetHeight', {
      get: () => {
        seen.push(indicator.style.transition);
        return 30;
      },
    });
    return { indicator, target, seen };
  };

  it('moves onto the target through the sheet transition', () => {
    const { indicator, target, seen } = pair();
    moveIndicator(indicator, target);
    expect(indicator.style.transform).toBe('translateY(72px)');
    expect(indicator.style.height).toBe('30px');
    expect(indicator.style.opacity).toBe('1');
    expect(indicator.style.transition).toBe('transform .2s');
    expect(seen).toEqual([]);
  });

  it.each([
    ['asked for', true, false],
    ['under reduced motion', false, true],
  ])('jumps when %s, then gives the transition back', (_, instant, reduce) => {
    reduced = reduce;
    const { indicator, target, seen } = pair();
    moveIndicator(indicator, target, instant);
    expect(seen).toEqual(['none']);
    expect(indicator.style.transition).toBe('');
    expect(indicator.style.transform).toBe('translateY(72px)');
  });

  it('does nothing with an element missing', () => {
    const { indicator } = pair();
    moveIndicator(indicator, null);
    expect(indicator.style.transform).toBe('');
  });
});
