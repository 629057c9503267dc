// The save's flow through the controller with the core's commands faked: what it checks before
// and after the export, and how it ends.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PageWindow } from '../shared/window';
import { EditorPage, type PictureBitmap } from './editor';
import type { EditorInfo } from './info';
import type { Takeover } from './questions';

const core = vi.hoisted(() => ({
  calls: [] as string[],
  handlers: {} as Record<string, (args: unknown) => unknown>,
  duringExport: null as null | (() => void),
  dirty: [] as boolean[],
}));

vi.mock('../shared/ipc', () => ({
  invoke: async (cmd: string, args: unknown) => {
    core.calls.push(cmd);
    if (cmd === 'editor_set_dirty') core.dirty.push((args as { dirty: boolean }).dirty);
    const h = core.handlers[cmd];
    return h ? h(args) : null;
  },
  invokeBytes: async () => new ArrayBuffer(0),
}));

const { saveDocument, openPicture, pastePicture } = await import('./outputActions');

const INFO = { capture_id: 5, latest_capture_id: 5, origin: 'capture', width: 400, height: 300 } as EditorInfo;
const offer: Takeover = { from: 'capture', capture_id: 6, saved: true };

function page(dirty = true): EditorPage {
  const ed = new EditorPage({ setTitle: async () => null } as unknown as PageWindow);
  ed.doc.load({ width: 400, height: 300, close() {} } as unknown as PictureBitmap);
  ed.info = { ...INFO };
  if (dirty) {
    ed.doc.pushUndo();
    ed.doc.marks.push({ id: 1, kind: 'rect', from: { x: 1, y: 1 }, to: { x: 50, y: 50 }, color: '#f00', width: 4 });
  }
  vi.spyOn(ed, 'openTaken').mockResolvedValue();
  vi.spyOn(ed, 'askTakeover');
  vi.spyOn(ed, 'log').mockResolvedValue();
  vi.spyOn(ed, 'exportFile').mockImplementation(async () => {
    core.duringExport?.();
    return new ArrayBuffer(8);
  });
  core.calls = [];
  core.dirty = [];
  return ed;
}

beforeEach(() => {
  vi.useFakeTimers();
  core.calls = [];
  core.duringExport = null;
  core.handlers = {
    editor_info: () => ({ ...INFO }),
    editor_save: () => ({ path: '/home/ann/Pictures/Kinbolt/Shot.png', warning: null, uploading: false }),
    editor_close: () => true,
  };
});
afterEach(() => vi.useRealTimers());

describe('a save that could overwrite another capture writes nothing', () => {
  it.each<[string, (ed: EditorPage) => void, string]>([
    ['another capture is loaded in the core', () => (core.handlers.editor_info = () => ({ ...INFO, capture_id: 7 })), 'a new capture opened while saving started'],
    [
      'a reload arrives before the export',
      (ed) => (core.handlers.editor_info = () => (ed.captureChanged(), { ...INFO })),
      'a new capture opened while saving started',
    ],
    ['a reload arrives during the export', (ed) => (core.duringExport = () => void ed.captureChanged()), 'the capture changed during export'],
    ['another capture loads during the export', (ed) => (core.duringExport = () => void ed.doc.loadGeneration++), 'the capture changed during export'],
  ])('%s', async (_, arrange, reason) => {
    const ed = page();
    arrange(ed);
    await saveDocument(ed);
    expect(core.calls).not.toContain('editor_save');
    expect(ed.notice).toBe(`Save failed. Annotations kept. ${reason}; nothing was overwritten`);
    expect(ed.noticeTone).toBe('error');
    expect([ed.saving, ed.saveState, ed.doc.dirty, ed.doc.reported]).toEqual([false, 'idle', true, true]);
  });

  it('a clean page whose capture has a newer one waiting does not save over it', async () => {
    const ed = page(false);
    core.handlers.editor_info = () => ({ ...INFO, latest_capture_id: 9 });
    await saveDocument(ed);
    expect(core.calls).not.toContain('editor_save');
    expect(ed.openTaken).not.toHaveBeenCalled();
    // The core holds the page unsaved while it saves, and clean again after.
    expect(core.dirty).toEqual([true, false]);
    expect(ed.doc.reported).toBe(false);
  });
});

