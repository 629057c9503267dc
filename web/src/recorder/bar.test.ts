import { describe, expect, it } from 'vitest';
import {
  INITIAL,
  cardView,
  changed,
  doneTitle,
  failureText,
  isCleanSave,
  keyAction,
  noticeKind,
  noticeLine,
  pollStep,
  restartAsks,
  restartsAutoDismiss,
  savedLine,
  whenTimerFires,
  type Model,
  type RecordingStatus,
  type StopResult,
} from './bar';

const status = (s: Partial<RecordingStatus>): RecordingStatus => ({
  recording: false,
  paused: false,
  elapsed: 0,
  failure: null,
  notice: null,
  sessionId: 1,
  phase: 'idle',
  result: null,
  ...s,
});
const saved: StopResult = { path: '/c/Kinbolt 1.mp4', error: null, streamFailure: null, notice: null };

describe('a status sequence moves the bar', () => {
  it('runs from recording through saving to the result, and hides on idle', () => {
    let model: Model = INITIAL;
    const seen: string[] = [];
    for (const s of [
      status({ recording: true, phase: 'active', elapsed: 1.4 }),
      status({ recording: true, phase: 'active', elapsed: 2.2, paused: true }),
      status({ recording: false, phase: 'active' }), // taken out for stopping, the phase not yet moved
      status({ phase: 'stopping' }),
      status({ phase: 'result', result: null }), // a result phase without a result is not yet one
      status({ phase: 'result', result: saved }),
      status({ phase: 'idle' }),
    ]) {
      const step = pollStep(model, s);
      if (step.kind === 'model') {
        model = step.model;
        seen.push(`${model.phase}${model.phase === 'active' && model.paused ? ' paused' : ''}`);
      } else {
        seen.push(step.kind);
      }
    }
    expect(seen).toEqual(['active', 'active paused', 'stopping', 'stopping', 'hide', 'result', 'hide']);
  });

  it('stops the recording itself when the stream failed, and keeps the confirmation across polls', () => {
    expect(pollStep(INITIAL, status({ recording: true, phase: 'active', failure: 'display gone' })).kind).toBe('stop');
    const asking: Model = { ...INITIAL, asking: 'discard' };
    const step = pollStep(asking, status({ recording: true, phase: 'active', paused: true, elapsed: 12 }));
    expect(step).toEqual({ kind: 'model', model: { ...asking, paused: true, elapsed: 12 } });
  });

  it('draws only when the model changed', () => {
    const a = pollStep(INITIAL, status({ recording: true, phase: 'active', elapsed: 3 }));
    const b = pollStep(INITIAL, status({ recording: true, phase: 'active', elapsed: 3 }));
    expect(a.kind === 'model' && b.kind === 'model' && changed(a.model, b.model)).toBe(false);
    expect(changed(INITIAL, { ...INITIAL, elapsed: 3 })).toBe(true);
  });
});

