// A canvas as PNG bytes encoded in strips on workers side by side: the strips' files one after
// another, which the core joins into one picture. A small picture, or a web view without
// workers that draw, is encoded whole.
import { encodePng } from './render';
import { stripRows } from './stripRows';
import type { StripDone, StripJob } from './stripWorker';

interface Waiting {
  resolve: (png: Blob) => void;
  reject: (e: unknown) => void;
}

/** Workers kept for the page's life, each encoding one strip at a time. */
class StripEncoders {
  private workers: Worker[] = [];
  private waiting = new Map<number, Waiting>();
  private nextId = 1;

  /** Starts workers up to `count`, so that a first encode does not wait for them. */
  ready(count: number): void {
    while (this.workers.length < count) this.workers.push(this.start());
  }

  encode(index: number, strip: ImageBitmap): Promise<Blob> {
    this.ready(index + 1);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      const job: StripJob = { id, strip };
      this.workers[index].postMessage(job, [strip]);
    });
  }

  private start(): Worker {
    const w = new Worker(new URL('./stripWorker.ts', import.meta.url), { type: 'module' });
    w.onmessage = (e: MessageEvent<StripDone>) => {
      const done = e.data;
      const waiter = this.waiting.get(done.id);
      if (!waiter) return;
      this.waiting.delete(done.id);
      if ('png' in done) waiter.resolve(done.png);
      else waiter.reject(done.error);
    };
    // A worker that fails to start or breaks fails every strip still out; the next encode starts afresh.
    w.onerror = (e) => {
      e.preventDefault();
      for (const waiter of this.waiting.values()) waiter.reject(e.message || 'could not encode PNG');
      this.waiting.clear();
      for (const worker of this.workers) worker.terminate();
      this.workers = [];
    };
    return w;
  }
}

let encoders: StripEncoders | null = null;

const inStrips = (width: number, height: number) => {
  const cuts = stripRows(width, height, navigator.hardwareConcurrency);
  return cuts.length > 1 && typeof OffscreenCanvas !== 'undefined' && typeof Worker !== 'undefined' ? cuts : null;
};

/** Starts the workers a picture of this size is encoded on, ahead of its first encode. */
export function startStripEncoders(width: number, height: number): void {
  const cuts = inStrips(width, height);
  if (cuts) (encoders ??= new StripEncoders()).ready(cuts.length);
}

export async function encodePngInStrips(canvas: HTMLCanvasElement): Promise<ArrayBuffer | Blob> {
  const cuts = inStrips(canvas.width, canvas.height);
  if (!cuts) return encodePng(canvas);
  encoders ??= new StripEncoders();
  const pool = encoders;
  // Each strip is copied out of the canvas before anything waits, so later drawing cannot reach it.
  const parts = await Promise.all(
    cuts.map(([top, end], i) => {
      const strip = new OffscreenCanvas(canvas.width, end - top);
      const ctx = strip.getContext('2d')!;
      ctx.globalCompositeOperation = 'copy';
      ctx.drawImage(canvas, 0, top, canvas.width, end - top, 0, 0, canvas.width, end - top);
      return pool.encode(i, strip.transferToImageBitmap());
    }),
  );
  return new Blob(parts, { type: 'image/png' });
}
