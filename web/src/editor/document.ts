// The editor's document (base picture, ordered marks, backdrop setting) with its undo and redo
// stacks, the unsaved state it reports, the generation counters and the picture queue.
// Pure: bitmaps are anything with a size and a close().
import { copyMark, mapPoints } from './marks';
import type { Box, Mark, Point } from './marks';

export interface Bitmap {
  readonly width: number;
  readonly height: number;
  close(): void;
}

export type BackdropId = 'none' | 'teal' | 'sunset' | 'meadow' | 'violet' | 'graphite' | 'custom';

export interface BackdropSetting {
  id: BackdropId;
  ratio: 0 | 1 | 2 | 3;
  padding: number;
  rounded: boolean;
  shadow: boolean;
  custom?: unknown;
}

export const INITIAL_BACKDROP: BackdropSetting = { id: 'none', ratio: 0, padding: 0.07, rounded: true, shadow: true };

export interface UndoEntry<B extends Bitmap> {
  marks: Mark[];
  base: B;
  backdrop: BackdropSetting;
}

export const MAX_UNDO = 100;
export const MAX_HELD_BYTES = 192 * 1024 * 1024;

export interface DocumentHooks {
  /** The core's unsaved flag: called only when it changes. */
  sendDirty(dirty: boolean): void;
  /** Any change to the document (the upload tracker listens). */
  changed(): void;
}

const copyBackdrop = (b: BackdropSetting): BackdropSetting => ({ ...b });
const bytesOf = (b: Bitmap) => b.width * b.height * 4;

export class EditorDocument<B extends Bitmap> {
  base: B | null = null;
  marks: Mark[] = [];
  backdrop: BackdropSetting = copyBackdrop(INITIAL_BACKDROP);
  undoStack: UndoEntry<B>[] = [];
  redoStack: UndoEntry<B>[] = [];
  savedDepth = 0;
  loadGeneration = 0;
  docGeneration = 0;
  private lastDirty = false;

  constructor(private hooks: DocumentHooks) {}

  /** A new picture: everything of the old document is released; the result is clean. */
  load(base: B): void {
    this.loadGeneration++;
    this.docGeneration++;
    const old = new Set<B>(this.undoStack.concat(this.redoStack).map((e) => e.base));
    if (this.base) old.add(this.base);
    old.delete(base);
    for (const b of old) closeQuietly(b);
    this.base = base;
    this.undoStack = [];
    this.redoStack = [];
    this.marks = [];
    this.backdrop = copyBackdrop(INITIAL_BACKDROP);
    this.savedDepth = 0;
    this.reportDirty(false);
  }

  get canUndo(): boolean {
    return this.undoStack.length > 0;
  }
  get canRedo(): boolean {
    return this.redoStack.length > 0;
  }
  get dirty(): boolean {
    return this.undoStack.length !== this.savedDepth;
  }

  reportDirty(flag: boolean): void {
    if (flag === this.lastDirty) return;
    this.lastDirty = flag;
    this.hooks.sendDirty(flag);
  }

  /** The unsaved state last told to the core. */
  get reported(): boolean {
    return this.lastDirty;
  }

  /** The core cleared its flag by itself (it handed over another capture). */
  forgetReported(): void {
    this.lastDirty = false;
  }

  /** Reports the document's own unsaved state again (after a text entry closes). */
  reportComputed(): void {
    this.reportDirty(this.dirty);
  }

  markClean(): void {
    this.savedDepth = this.undoStack.length;
    this.reportDirty(false);
  }

  private entry(): UndoEntry<B> {
    return { marks: this.marks.map(copyMark), base: this.base!, backdrop: copyBackdrop(this.backdrop) };
  }

  /** Records the document as it is now, before a change that starts a new undo step. */
  pushUndo(): void {
    this.hooks.changed();
    if (this.savedDepth > this.undoStack.length) this.savedDepth = -1;
    this.undoStack.push(this.entry());
    this.reportDirty(true);
    const dropped = this.redoStack;
    this.redoStack = [];
    this.releaseUnused(dropped.map((e) => e.base));
    while (this.undoStack.length > MAX_UNDO || (this.heldBytes() > MAX_HELD_BYTES && this.undoStack.length > 1)) {
      const oldest = this.undoStack.shift()!;
      if (this.savedDepth > 0) this.savedDepth--;
      else if (this.savedDepth === 0) this.savedDepth = -1;
      this.releaseUnused([oldest.base]);
    }
  }