describe('result texts', () => {
  it.each([
    ['both', { path: null, error: 'disk full', streamFailure: 'gone' }, 'Capture stream stopped unexpectedly (gone). The recording could not be finalized: disk full'],
    ['stream with a path', { path: '/a.mp4', streamFailure: ' gone ' }, 'Capture stream stopped unexpectedly (gone). The recording was saved up to that point.'],
    ['stream without a path', { streamFailure: 'gone' }, 'Capture stream stopped unexpectedly (gone). Check Recent captures or open the log for details.'],
    ['error only', { error: 'disk full' }, 'The recording could not be finalized: disk full'],
    ['blank texts are absent', { path: '/a.mp4', error: '  ', streamFailure: '' }, null],
  ] as [string, Partial<StopResult>, string | null][])('%s', (_n, r, text) => {
    expect(failureText({ ...saved, path: null, ...r })).toBe(text);
  });

  it('tells a save with a notice from a clean one, and words the notice', () => {
    const mic = { ...saved, notice: 'Recording without your microphone. Allow Kinbolt…' };
    expect(isCleanSave(saved)).toBe(true);
    expect(isCleanSave(mic)).toBe(false);
    expect(isCleanSave({ ...mic, path: null })).toBe(true); // no path: the notice is not a saved one
    expect(noticeKind(mic.notice).title).toBe('Saved without your microphone');
    expect(noticeKind('The Computer sound was missing')).toEqual({ badge: 'No sound', icon: 'sound', title: 'Saved without sound' });
    expect(noticeLine(' Recording without your microphone. ')).toBe('It was recorded without your microphone.');
  });

  it.each([
    [7.9, 0, 0, '0:07'],
    [65, 0, 2_097_152, '1:05 · 2.0 MB'],
    [3723, 5_242_880, 10, '1:02:03 · 5.0 MB'],
    [1, 0, 2048, '0:01 · 2 KB'],
  ])('saved line for %s s, total %s, bytes %s', (elapsed, total, bytes, line) => {
    expect(savedLine(elapsed, total, bytes)).toBe(line);
  });

  it('picks the card view and the done title from the upload status', () => {
    const u = (state: 'idle' | 'uploading' | 'done' | 'failed', more = {}) => ({ path: '/a.mp4', state, ...more });
    expect([null, u('idle'), u('uploading'), u('done'), u('failed')].map(cardView)).toEqual([
      'saved',
      'saved',
      'uploading',
      'uploaded',
      'upload failed',
    ]);
    expect(doneTitle(u('done', { link: 'https://x/a', copied: true }))).toBe('Link copied');
    expect(doneTitle(u('done', { link: 'https://x/a' }))).toBe('Uploaded');
    expect(doneTitle(u('done'))).toBe('Uploaded, with no link to copy');
  });
});

describe('leaving and asking', () => {
  it.each([
    [{ sameSession: true, phase: 'result', upload: null, pointerOver: false }, 'dismiss'],
    [{ sameSession: true, phase: 'result', upload: 'done', pointerOver: true }, 'look again'],
    [{ sameSession: false, phase: 'result', upload: null, pointerOver: false }, 'nothing'],
    [{ sameSession: true, phase: 'active', upload: null, pointerOver: false }, 'nothing'],
    [{ sameSession: true, phase: 'result', upload: 'uploading', pointerOver: false }, 'nothing'],
    [{ sameSession: true, phase: 'result', upload: 'failed', pointerOver: false }, 'nothing'],
  ] as const)('auto-dismiss when it fires: %o', (p, what) => {
    expect(whenTimerFires(p)).toBe(what);
  });

  it.each([
    ['done after uploading', 'done', 'uploading', false, true],
    ['done again', 'done', 'done', false, false],
    ['cancelled on a clean save', 'idle', 'uploading', true, true],
    ['cancelled on a save with a notice', 'idle', 'uploading', false, false],
    ['still uploading', 'uploading', 'uploading', true, false],
  ] as const)('the timer starts again: %s', (_n, state, before, clean, again) => {
    expect(restartsAutoDismiss(state, before, clean)).toBe(again);
  });

  it('asks before starting again only past ten seconds', () => {
    expect([0, 9.9, 10, 10.01, 600].map(restartAsks)).toEqual([false, false, false, true, true]);
  });

  it.each([
    ['Escape', { asking: 'restart' }, 'keep'],
    ['Escape', { phase: 'result' }, 'dismiss'],
    ['Escape', {}, 'stop'],
    ['Escape', { phase: 'stopping' }, null],
    [' ', {}, 'pause'],
    [' ', { asking: 'discard' }, null],
    [' ', { phase: 'result' }, null],
    ['a', {}, null],
  ] as [string, Partial<Model>, string | null][])('key %j with %o', (key, m, action) => {
    expect(keyAction({ key }, { ...INITIAL, ...m })).toBe(action);
  });
});
