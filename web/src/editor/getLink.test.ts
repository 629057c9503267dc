import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GetLink, type LinkPage } from './getLink';

type Outcome = { url: string | null; copied: boolean };

function fakePage(over: Partial<LinkPage> = {}) {
  const notices: string[] = [];
  const calls: string[] = [];
  let ready = true;
  const page: LinkPage = {
    captureId: () => 7,
    loadGeneration: () => 1,
    saving: () => false,
    canUpload: () => ready,
    setCanUpload: (r) => (ready = r),
    exportPicture: async () => new ArrayBuffer(4),
    storageReady: async () => true,
    upload: async () => {
      calls.push('upload');
      return { url: 'https://links.example/2026/12/a.png', copied: true };
    },
    copyLink: async () => void calls.push('copy'),
    notify: (text) => void notices.push(text),
    changed: () => {},
    settled: () => void calls.push('settled'),
    ...over,
  };
  return { page, notices, calls };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('Get link', () => {
  it.each<[string, Outcome, string, string]>([
    ['copied', { url: 'https://l/x.png', copied: true }, 'copied', 'Link copied to clipboard'],
    ['not copied', { url: 'https://l/x.png', copied: false }, 'done', 'Uploaded, but the link wasn’t copied. Copy link tries again.'],
    ['no link', { url: null, copied: false }, 'nolink', "Uploaded, but there's no link to copy."],
  ])('an upload answered %s', async (_name, outcome, state, notice) => {
    const { page, notices } = fakePage({ upload: async () => outcome });
    const link = new GetLink(page);
    await link.press();
    expect(link.state).toBe(state);
    expect(notices).toEqual([notice]);
  });

  it('a failed upload says why and offers to try again, which uploads anew', async () => {
    let fail = true;
    const { page, notices, calls } = fakePage({
      upload: async () => {
        calls.push('upload');
        if (fail) throw 'network error: refused';
        return { url: 'https://l/x.png', copied: true };
      },
    });
    const link = new GetLink(page);
    await link.press();
    expect([link.state, link.label(), notices.at(-1)]).toEqual(['failed', 'Try again', 'Upload failed. network error: refused']);
    fail = false;
    await link.press();
    expect(link.state).toBe('copied');
    expect(calls.filter((c) => c === 'upload')).toHaveLength(2);
  });

  it('drawing while the upload runs ends idle with the edited-since notice', async () => {
    let finish: (o: Outcome) => void = () => {};
    const { page, notices } = fakePage({ upload: () => new Promise((r) => (finish = r)) });
    const link = new GetLink(page);
    const pressed = link.press();
    await vi.waitFor(() => expect(link.state).toBe('busy'));
    expect(link.busy).toBe(true);
    link.documentChanged();
    finish({ url: 'https://l/x.png', copied: true });
    await pressed;
    expect(link.state).toBe('idle');
    expect(notices).toEqual(['Uploaded, but you’ve edited since. Get link again to update it.']);
  });

  it('copies the link again while unchanged, and a change after the upload starts over', async () => {
    const { page, notices, calls } = fakePage();
    const link = new GetLink(page);
    await link.press();
    vi.advanceTimersByTime(1500);
    expect([link.state, link.label(), link.tip()]).toEqual(['done', 'Copy link', 'Copy the link again']);
    await link.press();
    expect(calls.filter((c) => c !== 'settled')).toEqual(['upload', 'copy']);
    expect(link.state).toBe('copied');
    link.documentChanged();
    expect(link.state).toBe('idle');
    expect(notices.at(-1)).toBe('Changed since the upload. Get link again for a new link.');
  });

  it('a capture replaced during the export cancels the upload', async () => {
    let generation = 1;
    const { page, notices, calls } = fakePage({
      loadGeneration: () => generation,
      exportPicture: async () => {
        generation = 2;
        return new ArrayBuffer(4);
      },
    });
    const link = new GetLink(page);
    await link.press();
    expect(calls).not.toContain('upload');
    expect([link.state, notices.at(-1)]).toEqual(['idle', 'Upload cancelled because the capture changed']);
  });

  it('without storage asks once, and stops with the set-up notice when it is missing', async () => {
    const ready = vi.fn(async () => false);
    const { page, notices, calls } = fakePage({ canUpload: () => false, storageReady: ready });
    const link = new GetLink(page);
    await link.press();
    expect(ready).toHaveBeenCalledTimes(1);
    expect(calls).toEqual(['settled']);
    expect(notices).toEqual(['Share links need storage.']);
    expect(link.tip()).toBe('Share links need storage. Set up in Settings.');
  });

  it('does nothing while a save runs', async () => {
    const { page, calls } = fakePage({ saving: () => true });
    await new GetLink(page).press();
    expect(calls).toEqual([]);
  });
});