describe('a save that writes', () => {
  it('says Saved as, marks the page clean and closes the window after a second', async () => {
    const ed = page();
    const saving = saveDocument(ed);
    await vi.advanceTimersByTimeAsync(0);
    expect(core.calls.slice(0, 2)).toEqual(['editor_info', 'editor_save']);
    expect([ed.notice, ed.noticeTone, ed.saveState, ed.saving]).toEqual(['Saved as Shot.png', 'success', 'done', true]);
    await vi.advanceTimersByTimeAsync(999);
    expect(core.calls).not.toContain('editor_close');
    await vi.advanceTimersByTimeAsync(1);
    await saving;
    expect(core.calls).toContain('editor_close');
  });

  it('stays open when the core keeps the window, and ends clean', async () => {
    const ed = page();
    core.handlers.editor_close = () => false;
    const saving = saveDocument(ed);
    await vi.advanceTimersByTimeAsync(1000);
    await saving;
    expect([ed.saving, ed.saveState, ed.doc.dirty, ed.doc.reported]).toEqual([false, 'idle', false, false]);
    expect(core.dirty).toEqual([false]);
  });

  it('a capture arriving during the save keeps the window, then opens the newest capture', async () => {
    const ed = page();
    const saving = saveDocument(ed);
    await vi.advanceTimersByTimeAsync(0);
    void ed.captureChanged();
    await vi.advanceTimersByTimeAsync(1000);
    await saving;
    expect(core.calls).not.toContain('editor_close');
    expect(ed.openTaken).toHaveBeenCalledWith(null, 'Opened the new capture', 1800);
  });

  it('asked by the takeover question, opens the offered capture with where it was saved', async () => {
    const ed = page();
    await saveDocument(ed, offer);
    expect(ed.openTaken).toHaveBeenCalledWith(6, 'Saved the marked-up capture to Pictures › Kinbolt', 4000);
    expect(core.calls).not.toContain('editor_close');
  });

  it('asked by the takeover question and failing, asks it again', async () => {
    const ed = page();
    core.handlers.editor_save = () => {
      throw 'could not save: Not a directory';
    };
    await saveDocument(ed, offer);
    expect(ed.notice).toBe('Save failed. Annotations kept. could not save: Not a directory');
    expect(ed.askTakeover).toHaveBeenCalledWith(offer);
    expect(ed.openTaken).not.toHaveBeenCalled();
  });

  it('waits for an upload instead of saving', async () => {
    const ed = page();
    vi.spyOn(ed.link, 'busy', 'get').mockReturnValue(true);
    await saveDocument(ed);
    expect(core.calls).toEqual([]);
    expect(ed.notice).toBe('Wait for the upload to finish before saving');
  });
});

describe('opening and pasting', () => {
  it('a second open while the dialog is up does nothing; a failure shows its text', async () => {
    const ed = page(false);
    let finish!: (v: boolean) => void;
    core.handlers.editor_open_file = () => new Promise((r) => (finish = r));
    const first = openPicture(ed);
    await openPicture(ed);
    expect(core.calls).toEqual(['editor_open_file']);
    finish(false);
    await first;
    expect(ed.notice).toBeNull();
    core.handlers.editor_open_file = () => Promise.reject('Kinbolt can’t open “a.txt”.');
    await openPicture(ed);
    expect(ed.notice).toBe('Kinbolt can’t open “a.txt”.');
  });

  it('an empty clipboard says so; a refusal shows its text; nothing while saving', async () => {
    const ed = page(false);
    core.handlers.editor_paste = () => false;
    await pastePicture(ed);
    expect(ed.notice).toBe('There’s no picture on the clipboard to paste.');
    core.handlers.editor_paste = () => Promise.reject('The picture on the clipboard is too big to open.');
    await pastePicture(ed);
    expect(ed.notice).toBe('The picture on the clipboard is too big to open.');
    core.calls = [];
    ed.saving = true;
    await pastePicture(ed);
    await openPicture(ed);
    expect(core.calls).toEqual([]);
  });
});

describe('the storage notices of Get link', () => {
  it('without storage, "Set up" opens Settings at Storage; a failure to open says so', async () => {
    const ed = page(false);
    core.handlers.storage_ready = () => false;
    await ed.link.press();
    expect(ed.notice).toBe('Share links need storage.');
    expect(ed.noticeAction?.label).toBe('Set up');
    ed.noticeAction!.run();
    await vi.waitFor(() => expect(core.calls).toContain('open_settings'));
    core.handlers.open_settings = () => Promise.reject('no settings window');
    await ed.link.press();
    ed.noticeAction!.run();
    await vi.waitFor(() => expect(ed.notice).toBe('Couldn’t open Settings. no settings window'));
  });
});
