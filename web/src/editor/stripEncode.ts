// A canvas as PNG bytes encoded in strips on workers side by side: the strips' files one after
// another, which the core joins into one picture. A small picture, or a web view without
// workers that draw, is encoded whole.
import { encodePng } from './render';
import { stripRows } from './stripRows';
import type { StripDone, StripJob } from './stripWorker';

interface Waiting {
  resolve: (png: ArrayBuffer) => void;
  reject: (e: unknown) => void;
}

/** Workers kept for the page's life, each encoding one strip at a time. */
class StripEncoders {
  private workers: Worker[] = [];
  private waiting = new Map<number, Waiting>();
  private nextId = 1;

  encode(index: number, strip: ImageBitmap): Promise<ArrayBuffer> {
    while (this.workers.length <= index) this.workers.push(this.start());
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

export async function encodePngInStrips(canvas: HTMLCanvasElement): Promise<ArrayBuffer> {
  const cuts = stripRows(canvas.width, canvas.height, navigator.hardwareConcurrency);
  if (cuts.length < 2 || typeof OffscreenCanvas === 'undefined' || typeof Worker === 'undefined') return encodePng(canvas);
  encoders ??= new StripEncoders();
  const pool = encoders;
  // Every strip is taken from the canvas before anything waits, so later drawing cannot reach them.
  const taken = cuts.map(([top, end]) => createImageBitmap(canvas, 0, top, canvas.width, end - top));
  const files = await Promise.all(taken.map(async (strip, i) => pool.encode(i, await strip)));
  const out = new Uint8Array(files.reduce((n, f) => n + f.byteLength, 0));
  let at = 0;
  for (const f of files) {
    out.set(new Uint8Array(f), at);
    at += f.byteLength;
  }
  return out.buffer;
}
