// The tool families through the page's controller, on a picture that needs no drawing surface.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { EditorPage, type PictureBitmap } from './editor';
import { pressDraw, moveDraw, releaseDraw } from './drawTool';
import { pressSelect, moveSelect, deleteSelected, nudge } from './selectTool';
import { openText, commitText } from './textTool';
import { cropAnchor, cropBox } from './cropTool';
import type { PageWindow } from '../shared/window';
import { menuPlace } from './PictureMenu';

function page(): EditorPage {
  const ed = new EditorPage({ setTitle: async () => null } as unknown as PageWindow);
  const base = { width: 400, height: 300, close() {} } as unknown as PictureBitmap;
  ed.doc.load(base);
  return ed;
}

function drag(ed: EditorPage, kind: 'rect' | 'pen', from: readonly [number, number], to: readonly [number, number]) {
  pressDraw(ed, kind, { x: from[0], y: from[1] });
  const g = ed.gesture!;
  if (g.kind !== 'draw') throw new Error('no drawing');
  moveDraw(ed, g, { x: to[0], y: to[1] }, false);
  ed.gesture = null;
  releaseDraw(ed, g.mark);
}

describe('drawing tools', () => {
  it.each([
    ['rect', [10, 10], [12, 12], 0],
    ['rect', [10, 10], [12, 50], 1],
    ['pen', [10, 10], [10, 10], 1],
  ] as const)('a %s from %j to %j keeps %i marks and as many undo steps', (kind, from, to, kept) => {
    const ed = page();
    drag(ed, kind, from, to);
    expect(ed.doc.marks.length).toBe(kept);
    expect(ed.doc.undoStack.length).toBe(kept);
  });

  it('steps number 1, 2, 3; after deleting 2 the next is 4; ids never repeat', () => {
    const ed = page();
    for (const x of [50, 100, 150]) pressDraw(ed, 'step', { x, y: 50 });
    expect(ed.doc.marks.map((m) => m.n)).toEqual([1, 2, 3]);
    ed.selectedId = ed.doc.marks[1].id;
    deleteSelected(ed);
    pressDraw(ed, 'step', { x: 200, y: 50 });
    expect(ed.doc.marks.map((m) => m.n)).toEqual([1, 3, 4]);
    expect(new Set(ed.doc.marks.map((m) => m.id)).size).toBe(3);
  });
});

