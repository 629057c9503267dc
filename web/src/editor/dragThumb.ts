// The small picture in the toolbar's drag button: repainted 250 ms after the last redraw, so a
// drag on the canvas never pays for it.
import { coverCrop } from './menus';

const WIDTH = 22;
const HEIGHT = 16;
const QUIET_MS = 250;

export class DragThumb {
  readonly canvas: HTMLCanvasElement;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor() {
    this.canvas = document.createElement('canvas');
    this.canvas.className = 'ed-thumb';
    this.canvas.style.width = `${WIDTH}px`;
    this.canvas.style.height = `${HEIGHT}px`;
  }

  schedule(source: HTMLCanvasElement): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.paint(source), QUIET_MS);
  }

  private paint(source: HTMLCanvasElement): void {
    const ratio = devicePixelRatio || 1;
    const w = Math.round(WIDTH * ratio);
    const h = Math.round(HEIGHT * ratio);
    if (this.canvas.width !== w) this.canvas.width = w;
    if (this.canvas.height !== h) this.canvas.height = h;
    const ctx = this.canvas.getContext('2d');
    if (!ctx) return;
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, w, h);
    const r = coverCrop(source.width, source.height, w, h);
    if (r.w <= 0) return;
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(source, r.x, r.y, r.w, r.h, 0, 0, w, h);
  }
}
