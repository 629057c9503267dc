import { describe, expect, it } from 'vitest';
import {
  TimeLeft,
  UploadWatcher,
  clock,
  failureTitle,
  percentage,
  retryLabel,
  samePath,
  shortLink,
  sizeText,
  timeLeftText,
} from './videoUpload';

describe('upload presentation', () => {
  it.each([
    [0, '0.0 MB'],
    [1, '1 KB'],
    [51_200, '50 KB'],
    [104_857, '102 KB'],
    [104_858, '0.1 MB'],
    [3_500_000, '3.3 MB'],
  ])('%d bytes read %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [Infinity, '0:00'],
  ])('%s s on the clock reads %s', (t, text) => expect(clock(t)).toBe(text));

  it('shortens links, counts percent, and words a stopped upload', () => {
    expect(shortLink('https://cdn.example.com/a.mp4')).toBe('cdn.example.com/a.mp4');
    expect(shortLink('http://cdn.example.com/u/2026/a.mp4')).toBe('cdn.example.com/…/a.mp4');
    expect(percentage(50, 200)).toBe(25);
    expect(percentage(5, 0)).toBe(0);
    expect(percentage(300, 200)).toBe(100);
    expect([failureTitle(40), failureTitle(0)]).toEqual(['Upload stopped at 40%', 'Upload failed']);
    expect([retryLabel(40), retryLabel(undefined)]).toEqual(['Try again from 40%', 'Try again']);
  });

  it('compares paths, Windows ones without case', () => {
    expect(samePath('/a/b.mp4', '/a/b.mp4')).toBe(true);
    expect(samePath('/a/B.mp4', '/a/b.mp4')).toBe(false);
    expect(samePath('', '')).toBe(false);
    expect(samePath('\\\\?\\C:\\V\\a.mp4', 'c:/v/A.mp4')).toBe(true);
  });

  it('follows the watched file and the path the core reported for it', () => {
    const w = new UploadWatcher();
    w.watch('/v/a.mp4');
    const status = { path: '/real/a.mp4', state: 'uploading' as const };
    expect(w.mine(status)).toBe(false);
    expect(w.answered('/v/other.mp4', status)).toBe(false);
    expect(w.answered('/v/a.mp4', status)).toBe(true);
    expect(w.mine(status)).toBe(true);
    w.watch('/v/a.mp4');
    expect(w.mine(status)).toBe(true);
    w.watch('/v/b.mp4');
    expect(w.mine(status)).toBe(false);
  });
});

describe('time left of an upload', () => {
  it.each([
    ['no estimate from one sample', [[0, 0]], 1000, ''],
    ['no estimate before two seconds', [[0, 0], [1500, 500]], 10_000, ''],
    ['no progress, no estimate', [[0, 100], [3000, 100]], 10_000, ''],
    ['seconds below a minute', [[0, 0], [2000, 2000]], 12_000, ' · about 10 s left'],
    ['at least one second', [[0, 0], [2000, 2000]], 2100, ' · about 1 s left'],
    ['minutes from a minute on', [[0, 0], [2000, 200]], 20_000, ' · about 3 min left'],
    // 1 kB/s over the last five seconds only: the fast start is forgotten.
    ['only the last five seconds count', [[0, 0], [1000, 50_000], [4000, 53_000], [7000, 56_000]], 66_000, ' · about 10 s left'],
    ['a smaller count starts again', [[0, 0], [3000, 3000], [4000, 10]], 100_000, ''],
  ] as [string, [number, number][], number, string][])('%s', (_name, samples, total, text) => {
    const t = new TimeLeft();
    for (const [at, sent] of samples) t.note(at, sent);
    expect(timeLeftText(t.seconds(total))).toBe(text);
  });
});