describe('select tool', () => {
  it('a move is one undo step and Escape puts the mark back with the move on the redo stack', () => {
    const ed = page();
    drag(ed, 'rect', [100, 100], [200, 200]);
    ed.chooseTool('select');
    pressSelect(ed, { x: 100, y: 150 });
    for (const x of [110, 120, 130]) moveSelect(ed, { x, y: 150 }, false);
    expect(ed.doc.marks[0].from).toEqual({ x: 130, y: 100 });
    expect(ed.doc.undoStack.length).toBe(2);
    ed.onKeyDown(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(ed.doc.marks[0].from).toEqual({ x: 100, y: 100 });
    expect(ed.doc.redoStack.length).toBe(1);
  });

  it('a held arrow key nudges a pixel per repeat as one undo step', () => {
    const ed = page();
    drag(ed, 'rect', [100, 100], [200, 200]);
    ed.chooseTool('select');
    ed.selectedId = ed.doc.marks[0].id;
    nudge(ed, 1, 0, false);
    nudge(ed, 1, 0, true);
    nudge(ed, 1, 0, true);
    expect([ed.doc.marks[0].from.x, ed.doc.undoStack.length]).toEqual([103, 2]);
  });

  it('one slider drag is one undo step; undo restores the width', () => {
    const ed = page();
    drag(ed, 'rect', [100, 100], [200, 200]);
    ed.chooseTool('select');
    ed.selectedId = ed.doc.marks[0].id;
    for (const w of [7, 9, 12]) ed.setLineWidth(w);
    ed.endSliderDrag();
    expect([ed.doc.marks[0].width, ed.doc.undoStack.length]).toEqual([12, 2]);
    ed.undo();
    expect(ed.doc.marks[0].width).toBe(6);
  });
});

describe('picture menu', () => {
  it('a Control-click on the canvas opens the picture menu and starts no mark', () => {
    const ed = page();
    ed.chooseTool('rect');
    ed.onCanvasDown(new MouseEvent('mousedown', { button: 0, ctrlKey: true, clientX: 30, clientY: 40 }));
    expect([ed.pictureMenu, ed.gesture, ed.doc.marks.length]).toEqual([{ x: 30, y: 40 }, null, 0]);
  });

  it.each([
    [100, 100], // fits after the pointer
    [950, 770], // flips before it
    [2, 4], // never nearer the edge than 4
  ])('on one axis of a 1000-pixel window, a 180-pixel menu at %i sits at %i', (pointer, want) => {
    expect(menuPlace(pointer, 180, 1000)).toBe(want);
  });
});

describe('first press after activation', () => {
  const press = (ed: EditorPage) => {
    const e = new MouseEvent('mousedown', { button: 0, cancelable: true });
    ed.onCapturedDown(e);
    return e.defaultPrevented;
  };

  it.each([
    ['the window just opened and focused', [true], false],
    ['the window lost focus and has it back this moment', [false, true], true],
    ['the window lost focus and has not got it back', [false], true],
  ] as const)('when %s, the first press swallowed: %s', (_, changes, swallowed) => {
    const ed = page();
    for (const focused of changes) ed.onFocusChanged(focused);
    expect(press(ed)).toBe(swallowed);
    // Only ever the first press.
    expect(press(ed)).toBe(false);
  });
});

describe('text and crop', () => {
  it('text is trimmed; an empty field leaves no mark and restores the clean state', () => {
    const ed = page();
    const sent: boolean[] = [];
    ed.doc.reportDirty = ((orig) => (flag: boolean) => (sent.push(flag), orig.call(ed.doc, flag)))(ed.doc.reportDirty);
    openText(ed, { x: 20, y: 30 });
    ed.textField.value = '   ';
    commitText(ed);
    expect([ed.doc.marks.length, ed.doc.dirty, sent]).toEqual([0, false, [true, false]]);
    openText(ed, { x: 20, y: 30 });
    ed.textField.value = '  Hello\nthere  ';
    commitText(ed);
    expect(ed.doc.marks[0]).toMatchObject({ kind: 'text', text: 'Hello\nthere', to: { x: 20, y: 30 }, from: { x: 20, y: 30 + 42 * 0.8 } });
  });

  it('Shift makes a crop square; the se corner drags with nw fixed', () => {
    expect(cropBox({ x: 10, y: 10 }, { x: 40, y: 20 }, true)).toEqual({ x: 10, y: 10, w: 30, h: 30 });
    const crop = { x: 10, y: 10, w: 100, h: 50 };
    expect(cropAnchor(crop, { x: 108, y: 62 }, 12)).toEqual({ anchor: { x: 10, y: 10 }, keep: true });
    expect(cropAnchor(crop, { x: 60, y: 30 }, 12).keep).toBe(false);
  });
});

describe('highlight snapping', () => {
  // Two rows of words, 20 pixels tall: the first at y 10, the second at y 34.
  const words = [0, 1].flatMap((line) =>
    [10, 70, 130].map((x) => ({ text: 'word', line, x, y: 10 + 24 * line, w: 50, h: 20 })),
  );

  function highlight(ed: EditorPage, to: { x: number; y: number }, alt: boolean) {
    pressDraw(ed, 'highlight', { x: 95, y: 20 });
    const g = ed.gesture!;
    if (g.kind !== 'draw') throw new Error('no drawing');
    moveDraw(ed, g, to, false, alt);
    ed.gesture = null;
    releaseDraw(ed, g.mark, g.snapped);
  }

  it('adds one mark per row in one undo step, or the free box with Alt or without words', () => {
    const ed = page();
    highlight(ed, { x: 95, y: 44 }, false);
    expect(ed.doc.marks.map((m) => m.kind)).toEqual(['highlight']);

    ed.words.done(ed.doc.base!, words);
    highlight(ed, { x: 95, y: 44 }, false);
    const rows = ed.doc.marks.slice(1).map((m) => [m.from.x, m.from.y, m.to.x, m.to.y]);
    expect(rows).toEqual([
      [67, 7, 183, 32],
      [7, 32, 123, 57],
    ]);
    expect(new Set(ed.doc.marks.map((m) => m.id)).size).toBe(3);
    expect(ed.doc.undoStack.length).toBe(2);

    highlight(ed, { x: 95, y: 44 }, true);
    expect(ed.doc.marks.at(-1)).toMatchObject({ from: { x: 95, y: 20 }, to: { x: 95, y: 44 } });
  });
});

describe('the first view scaled again the finest way', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  // Each moment's timer fires `late` ms after it was due (the page busy meanwhile); returns the
  // number of moments that passed before the finer view was drawn, or null when it never was.
  function finerViewAfter(lates: number[], saveAfter?: number): number | null {
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] });
    let clock = 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => clock);
    const ed = page();
    const present = vi.spyOn(ed, 'present').mockImplementation(() => {});
    (ed as unknown as { presentFirstView(): void }).presentFirstView();
    present.mockClear();
    vi.advanceTimersToNextFrame();
    for (let moment = 0; moment < lates.length; moment++) {
      if (moment === saveAfter) ed.saving = true;
      clock += 250 + lates[moment];
      vi.advanceTimersByTime(250);
      if (present.mock.calls.length) return moment + 1;
    }
    return null;
  }

  it.each([
    ['comes on time', [0], undefined, 1],
    ['came late twice, then on time', [400, 120, 10], undefined, 3],
    ['is late every time: taken at the fourth moment all the same', [300, 300, 300, 300, 300], undefined, 4],
    ['a save started while it waited: left to the save', [300, 0, 0], 1, null],
  ] as const)('a first view whose moment %s', (_, lates, saveAfter, drawnAt) => {
    expect(finerViewAfter([...lates], saveAfter)).toBe(drawnAt);
  });
});
