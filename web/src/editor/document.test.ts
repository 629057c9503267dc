import { describe, expect, it } from 'vitest';
import { EditorDocument, MAX_HELD_BYTES, PictureQueue, cropRegion, rotateBox, rotateMark, type Bitmap } from './document';
import type { Mark } from './marks';

class FakeBitmap implements Bitmap {
  closed = false;
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  close() {
    this.closed = true;
  }
}

function makeDoc() {
  const sent: boolean[] = [];
  const doc = new EditorDocument<FakeBitmap>({ sendDirty: (d) => sent.push(d), changed: () => {} });
  doc.load(new FakeBitmap(100, 50));
  return { doc, sent };
}

const mark = (id: number): Mark => ({ id, kind: 'rect', color: '#ef4444', width: 6, from: { x: 0, y: 0 }, to: { x: 10, y: 10 } });

function draw(doc: EditorDocument<FakeBitmap>, id: number) {
  doc.pushUndo();
  doc.marks.push(mark(id));
}

describe('undo and the unsaved state', () => {
  it('undo and redo with empty stacks do nothing', () => {
    const { doc, sent } = makeDoc();
    expect(doc.undo()).toBe(false);
    expect(doc.redo()).toBe(false);
    expect(doc.dirty).toBe(false);
    expect(sent).toEqual([]);
  });

  it('undoing back to the saved depth is clean again, redo is unsaved', () => {
    const { doc, sent } = makeDoc();
    draw(doc, 1);
    draw(doc, 2);
    doc.markClean();
    doc.undo();
    expect([doc.dirty, doc.marks.map((m) => m.id)]).toEqual([true, [1]]);
    doc.redo();
    expect([doc.dirty, doc.marks.map((m) => m.id)]).toEqual([false, [1, 2]]);
    expect(sent).toEqual([true, false, true, false]);
  });

  it('save, undo, draw loses the clean state for good', () => {
    const { doc } = makeDoc();
    draw(doc, 1);
    draw(doc, 2);
    doc.markClean();
    doc.undo();
    draw(doc, 3);
    expect(doc.savedDepth).toBe(-1);
    while (doc.undo()) expect(doc.dirty).toBe(true);
  });

  it('the 101st step drops the oldest and the loaded state can no longer be reached', () => {
    const { doc } = makeDoc();
    for (let i = 1; i <= 101; i++) draw(doc, i);
    expect(doc.undoStack.length).toBe(100);
    expect(doc.undoStack[0].marks.map((m) => m.id)).toEqual([1]);
    expect(doc.savedDepth).toBe(-1);
    while (doc.undo()) expect(doc.dirty).toBe(true);
    expect(doc.marks.map((m) => m.id)).toEqual([1]);
  });

  it('a drag joins the step already pushed and a move away from the saved depth is unsaved', () => {
    const { doc } = makeDoc();
    draw(doc, 1);
    doc.markClean();
    doc.marks[0] = { ...doc.marks[0], width: 12 };
    doc.markChanged();
    doc.marks[0] = { ...doc.marks[0], width: 14 };
    doc.markChanged();
    expect([doc.undoStack.length, doc.savedDepth, doc.dirty]).toEqual([1, -1, true]);
  });

  it('undo restores copies: later edits of the current marks leave the entry alone', () => {
    const { doc } = makeDoc();
    draw(doc, 1);
    doc.pushUndo();
    doc.marks[0].from.x = 99;
    doc.undo();
    expect(doc.marks[0].from.x).toBe(0);
  });
});

describe('bitmaps held by the stacks', () => {
  it('evicts the oldest entries beyond 192 MiB, counting a shared bitmap once, and keeps the newest', () => {
    const { doc } = makeDoc();
    const side = 2048; // 16 MiB each
    const bitmaps: FakeBitmap[] = [];
    for (let i = 0; i < 14; i++) {
      const b = new FakeBitmap(side, side);
      bitmaps.push(b);
      doc.replaceBase(b, (m) => m);
      draw(doc, i); // a second entry that shares the same base
    }
    expect(doc.heldBytes()).toBeLessThanOrEqual(MAX_HELD_BYTES);
    // 13 non-current 16 MiB bitmaps would be 208 MiB; counted once each, 12 fit.
    expect(doc.heldBytes()).toBe(12 * side * side * 4);
    expect(bitmaps[0].closed).toBe(true);
    expect(bitmaps[1].closed).toBe(false);
    expect(bitmaps[13].closed).toBe(false);

    const huge = makeDoc().doc;
    const big = new FakeBitmap(8000, 8000); // 244 MiB alone
    huge.replaceBase(big, (m) => m);
    huge.replaceBase(new FakeBitmap(10, 10), (m) => m);
    draw(huge, 1); // the next step counts the bitmap the crop left behind
    expect(huge.undoStack.length).toBe(1);
    expect(big.closed).toBe(true);
  });

  it('a redo entry dropped by a new step releases its bitmap; load releases everything old', () => {
    const { doc } = makeDoc();
    const first = doc.base!;
    const cropped = new FakeBitmap(10, 10);
    doc.replaceBase(cropped, (m) => m);
    doc.undo();
    draw(doc, 1);
    expect(cropped.closed).toBe(true);
    expect(first.closed).toBe(false);
    doc.load(new FakeBitmap(5, 5));
    expect(first.closed).toBe(true);
  });
});

describe('crop and rotate', () => {
  it.each([
    [{ x: 10.05, y: 0, w: 0.4, h: 10 }, null],
    [{ x: -5, y: -5, w: 20, h: 20 }, { x: 0, y: 0, w: 15, h: 15 }],
    [{ x: 30.6, y: 40.2, w: -20.2, h: 20 }, { x: 10, y: 40, w: 21, h: 10 }],
  ])('crop region of %j', (rect, want) => {
    expect(cropRegion(rect, 100, 50)).toEqual(want);
  });

  it('four clockwise turns are the identity, and left undoes right', () => {
    const pen: Mark = {
      id: 1,
      kind: 'pen',
      color: '#000',
      width: 2,
      from: { x: 3, y: 4 },
      to: { x: 90, y: 7 },
      points: [{ x: 3, y: 4 }, { x: 50, y: 45 }],
    };
    let m = pen;
    let [w, h] = [100, 50];
    for (let i = 0; i < 4; i++) {
      m = rotateMark(m, 1, w, h);
      [w, h] = [h, w];
    }
    expect(m).toEqual(pen);
    expect(rotateMark(rotateMark(pen, 1, 100, 50), -1, 50, 100)).toEqual(pen);
    expect(rotateMark(pen, 2, 100, 50).from).toEqual({ x: 97, y: 46 });
    expect(rotateBox({ x: 10, y: 5, w: 20, h: 10 }, 1, 100, 50)).toEqual({ x: 35, y: 10, w: 10, h: 20 });
  });
});

describe('picture queue', () => {
  it('runs in order, survives a failure, and skips an operation queued before an undo', async () => {
    let gen = 0;
    const q = new PictureQueue(() => gen);
    const order: string[] = [];
    const a = q.run(async () => {
      await new Promise((r) => setTimeout(r, 5));
      order.push('a');
      throw new Error('boom');
    });
    const b = q.run(async () => order.push('b'));
    gen++; // an undo while both wait: only operations queued from now on run
    const c = q.run(async () => order.push('c'));
    await a.catch(() => {});
    await Promise.all([b, c]);
    expect(order).toEqual(['c']);

    const d = q.run(async () => {
      throw new Error('x');
    });
    const e = q.run(async () => 'e');
    await expect(d).rejects.toThrow('x');
    expect(await e).toBe('e');
  });
});