  /** A change that belongs to the step already pushed (a drag's later moves). */
  markChanged(): void {
    this.hooks.changed();
    if (this.undoStack.length === this.savedDepth) this.savedDepth = -1;
    this.reportDirty(true);
  }

  /** Bytes of the distinct bitmaps the stacks hold, the current base not counted. */
  heldBytes(): number {
    const held = new Set<B>();
    for (const e of this.undoStack) held.add(e.base);
    for (const e of this.redoStack) held.add(e.base);
    if (this.base) held.delete(this.base);
    let sum = 0;
    for (const b of held) sum += bytesOf(b);
    return sum;
  }

  private inUse(b: B): boolean {
    return b === this.base || this.undoStack.some((e) => e.base === b) || this.redoStack.some((e) => e.base === b);
  }

  private releaseUnused(candidates: B[]): void {
    for (const b of new Set(candidates)) if (!this.inUse(b)) closeQuietly(b);
  }

  undo(): boolean {
    const entry = this.undoStack.pop();
    if (!entry) return false;
    this.redoStack.push(this.entry());
    this.restore(entry);
    return true;
  }

  redo(): boolean {
    const entry = this.redoStack.pop();
    if (!entry) return false;
    this.undoStack.push(this.entry());
    this.restore(entry);
    return true;
  }

  private restore(entry: UndoEntry<B>): void {
    this.docGeneration++;
    this.marks = entry.marks.map(copyMark);
    this.base = entry.base;
    this.backdrop = copyBackdrop(entry.backdrop);
    this.hooks.changed();
    this.reportDirty(this.undoStack.length !== this.savedDepth);
  }

  /** Replaces the base picture as one undo step, mapping every mark; the old bitmap stays with the entry. */
  replaceBase(next: B, map: (m: Mark) => Mark): void {
    this.pushUndo();
    this.base = next;
    this.marks = this.marks.map(map);
  }
}

function closeQuietly(b: Bitmap): void {
  try {
    b.close();
  } catch {
    // A bitmap that cannot be closed is left to the collector.
  }
}

/** The crop region in whole pixels inside the picture, or null when it rounds to nothing. */
export function cropRegion(rect: Box, width: number, height: number): Box | null {
  const clampTo = (v: number, hi: number) => Math.min(hi, Math.max(0, Math.round(v)));
  const x0 = clampTo(Math.min(rect.x, rect.x + rect.w), width);
  const y0 = clampTo(Math.min(rect.y, rect.y + rect.h), height);
  const x1 = clampTo(Math.max(rect.x, rect.x + rect.w), width);
  const y1 = clampTo(Math.max(rect.y, rect.y + rect.h), height);
  if (x1 - x0 < 1 || y1 - y0 < 1) return null;
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

/** Where a point of a w × h picture lands after q quarter turns (1 clockwise, −1 counter-clockwise). */
export function rotatePoint(p: Point, q: number, w: number, h: number): Point {
  const turns = ((q % 4) + 4) % 4;
  if (turns === 1) return { x: h - p.y, y: p.x };
  if (turns === 3) return { x: p.y, y: w - p.x };
  if (turns === 2) return { x: w - p.x, y: h - p.y };
  return { ...p };
}

export const rotateMark = (m: Mark, q: number, w: number, h: number) => mapPoints(m, (p) => rotatePoint(p, q, w, h));

/** A crop rectangle after a turn: both corners mapped, then normalised. */
export function rotateBox(b: Box, q: number, w: number, h: number): Box {
  const a = rotatePoint({ x: b.x, y: b.y }, q, w, h);
  const c = rotatePoint({ x: b.x + b.w, y: b.y + b.h }, q, w, h);
  return { x: Math.min(a.x, c.x), y: Math.min(a.y, c.y), w: Math.abs(c.x - a.x), h: Math.abs(c.y - a.y) };
}

/**
 * The chain in which crops, rotations and exports run one after another. An operation is skipped
 * when the document generation changed between queueing and starting; a failure does not stop the chain.
 */
export class PictureQueue {
  private tailPromise: Promise<unknown> = Promise.resolve();
  constructor(private generation: () => number) {}

  get tail(): Promise<unknown> {
    return this.tailPromise;
  }

  run<T>(op: () => Promise<T>): Promise<T | undefined> {
    const queuedAt = this.generation();
    const result = this.tailPromise.then(
      () => (this.generation() === queuedAt ? op() : undefined),
      () => (this.generation() === queuedAt ? op() : undefined),
    );
    this.tailPromise = result.catch(() => undefined);
    return result;
  }
}
