import { describe, expect, it } from 'vitest';
import {
  back,
  captureLine,
  captureNews,
  firstStep,
  focusGained,
  initialState,
  moveTo,
  next,
  returnAction,
  skip,
  type GuideState,
} from './guide';

const at = (patch: Partial<GuideState>): GuideState => ({ ...initialState(), ...patch });

describe('welcome guide steps', () => {
  it('starts at the greeting, or after a relaunch where the permission leaves off', () => {
    expect(firstStep(false, true)).toBe(1);
    expect(firstStep(false, false)).toBe(1);
    expect(firstStep(true, true)).toBe(3);
    expect(firstStep(true, false)).toBe(2);
  });

  it('moves on, back and past steps as the permission allows', () => {
    const cases: [string, (s: GuideState) => GuideState, Partial<GuideState>, number][] = [
      ['next from 1, allowed', next, { step: 1, allowed: true }, 3],
      ['next from 1, refused', next, { step: 1 }, 2],
      ['next from 3', next, { step: 3 }, 4],
      ['next stops at 4', next, { step: 4 }, 4],
      ['back from 3, allowed', back, { step: 3, allowed: true }, 1],
      ['back from 3, refused', back, { step: 3 }, 2],
      ['back stops at 1', back, { step: 1 }, 1],
      ['skip from 3', skip, { step: 3 }, 4],
      ['skip from 1, allowed', skip, { step: 1, allowed: true }, 3],
      ['skip from 2', skip, { step: 2 }, 3],
    ];
    for (const [what, act, from, to] of cases) expect(act(at(from)).step, what).toBe(to);
  });

  it('clears the per-step flags on a move and keeps the outcome only on the try-it step', () => {
    const busy = at({ step: 3, waiting: true, reopenOffered: true, reopening: true, shooting: true, tried: 'done' });
    expect(moveTo(busy, 3)).toMatchObject({ waiting: false, reopenOffered: false, reopening: false, shooting: false, tried: 'done' });
    expect(moveTo(busy, 4).tried).toBe('');
  });

  it('offers the relaunch only when the window comes back more than a second after allowing', () => {
    const waiting = at({ step: 2, waiting: true, allowAt: 10_000 });
    expect(focusGained(waiting, 10_900)).toEqual(waiting);
    expect(focusGained(waiting, 11_200)).toMatchObject({ waiting: false, reopenOffered: true });
    expect(focusGained(at({ step: 2, allowAt: 0 }), 50_000).reopenOffered).toBe(false);
    expect(focusGained(at({ step: 3, waiting: true }), 50_000).reopenOffered).toBe(false);
  });
});

describe('practice captures', () => {
  it('tracks a capture on the try-it step and ignores it elsewhere', () => {
    let s = captureNews(at({ step: 3, tried: 'cancel' }), 'started');
    expect(s).toMatchObject({ shooting: true, tried: '' });
    expect(captureLine(s, 'started')).toBe('capture started: step 3, shooting true, tried nothing');
    expect(captureNews(s, 'done')).toMatchObject({ shooting: false, tried: 'done' });
    expect(captureNews(s, 'failed').tried).toBe('cancel');
    s = captureNews(s, 'cancelled');
    expect(captureLine(s, 'cancelled')).toBe('capture cancelled: step 3, shooting false, tried cancel');
    const onTwo = at({ step: 2 });
    expect(captureNews(onTwo, 'started')).toEqual(onTwo);
  });
});

describe('Return', () => {
  it('runs the main action of the step as it stands', () => {
    const cases: [Partial<GuideState>, string | null][] = [
      [{ step: 1 }, 'next'],
      [{ step: 2 }, 'allow'],
      [{ step: 2, waiting: true }, null],
      [{ step: 2, reopenOffered: true }, 'reopen'],
      [{ step: 2, reopenOffered: true, reopening: true }, null],
      [{ step: 3 }, 'shoot'],
      [{ step: 3, shooting: true }, null],
      [{ step: 3, tried: 'done' }, 'next'],
      [{ step: 3, tried: 'cancel' }, 'retry'],
      [{ step: 4 }, 'finish'],
    ];
    for (const [from, action] of cases) expect(returnAction(at(from)), JSON.stringify(from)).toBe(action);
  });
});
