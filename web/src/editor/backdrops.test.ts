import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: { cmd: string; args: unknown }[] = [];
const answers = new Map<string, (args: unknown) => unknown>();
vi.mock('../shared/ipc', () => {
  const answer = async (cmd: string, args: unknown) => {
    calls.push({ cmd, args });
    const f = answers.get(cmd);
    if (!f) return null;
    return f(args);
  };
  return { invoke: answer, invokeBytes: answer };
});

import { addToYours, hexFieldError, labelOf, normalHex, sanitiseSaved, swatchOf, typedHex, type SavedBackdrop } from './backdrops';
import { EditorPage, type PictureBitmap } from './editor';
import type { PageWindow } from '../shared/window';

const ID = '0123456789abcdef0123456789abcdef';
const THUMB = 'data:image/jpeg;base64,/9j/4A==';
const grad = (from: string, to: string, dir = 2): SavedBackdrop => ({ kind: 'gradient', from, to, dir: dir as 0 });

describe('colour codes', () => {
  it.each([
    ['0e7490', '#0E7490', '#0E7490', false],
    ['#0e7490', '#0E7490', '#0E7490', false],
    ['#0e7', '#00EE77', null, false],
    ['0E7', '#00EE77', null, false],
    ['#0e74', null, null, false],
    ['#0e749g', null, null, true],
    ['#0e74900', null, null, true],
    ['teal', null, null, false],
  ] as const)('%s: normal %s, typed %s, error while typing %s', (text, normal, typed, typingError) => {
    expect(normalHex(text)).toBe(normal);
    expect(typedHex(text)).toBe(typed);
    expect(hexFieldError(text, false)).toBe(typingError);
    expect(hexFieldError(text, true)).toBe(normal === null);
  });
});

describe('lists from the core', () => {
  it('keeps valid entries in order, normalised, and stops at six', () => {
    const list = [
      { kind: 'color', color: 'abc' },
      'text',
      null,
      [1, 2],
      { kind: 'color', color: '#12345' },
      { kind: 'gradient', from: '#000', to: '#ffffff', dir: 3 },
      { kind: 'gradient', from: '#000', to: '#ffffff', dir: 4 },
      { kind: 'gradient', from: '#000', to: '#ffffff', dir: '1' },
      { kind: 'picture', picture: ID, name: '', thumb: THUMB },
      { kind: 'picture', picture: ID.toUpperCase(), name: 'x', thumb: THUMB },
      { kind: 'picture', picture: ID, name: 'x', thumb: 'data:image/jpeg;base64,abc===' },
      { kind: 'pattern' },
      ...['#000001', '#000002', '#000003', '#000004', '#000005'].map((color) => ({ kind: 'color', color })),
    ];
    expect(sanitiseSaved(list)).toEqual([
      { kind: 'color', color: '#AABBCC' },
      { kind: 'gradient', from: '#000000', to: '#FFFFFF', dir: 3 },
      { kind: 'picture', picture: ID, name: 'Picture', thumb: THUMB },
      { kind: 'color', color: '#000001' },
      { kind: 'color', color: '#000002' },
      { kind: 'color', color: '#000003' },
    ]);
    expect(sanitiseSaved({ backdrops: [] })).toEqual([]);
  });

  it.each([
    [{ kind: 'color', color: '#1E90FF' }, 'Colour #1E90FF', '#1E90FF'],
    [grad('#000000', '#FFFFFF', 1), 'Gradient #000000 to #FFFFFF', 'linear-gradient(90deg,#000000,#FFFFFF)'],
    [{ kind: 'picture', picture: ID, name: 'Beach', thumb: THUMB }, 'Beach', `url("${THUMB}") center/cover`],
    [{ kind: 'picture', picture: ID, name: '', thumb: 'x")' }, 'Picture', 'var(--tk-placeholder)'],
  ] as [SavedBackdrop, string, string][])('label and swatch of %j', (s, label, swatch) => {
    expect(labelOf(s)).toBe(label);
    expect(swatchOf(s)).toBe(swatch);
  });

  it('adds a backdrop once and never a seventh', () => {
    const one = addToYours([], grad('#000000', '#FFFFFF'));
    expect(one).toEqual({ list: [grad('#000000', '#FFFFFF')], added: true });
    expect(addToYours(one.list, grad('#000000', '#FFFFFF')).added).toBe(false);
    expect(addToYours(one.list, grad('#000000', '#FFFFFF', 1)).added).toBe(true);
    const six = Array.from({ length: 6 }, (_, i) => ({ kind: 'color', color: `#00000${i}` }) as SavedBackdrop);
    expect(addToYours(six, { kind: 'color', color: '#FFFFFF' })).toEqual({ list: six, added: false });
  });
});

function page(): EditorPage {
  const ed = new EditorPage({ setTitle: async () => null } as unknown as PageWindow);
  ed.doc.load({ width: 1000, height: 600, close() {} } as unknown as PictureBitmap);
  return ed;
}

