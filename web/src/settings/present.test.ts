import { describe, expect, it } from 'vitest';
import {
  appendToken,
  failureMessage,
  fileNamePreview,
  lastCheckText,
  paneOf,
  percent,
  revealScroll,
  sentence,
  sizeText,
  testFailureText,
  testPhaseOf,
  updateButtons,
  updateTitles,
  warningMessage,
} from './present';
import { saveTiming } from './form';

describe('messages', () => {
  it('words warnings and failures as sentences', () => {
    expect(sentence('  the folder is gone.. ')).toBe('The folder is gone.');
    expect(sentence('')).toBe('');
    expect(warningMessage('could not set launch at login: no')).toBe('Saved. Launch at login could not be changed.');
    expect(warningMessage('Launch At Login failed')).toBe('Saved. Launch at login could not be changed.');
    expect(warningMessage('the folder’s permission could not be kept: gone')).toBe('Saved. The folder’s permission could not be kept: gone.');
    expect(failureMessage('Could Not Save Settings:   Read-only file system')).toBe('Couldn’t save. Read-only file system.');
    expect(failureMessage('could not save secret: locked')).toBe('Couldn’t save. Could not save secret: locked.');
  });

  it('turns test failures into their phase and text', () => {
    expect(testPhaseOf({ kind: 'auth', message: 'x' })).toEqual({ phase: 'auth' });
    expect(testPhaseOf({ kind: 'other', message: 'no secret access key saved' })).toEqual({ phase: 'other', message: 'no secret access key saved' });
    expect(testPhaseOf('worker gone')).toEqual({ phase: 'other', message: 'worker gone' });
    expect(testFailureText('bucket', '  ', 'Amazon S3')).toBe('No bucket called that in this account');
    expect(testFailureText('offline', 'b', 'Amazon S3')).toBe('Can’t reach Amazon S3. Check your connection.');
    expect(testFailureText('other', 'b', 'Amazon S3', 'no secret access key saved')).toBe('No secret access key saved.');
  });
});

describe('the file-name preview', () => {
  const at = new Date(2026, 0, 9, 7, 5, 3);
  it('fills the fields and the extension, and uses the stand-in for a blank template', () => {
    expect(fileNamePreview(' Shot {date} {time} {width}x{height} {random} {other} ', 'png', at)).toBe(
      'Shot 2026-01-09 07.05.03 1280x720 k7x2q {other}.png',
    );
    expect(fileNamePreview('', 'jpeg', at)).toBe('Kinbolt 2026-01-09 at 07.05.03.jpg');
  });
  it('appends tokens after the text', () => {
    expect(appendToken('Shot  ', 'date')).toBe('Shot {date}');
    expect(appendToken('', 'time')).toBe('{time}');
  });
});

it('knows the panes and the saving pace of each control', () => {
  expect(paneOf('storage')).toBe('storage');
  expect(paneOf('Storage')).toBeUndefined();
  expect(saveTiming(['quality'])).toBe('commit');
  expect(saveTiming(['fname'])).toBe('wait');
  expect(saveTiming(['fname', 'sound'])).toBe('now');
  expect(saveTiming(['keys'])).toBe('now');
});

describe('the updates pane', () => {
  it('titles each state', () => {
    expect(updateTitles(undefined, false)).toEqual(['Checking for updates', 'One moment']);
    expect(updateTitles({ state: 'unavailable', reason: 'not_configured' }, false)[0]).toBe('Updates are off in this build');
    expect(updateTitles({ state: 'failed' }, false)[0]).toBe('The update didn’t download');
    expect(updateButtons({ state: 'failed' }, false)).toEqual([{ label: 'Try again', action: 'download' }]);
    expect(updateTitles({ state: 'ready', install_on_quit: true }, false)[1]).toBe('The update goes in when you quit Kinbolt');
    expect(updateTitles({ state: 'ready' }, true)[0]).toBe('Restarting');
    expect(updateButtons({ state: 'ready' }, true)).toEqual([]);
    expect(updateTitles({ state: 'downloading', version: '1.3', downloaded: 2_400_000, total: 10_000_000 }, false)).toEqual([
      'Downloading Kinbolt 1.3',
      '2 of 10 MB',
    ]);
  });
  it('measures downloads and last checks', () => {
    expect(sizeText(1_600_000)).toBe('2 MB');
    expect(percent(5, 0)).toBe(0);
    expect(percent(12, 10)).toBe(100);
    const now = new Date(2026, 4, 10, 12, 0);
    expect(lastCheckText(null, now)).toBe('Kinbolt looks for new versions once a day');
    expect(lastCheckText(new Date(2026, 4, 10, 9, 7).toISOString(), now)).toBe('Checked today at 9:07');
    expect(lastCheckText(new Date(2026, 4, 9, 23, 0).toISOString(), now)).toBe('Checked yesterday at 23:00');
    expect(lastCheckText(new Date(2026, 3, 2).toISOString(), now)).toBe('Checked on 2 Apr');
  });
});

describe('keeping the touched control in view when the footer rises', () => {
  const area = { top: 100, visibleBottom: 500 };
  it.each([
    ['in view: no scroll', { top: 300, bottom: 340 }, 0],
    ['bottom exactly at the edge: no scroll', { top: 460, bottom: 500 }, 0],
    ['under the footer: shown with 28 px to spare', { top: 480, bottom: 520 }, 48],
    ['taller than the room: its top stays in the area', { top: 130, bottom: 700 }, 30],
    ['fractions round to whole pixels', { top: 480.4, bottom: 520.4 }, 48],
  ])('%s', (_, control, by) => {
    expect(revealScroll(control, area)).toBe(by);
  });
});
