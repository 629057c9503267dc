import { describe, expect, it } from 'vitest';
import {
  DragArm,
  PasteEcho,
  copyTextNotice,
  savedNotice,
  shareFailureText,
  stillSameCapture,
  takeoverSavedText,
  type SaveResult,
} from './output';
import type { Origin } from './info';

const PATH = '/home/ann/Pictures/Kinbolt/Shot 2026-12-16 at 10.00.00.png';
const result = (r: Partial<SaveResult>): SaveResult => ({ path: PATH, warning: null, uploading: false, ...r });
const opened: Origin = { opened: 'holiday.png' };

describe('the notice of a save', () => {
  it.each<[string, Origin, Partial<SaveResult>, string, string]>([
    ['plain', 'capture', {}, 'Saved as Shot 2026-12-16 at 10.00.00.png', 'success'],
    ['clipboard failed', 'capture', { warning: 'x' }, 'Saved as Shot 2026-12-16 at 10.00.00.png, but the clipboard wasn’t updated', 'warning'],
    ['uploading', 'pasted', { uploading: true }, 'Saved as Shot 2026-12-16 at 10.00.00.png. Uploading it now, and your link will be copied.', 'success'],
    ['opened from a file', opened, {}, 'Saved a copy to Pictures › Kinbolt. The original is unchanged.', 'success'],
    ['warning before the file rule', opened, { warning: 'x' }, 'Saved as Shot 2026-12-16 at 10.00.00.png, but the clipboard wasn’t updated', 'warning'],
    ['no path', 'capture', { path: null }, 'Saved as your capture folder', 'success'],
    ['a Windows-style name', 'capture', { path: 'C:\\shots\\a.png' }, 'Saved as a.png', 'success'],
  ])('%s', (_, origin, r, text, tone) => expect(savedNotice(origin, result(r))).toEqual({ text, ms: 1200, tone }));

  it.each<[boolean, Partial<SaveResult>, string]>([
    [true, {}, 'Saved the marked-up capture to Pictures › Kinbolt'],
    [false, { warning: 'x', uploading: true }, 'Saved the marked-up picture to Pictures › Kinbolt, but the clipboard wasn’t updated'],
    [true, { uploading: true }, 'Saved the marked-up capture to Pictures › Kinbolt. Uploading it now, and your link will be copied.'],
    [false, { path: null }, 'Saved the marked-up picture to your capture folder'],
  ])('before a takeover (screen capture %s)', (screen, r, text) => expect(takeoverSavedText(screen, result(r))).toBe(text));
});

describe('the checks that nothing is overwritten', () => {
  const start = { captureId: 4, latestCaptureId: 4, dirty: true };
  it.each<[string, typeof start, { capture_id: number; latest_capture_id: number }, boolean, boolean]>([
    ['same capture', start, { capture_id: 4, latest_capture_id: 4 }, false, true],
    ['marks kept a newer capture waiting', start, { capture_id: 4, latest_capture_id: 5 }, false, true],
    ['a clean page with a newer capture', { ...start, dirty: false }, { capture_id: 4, latest_capture_id: 5 }, false, false],
    ['another capture loaded', start, { capture_id: 5, latest_capture_id: 5 }, false, false],
    ['a reload arrived', start, { capture_id: 4, latest_capture_id: 4 }, true, false],
  ])('%s', (_, s, now, reloaded, same) => expect(stillSameCapture(s, now, reloaded)).toBe(same));
});

describe('texts of copy text and share', () => {
  it.each<[number, string, number]>([
    [0, 'No text found in this picture', 3000],
    [1, 'Text copied: 1 line', 1800],
    [12, 'Text copied: 12 lines', 1800],
  ])('%i lines', (n, text, ms) => expect(copyTextNotice(n)).toMatchObject({ text, ms }));

  it.each([
    ['Couldn’t open Share. The window isn’t ready yet. Try again.', 'Couldn’t open Share. The window isn’t ready yet. Try again.'],
    ['Couldn’t open Share.   ', 'Couldn’t open Share.'],
    ['worker did not complete: gone', 'Couldn’t open Share. worker did not complete: gone'],
  ])('%j', (error, text) => expect(shareFailureText(error)).toBe(text));
});

describe('dragging the picture out', () => {
  it('starts once, at 5 pixels from the press, after the token', () => {
    const d = new DragArm();
    const arm = d.press(100, 100);
    expect(d.move(110, 100)).toBeNull(); // no token yet
    d.slow(arm);
    expect(d.state).toBe('busy');
    expect(d.prepared(arm, 9)).toBe(true);
    expect(d.state).toBe('held');
    expect(d.move(104, 100)).toBeNull();
    expect(d.move(103, 104)).toBe(9);
    expect(d.move(120, 120)).toBeNull();
  });

  it('a release before the move disarms, and a late token of that press is dropped', () => {
    const d = new DragArm();
    const arm = d.press(0, 0);
    d.release();
    expect(d.state).toBe('idle');
    expect(d.prepared(arm, 3)).toBe(false);
    expect(d.move(50, 50)).toBeNull();
    d.slow(arm);
    expect(d.state).toBe('idle');
  });

  it('a token from an earlier press is not taken by the next one', () => {
    const d = new DragArm();
    const first = d.press(0, 0);
    d.release();
    const second = d.press(0, 0);
    expect(d.prepared(first, 1)).toBe(false);
    expect(d.move(9, 0)).toBeNull();
    expect(d.prepared(second, 2)).toBe(true);
    expect(d.move(9, 0)).toBe(2);
  });
});

it('takes a paste event only half a second after the paste command', () => {
  const p = new PasteEcho();
  expect(p.eventTaken(10)).toBe(true);
  p.commanded(1000);
  expect([p.eventTaken(1000), p.eventTaken(1499), p.eventTaken(1500)]).toEqual([false, false, true]);
});