describe('the backdrop panel', () => {
  beforeEach(() => {
    calls.length = 0;
    answers.clear();
  });

  it('presets and the shape are undo steps; undo returns to no backdrop', () => {
    const ed = page();
    ed.backdrops.choosePreset('teal');
    ed.backdrops.choosePreset('teal');
    ed.backdrops.chooseRatio(1);
    expect(ed.doc.undoStack.length).toBe(2);
    expect(ed.geometry()).toMatchObject({ width: 1216, height: 684, padX: 108 });
    ed.undo();
    ed.undo();
    expect(ed.doc.backdrop.id).toBe('none');
    ed.backdrops.chooseRatio(2);
    ed.backdrops.toggleShadow();
    expect(ed.doc.undoStack.length).toBe(0);
  });

  it('a padding drag is one undo step', () => {
    const ed = page();
    ed.backdrops.choosePreset('sunset');
    for (const v of [100, 150, 200]) ed.backdrops.setPadding(v);
    ed.backdrops.endPaddingDrag();
    expect(ed.doc.backdrop.padding).toBe(0.2);
    expect(ed.doc.undoStack.length).toBe(2);
    ed.undo();
    expect(ed.doc.backdrop.padding).toBe(0.07);
  });

  it('typing a full code applies it at once; a short one only when the field is left', () => {
    const ed = page();
    const bp = ed.backdrops;
    bp.toggleMaker();
    expect(ed.doc.backdrop.id).toBe('none');
    bp.typeHex('0e7490');
    expect(ed.doc.backdrop).toMatchObject({ id: 'custom', custom: { kind: 'color', color: '#0E7490' } });
    bp.typeHex('#0e7');
    expect(ed.doc.backdrop.custom).toEqual({ kind: 'color', color: '#0E7490' });
    bp.leaveHex();
    expect(ed.doc.backdrop.custom).toEqual({ kind: 'color', color: '#00EE77' });
    expect(bp.maker.hex).toBe('#00EE77');
    bp.typeHex('nope');
    bp.leaveHex();
    expect(bp.maker.hexLeft).toBe(true);
    bp.pick('#EF4444');
    ed.undo();
    expect(bp.maker).toMatchObject({ color: '#00EE77', hex: '#00EE77', made: true });
  });

  it('saving the same gradient twice adds it once, and the button still says Saved', async () => {
    const ed = page();
    const bp = ed.backdrops;
    answers.set('backdrops_save', (a) => (a as { items: unknown[] }).items);
    bp.toggleMaker();
    bp.makerKind('gradient');
    bp.chooseDir(1);
    await bp.saveToYours();
    expect(bp.maker.saved).toBe(true);
    await bp.saveToYours();
    expect(calls.filter((c) => c.cmd === 'backdrops_save')).toHaveLength(1);
    expect(bp.yours).toEqual([grad('#0E7490', '#4338CA', 1)]);
    expect(bp.maker.saved).toBe(true);
  });

  it('Yours at six takes no more; a failed removal puts the list back', async () => {
    const ed = page();
    const bp = ed.backdrops;
    const six = Array.from({ length: 8 }, (_, i) => ({ kind: 'color', color: `#00000${i}` }));
    answers.set('backdrops_load', () => six);
    await bp.load();
    expect(bp.yours).toHaveLength(6);
    bp.toggleMaker();
    bp.pick('#FFFFFF');
    expect(bp.canSave()).toBe(false);
    await bp.saveToYours();
    expect(calls.some((c) => c.cmd === 'backdrops_save')).toBe(false);

    answers.set('backdrops_save', () => Promise.reject('disk full'));
    const removing = bp.remove(0);
    expect(bp.yours).toHaveLength(5);
    await removing;
    expect(bp.yours).toHaveLength(6);
    expect(ed.notice).toBe('Could not remove it from Yours.');
    expect(calls.at(-1)).toEqual({ cmd: 'log_frontend', args: { source: 'editor', message: 'Could not remove it from Yours. disk full' } });
  });

  it('a kept picture that is gone tells the user and leaves the backdrop alone', async () => {
    const ed = page();
    answers.set('backdrop_picture', () => Promise.reject('that picture is not kept here any more'));
    await ed.backdrops.chooseSaved({ kind: 'picture', picture: ID, name: 'Beach', thumb: THUMB });
    expect(ed.notice).toBe('That picture could not be opened.');
    expect(ed.doc.backdrop.id).toBe('none');
    expect(ed.doc.undoStack).toHaveLength(0);
  });

  it('a list that cannot be read leaves Yours empty and is logged', async () => {
    const ed = page();
    answers.set('backdrops_load', () => Promise.reject('no configuration folder'));
    await ed.backdrops.load();
    expect(ed.backdrops.yours).toEqual([]);
    expect(calls.at(-1)?.args).toEqual({ source: 'editor', message: 'the saved backdrops could not be read: no configuration folder' });
  });
});
