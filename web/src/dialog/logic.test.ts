import { describe, expect, it } from 'vitest';
import {
  acceptsPress,
  badgeColours,
  buttonViews,
  initialState,
  keyAction,
  nextFocus,
  problemText,
  view,
  type Spec,
} from './logic';

function spec(over: Partial<Spec> = {}): Spec {
  return {
    tone: 'warning',
    icon: 'power',
    title: 'Quit Kinbolt?',
    text: 'You would lose:',
    list: ['An upload that is still running'],
    facts: [],
    more: null,
    buttons: [
      { label: 'Cancel', look: 'primary' },
      { label: 'Quit anyway', look: 'danger' },
    ],
    cancel: 0,
    default: 0,
    ...over,
  };
}

const looks = (s: Spec, ring = true) =>
  buttonViews(s, ring).map((b) =>
    (['primary', 'aside', 'danger', 'ringed', 'plain'] as const).filter((k) => b[k]).join(' '),
  );

describe('dialog page rules', () => {
  it('reads its id from the address', () => {
    expect(initialState(new URLSearchParams('id=42')).id).toBe(42);
  });

  it('rings a plain default only beside a primary button, until the ring is lost', () => {
    const plainDefault = spec({
      buttons: [
        { label: 'Later', look: 'plain' },
        { label: 'Allow', look: 'primary' },
        { label: 'Why', look: 'aside' },
      ],
      default: 0,
    });
    expect(looks(plainDefault)).toEqual(['ringed', 'primary', 'aside']);
    expect(looks(plainDefault, false)).toEqual(['plain', 'primary', 'aside']);
    const noPrimary = spec({ buttons: [{ label: 'A', look: 'plain' }, { label: 'B', look: 'danger' }] });
    expect(looks(noPrimary)).toEqual(['plain', 'danger']);
    expect(looks(spec())).toEqual(['primary', 'danger']);
  });

  it('draws text, facts and the link from the dialog description and the state', () => {
    const s = spec({
      text: '   ',
      list: [],
      facts: [
        { lead: 'Saved', text: 'in Pictures', safe: true },
        { lead: 'Sent', text: 'nowhere', safe: false },
      ],
      more: { label: 'Learn more' },
    });
    const state = { ...initialState(new URLSearchParams('id=1')), spec: s };
    const v = view(s, state);
    expect([v.hasText, v.hasList]).toEqual([false, false]);
    expect(v.facts.map((f) => [f.lock, f.dot])).toEqual([
      [true, false],
      [false, true],
    ]);
    expect([v.moreLink, v.moreShown, v.moreFailed]).toEqual([true, false, false]);
    expect(view(s, { ...state, opened: true })).toMatchObject({ moreLink: true, moreShown: true, moreFailed: false });
    expect(view(s, { ...state, problem: 'Nope' })).toMatchObject({
      moreLink: false,
      moreShown: false,
      moreFailed: true,
      moreProblem: 'Nope',
    });
    expect(view(spec({ facts: null }), state).facts).toEqual([]);
  });

  it('colours the badge by tone, unknown tones as info', () => {
    expect(badgeColours('warning')).toEqual({ background: 'var(--tk-warning-bg)', glyph: 'var(--tk-warning)' });
    expect(badgeColours('error')).toEqual({ background: 'var(--tk-error-bg)', glyph: 'var(--tk-error)' });
    expect(badgeColours('info')).toEqual(badgeColours('shouting'));
  });

  it('sends only the first valid press', () => {
    const state = { ...initialState(new URLSearchParams('id=1')), spec: spec() };
    expect(acceptsPress(state, 1)).toBe(true);
    expect(acceptsPress({ ...state, answered: true }, 1)).toBe(false);
    expect(acceptsPress(state, 2)).toBe(false);
    expect(acceptsPress(state, 0.5)).toBe(false);
    expect(acceptsPress(state, -1)).toBe(false);
    expect(acceptsPress({ ...state, spec: null }, 0)).toBe(false);
  });

  it('maps keys to presses and focus moves', () => {
    const s = spec({ cancel: 1, default: 0 });
    expect(keyAction('Escape', false, true, s, 2)).toEqual({ kind: 'press', index: 1 });
    expect(keyAction('Enter', false, false, s, 2)).toEqual({ kind: 'press', index: 0 });
    expect(keyAction('Enter', false, true, s, 2)).toEqual({ kind: 'none' });
    expect(keyAction('Tab', true, false, s, 2)).toEqual({ kind: 'tab', backwards: true });
    expect(keyAction('Tab', false, false, s, 0)).toEqual({ kind: 'none' });
    expect([nextFocus(3, -1, false), nextFocus(3, -1, true), nextFocus(3, 2, false), nextFocus(3, 0, true)]).toEqual([
      0, 2, 0, 2,
    ]);
  });

  it('shows the core’s error text, or a plain one', () => {
    expect(problemText('Couldn’t open your browser. Visit example.com.')).toBe(
      'Couldn’t open your browser. Visit example.com.',
    );
    expect(problemText('')).toBe('Couldn’t open your browser.');
    expect(problemText({ kind: 'x' })).toBe('Couldn’t open your browser.');
  });
});
