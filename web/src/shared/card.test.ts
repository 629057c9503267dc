import { describe, expect, it } from 'vitest';
import {
  AskGuard,
  ShareCounter,
  UploadTracker,
  applyUpload,
  fit,
  initialModel,
  loadWithRetries,
  mayCountDown,
  phaseOf,
  present,
  shareFailureReason,
  shortFolder,
  shortLink,
  textCount,
  type CardModel,
  type PreviewInfo,
  type TextInfo,
} from './card';

function info(over: Partial<PreviewInfo> = {}): PreviewInfo {
  return {
    width: 300,
    height: 200,
    full_width: 600,
    full_height: 400,
    path: '/home/ann/Pictures/Kinbolt/Shot.png',
    copied: true,
    can_upload: true,
    capture_id: 7,
    text: null,
    ...over,
  };
}

function ready(over: Partial<CardModel> = {}, infoOver: Partial<PreviewInfo> = {}): CardModel {
  return { ...initialModel(), load: 'ready', info: info(infoOver), ...over };
}

const text = (state: TextInfo['state'], lines: string[] = [], line_count = 0, chars = 0): TextInfo => ({
  state,
  lines,
  line_count,
  chars,
});

describe('card phase', () => {
  it.each<[string, CardModel, string]>([
    ['loading', initialModel(), 'prep'],
    ['load failed', { ...initialModel(), load: 'failed' }, 'prepfail'],
    ['ready without info', { ...initialModel(), load: 'ready' }, 'prepfail'],
    ['editor failed before a problem', ready({ editWhy: 'x', problem: 'p' }), 'editfail'],
    ['a problem', ready({ problem: 'Couldn’t pin this capture' }), 'problem'],
    ['share failed without detail', ready({ shareWhy: '' }), 'sharefail'],
    ['text before upload', ready({ upload: 'failed' }, { text: text('copied', ['a'], 1, 1) }), 'tcopied'],
    ['text reading', ready({}, { text: text('reading') }), 'tread'],
    ['no text found', ready({}, { text: text('none') }), 'tnone'],
    ['uploading', ready({ upload: 'uploading' }), 'up'],
    ['uploading while closing', ready({ upload: 'uploading', closing: true }), 'closing'],
    ['linked', ready({ upload: 'uploaded', result: { url: 'https://a/b', copied: true, fresh: true } }), 'linked'],
    ['link not copied', ready({ upload: 'uploaded', result: { url: 'https://a/b', copied: false, fresh: true } }), 'notcopied'],
    ['no link', ready({ upload: 'uploaded', result: { url: null, copied: false, fresh: true } }), 'nolink'],
    ['edited since', ready({ upload: 'uploaded', result: { url: 'https://a', copied: true, fresh: false } }), 'edited'],
    ['upload failed', ready({ upload: 'failed' }), 'fail'],
    ['asked for a link without storage', ready({ askedLink: true }, { can_upload: false }), 'off'],
    ['copied and saved', ready(), 'copied'],
    ['copied only', ready({}, { path: null }), 'nofile'],
    ['saved only', ready({}, { copied: false }), 'notclip'],
  ])('%s', (_, model, phase) => {
    expect(phaseOf(model)).toBe(phase);
    expect(present(model).is[phaseOf(model)]).toBe(true);
  });
});

describe('countdown rule', () => {
  it.each<[string, CardModel, boolean]>([
    ['copied and saved', ready(), true],
    ['saved but not copied stays', ready({}, { copied: false }), false],
    ['copied but not saved stays', ready({}, { path: null }), false],
    ['a share sheet is open', ready({ shareOpen: true }), false],
    ['text copied, nothing saved', ready({}, { path: null, copied: false, text: text('copied', ['a'], 1, 1) }), true],
    ['no text found', ready({}, { path: null, copied: false, text: text('none') }), true],
    ['still reading', ready({}, { text: text('reading') }), false],
    ['linked', ready({ upload: 'uploaded', result: { url: 'u', copied: true, fresh: true } }), true],
    ['still loading', { ...ready(), load: 'loading' }, false],
  ])('%s', (_, model, may) => expect(mayCountDown(model)).toBe(may));
});

describe('upload outcomes', () => {
  const fresh = { url: 'https://x/y', copied: true, fresh: true };
  it.each<[string, CardModel, Parameters<typeof applyUpload>[1], string, string]>([
    ['closing, fresh and copied', ready({ closing: true }), { kind: 'uploaded', result: fresh }, 'close', 'uploaded'],
    ['closing, link not copied', ready({ closing: true }), { kind: 'uploaded', result: { ...fresh, copied: false } }, 'rearm', 'uploaded'],
    ['failed', ready({ closing: true, problem: 'p' }), { kind: 'failed' }, 'hold', 'failed'],
    ['refused while closing', ready({ closing: true }), { kind: 'refused' }, 'close', 'idle'],
    ['refused', ready(), { kind: 'refused' }, 'rearm', 'idle'],
  ])('%s', (_, model, outcome, instruction, upload) => {
    const applied = applyUpload(model, outcome);
    expect(applied.instruction).toBe(instruction);
    expect(applied.model.upload).toBe(upload);
    expect(applied.model.closing).toBe(false);
    expect(applied.model.problem).toBeNull();
  });
});

