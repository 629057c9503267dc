import { describe, expect, it } from 'vitest';
import {
  cleanError,
  clockTexts,
  defaultGifWidth,
  durationText,
  gifOutputSize,
  gifPartText,
  gifTooLong,
  gifTooLongNote,
  gifWidthAllowed,
  mediaErrorReason,
  moveEnd,
  moveStart,
  nextSpeed,
  preciseTime,
  rangeChanged,
  restartsRange,
  trimHint,
} from './logic';
import { disabledReason, factsLine, initialState } from './state';
import { clock, sizeText } from '../shared/videoUpload';

describe('player times', () => {
  it.each([
    [0, '0:00.0', '0:00'],
    [7.04, '0:07.0', '0:07'],
    [7.25, '0:07.3', '0:07.3'],
    [59.96, '1:00.0', '1:00'],
    [125.5, '2:05.5', '2:05.5'],
    [NaN, '0:00.0', '0:00'],
  ])('%s s reads %s, as a duration %s', (t, precise, duration) => {
    expect(preciseTime(t)).toBe(precise);
    expect(durationText(t)).toBe(duration);
  });

  it('carries tenths in the control bar only with a trim range open', () => {
    expect(clockTexts(7.25, 12, false)).toEqual(['0:07', '0:12']);
    expect(clockTexts(7.25, 12, true)).toEqual(['0:07.3', '0:12']);
    expect(clockTexts(7.25, 12.4, true)).toEqual(['0:07.3', '0:12.4']);
  });
});

describe('trim range', () => {
  it('keeps the handles at least half a second apart and inside the video', () => {
    const r = { start: 0, end: 10 };
    expect(moveStart(r, 9.9)).toEqual({ start: 9.5, end: 10 });
    expect(moveStart(r, -3)).toEqual({ start: 0, end: 10 });
    expect(moveEnd({ start: 4, end: 10 }, 10, 4.1)).toEqual({ start: 4, end: 4.5 });
    expect(moveEnd(r, 10, 12)).toEqual({ start: 0, end: 10 });
  });

  it('counts as changed only past the tolerance, and says what it keeps', () => {
    expect(rangeChanged({ start: 0.005, end: 9.995 }, 10)).toBe(false);
    expect(rangeChanged({ start: 0.02, end: 10 }, 10)).toBe(true);
    expect(trimHint({ start: 0, end: 10 }, 10, false)).toBe('Drag either end to choose what to keep.');
    expect(trimHint({ start: 2, end: 7.5 }, 10, false)).toBe(
      'Keeps 0:05.5 of 0:10. Replace moves the original to the Trash.',
    );
    expect(trimHint({ start: 2, end: 7 }, 10, true)).toBe('Keeps 0:05 of 0:10. Replace is off while the original has a share link.');
  });

  it('starts the kept part again from outside it or at its last frame', () => {
    const r = { start: 2, end: 6 };
    expect(restartsRange(r, 1)).toBe(true);
    expect(restartsRange(r, 3)).toBe(false);
    expect(restartsRange(r, 5.99)).toBe(true);
  });
});

describe('GIF choices', () => {
  it('offers 480 px to any video and wider choices only up to its width', () => {
    expect([480, 640, 800].map((w) => gifWidthAllowed(w, 320))).toEqual([true, false, false]);
    expect([480, 640, 800].map((w) => gifWidthAllowed(w, 700))).toEqual([true, true, false]);
    expect(defaultGifWidth(320)).toBe(480);
    expect(defaultGifWidth(1920)).toBe(640);
    expect(gifOutputSize(480, 320, 240)).toEqual([320, 240]);
    expect(gifOutputSize(640, 1920, 1080)).toEqual([640, 360]);
    expect(gifOutputSize(480, 0, 0)).toEqual([1, 1]);
  });

  it('allows 30 seconds with tolerance and names a longer part rounded up', () => {
    expect(gifTooLong(0, 30.04)).toBe(false);
    expect(gifTooLong(0, 30.06)).toBe(true);
    expect(gifTooLongNote(0, 30.06)).toBe('A GIF can be up to 30 seconds. This part is 0:31.');
    expect(gifPartText(0, 12, true, 12)).toBe('The whole recording (0:12)');
    expect(gifPartText(1.25, 4.5, false, 12)).toBe('From 0:01.3 to 0:04.5 (3.3 seconds)');
  });
});

describe('texts', () => {
  it.each([
    ['Keep at least half a second of the video.', 'Keep at least half a second of the video.'],
    ['  That video is busy. Wait for it.  ', 'That video is busy. Wait for it.'],
    ['could not open /home/a.mp4', 'Try again.'],
    ['Could not open /home/a.mp4.', 'Try again.'],
    ['No period at the end', 'Try again.'],
    ['IoError: disk full.', 'Try again.'],
    [{ kind: 'x' }, 'Try again.'],
  ])('cleans %j to %s', (error, shown) => expect(cleanError(error)).toBe(shown));

  it('describes a media error from its code and message', () => {
    expect(mediaErrorReason(2, '')).toBe('the file could not be fetched (code 2)');
    expect(mediaErrorReason(4, 'no decoder')).toBe('not a video this player can open (code 4): no decoder');
    expect(mediaErrorReason(9, null)).toBe('code 9');
    expect(mediaErrorReason(0, null)).toBe('no reason given');
  });

  it('steps the speed through 1, 1.5, 2, 0.5 and around', () => {
    expect([1, 1.5, 2, 0.5].map(nextSpeed)).toEqual([1.5, 2, 0.5, 1]);
  });

  it('lists the known facts of the file and leaves out the rest', () => {
    const s = { ...initialState(), file: { path: '/v/a.mp4', name: 'a.mp4', bytes: 3_500_000, folder: 'Pictures › Kinbolt' } };
    expect(factsLine({ ...s, width: 1280, height: 720, duration: 65 }, clock, (n) => sizeText(n))).toBe(
      '1280 × 720 · 1:05 · 3.3 MB · Saved to Pictures › Kinbolt',
    );
    expect(factsLine({ ...s, file: { ...s.file, bytes: 0, folder: '' } }, clock, (n) => sizeText(n))).toBe('');
    expect(disabledReason({ ...s, broken: true })).toBe('This recording doesn’t play.');
    expect(disabledReason(s)).toBe('The video is still loading.');
    expect(disabledReason({ ...s, duration: 3 })).toBeNull();
  });
});