describe('UploadTracker', () => {
  it('an upload overtaken by an edit is not current and leaves the phase idle', () => {
    const t = new UploadTracker();
    expect(t.begin()).toBe(true);
    expect(t.begin()).toBe(false);
    expect(t.label()).toBe('Uploading…');
    t.documentChanged();
    expect(t.succeeded()).toEqual({ current: false });
    expect(t.current()).toBe('idle');
  });
  it('a rebased upload counts as current; an edit after success goes back to idle', () => {
    const t = new UploadTracker();
    t.begin();
    t.documentChanged();
    t.rebaseInFlight();
    expect(t.succeeded()).toEqual({ current: true });
    expect([t.current(), t.label(), t.disabled()]).toEqual(['uploaded', 'Uploaded', true]);
    t.documentChanged();
    expect([t.current(), t.currentRevision(), t.disabled()]).toEqual(['idle', 2, false]);
    t.begin();
    t.failed();
    expect([t.current(), t.label()]).toEqual(['failed', 'Upload']);
  });
});

describe('ShareCounter', () => {
  it('the sheet ending before its number arrives still ends the share once', () => {
    const c = new ShareCounter();
    c.pressed();
    expect(c.ended(5)).toBe(false);
    expect(c.numbered(5)).toBe(true);
  });
  it('the number first, then the end', () => {
    const c = new ShareCounter();
    c.pressed();
    expect(c.numbered(6)).toBe(false);
    expect(c.ended(6)).toBe(true);
  });
});

describe('AskGuard', () => {
  it('asks once at a time, counts a failure as false, and drops an answer no longer wanted', async () => {
    const g = new AskGuard();
    let release!: (v: boolean) => void;
    const first = g.ask(() => new Promise<boolean>((r) => (release = r)), () => true);
    expect(g.isAsking()).toBe(true);
    expect(await g.ask(async () => true, () => true)).toBeNull();
    release(true);
    expect(await first).toBe(true);
    expect(await g.ask(() => Promise.reject('no'), () => true)).toBe(false);
    expect(await g.ask(async () => true, () => false)).toBeNull();
  });
});

describe('short texts', () => {
  it.each<[string, string]>([
    ['/Users/user/Pictures/Shots/a.png', 'Pictures › Shots'],
    ['/Users/user/a.png', 'your home folder'],
    ['/home/ann//Pictures/Kinbolt/a.png', 'Pictures › Kinbolt'],
    [`/home/ann/${'x'.repeat(20)}/${'y'.repeat(20)}/a.png`, 'y'.repeat(20)],
    [`/home/ann/${'z'.repeat(40)}/a.png`, 'z'.repeat(33) + '…'],
  ])('folder of %s', (path, short) => expect(shortFolder(path)).toBe(short));

  it.each<[string, number, string]>([
    ['https://example.com/a', 38, 'example.com/a'],
    ['https://h.io/aaaa/bbbb/cccc/last-picture-one.png', 29, 'h.io/…/last-picture-one.png'],
    ['https://h.io/aaaa/bbbb/cccc/last-picture-one.png', 20, 'h.io/aaaa/bbbb/cccc…'],
    ['http://host.example/only-one-part-that-is-long', 20, 'host.example/only-o…'],
  ])('link %s in %d', (url, n, short) => expect(shortLink(url, n)).toBe(short));

  it.each<[number, number, string]>([
    [1, 1, '1 line · 1 character'],
    [3, 120, '3 lines · 120 characters'],
    [0, 0, '0 lines · 0 characters'],
  ])('text count %d %d', (l, c, t) => expect(textCount(l, c)).toBe(t));

  it.each<[string, string | null]>([
    ['Couldn’t open Share.  no apps  ', 'no apps'],
    ['Couldn’t open Share.', null],
    ['the file is gone', 'the file is gone'],
  ])('share failure reason of %s', (e, r) => expect(shareFailureReason(e)).toBe(r));

  it.each<[number[], object]>([
    [[600, 300, 300, 150], { x: 0, y: 0, width: 300, height: 150 }],
    [[100, 50, 300, 150], { x: 100, y: 50, width: 100, height: 50 }],
    [[0, 50, 300, 150], { x: 0, y: 0, width: 0, height: 0 }],
    [[300, 600, 300, 150], { x: 113, y: 0, width: 75, height: 150 }],
  ])('fit %j', ([w, h, W, H], f) => expect(fit(w, h, W, H)).toEqual(f));
});

describe('presentation', () => {
  it('the text card lists the lines, counts them and fades past four lines', () => {
    const p = present(ready({}, { text: text('copied', ['a', 'b', 'c', 'd', 'e'], 9, 30), path: null }));
    expect([p.imageCard, p.lines.length, p.count, p.fade]).toEqual([false, 5, '9 lines · 30 characters', true]);
  });
  it('labels follow storage, the link and the file', () => {
    expect(present(ready({}, { can_upload: false })).linkButton).toBe('Set up links');
    const linked = ready({ upload: 'uploaded', result: { url: 'https://a/b', copied: true, fresh: true } });
    expect(present(linked).linkButton).toBe('Copy link');
    expect(present({ ...linked, linkCopied: true }).linkButton).toBe('Copied');
    const noFile = present(ready({}, { path: null }));
    expect([noFile.revealLabel, noFile.thumbTip, noFile.folder]).toEqual(['Open the log', 'Click to edit', '']);
    expect(present(initialModel()).revealLabel).toBe('Show in Files');
    expect(present(ready({ upload: 'uploading' })).disabled).toMatchObject({ edit: true, pin: false });
  });
});

describe('loading with retries', () => {
  it('tries again when the pixels of the named capture are gone, then gives up with the last error', async () => {
    let ids = 0;
    let calls = 0;
    await expect(
      loadWithRetries(
        async () => ({ capture_id: ++ids }),
        async (id) => {
          calls++;
          throw `gone ${id}`;
        },
      ),
    ).rejects.toBe('the capture kept changing while the card was loading (gone 3)');
    expect(calls).toBe(3);
    const got = await loadWithRetries(
      async () => ({ capture_id: 9 }),
      async (id) => id * 2,
    );
    expect(got).toEqual({ info: { capture_id: 9 }, buffer: 18 });
  });
});
