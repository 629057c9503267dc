// The display canvas on the stage: only the part of the document canvas that the stage's viewport
// shows, at the screen's device resolution, placed over that part of the canvas's box.
import { paintPart } from './render';
import { shownCorners, visiblePart, type StageMap, type Visible } from './stageView';
import type { Size } from './zoom';

// The box's drop shadow: CSS pixels, as `box-shadow: 0 18px 40px -16px #0006` would paint it.
const SHADOW = { offsetY: 18, blur: 40, spread: -16, colour: 'rgba(0, 0, 0, 0.4)' };
const SHADOW_MARGIN = 48;

export class StageDisplay {
  readonly canvas: HTMLCanvasElement;
  readonly ctx: CanvasRenderingContext2D | null;
  /**
   * The box's shadow, painted once per size into four strips around the box: were it a CSS
   * shadow under the display canvas, every frame of a drag would blur it again.
   */
  readonly shadow: HTMLCanvasElement[];
  private part: Visible | null = null;
  private shadowFor = '';

  constructor() {
    this.canvas = document.createElement('canvas');
    this.canvas.id = 'canvas';
    // In memory: the magnifier reads it back while a mark is drawn.
    this.ctx = this.canvas.getContext('2d', { willReadFrequently: true });
    this.shadow = [0, 1, 2, 3].map(() => {
      const c = document.createElement('canvas');
      c.className = 'ed-shadow';
      return c;
    });
  }

  /** Paints the shadow of a box of this CSS size (again only when the size changed). */
  shade(box: Size): void {
    const dpr = devicePixelRatio || 1;
    const key = `${box.w}x${box.h}@${dpr}`;
    if (key === this.shadowFor || box.w <= 0 || box.h <= 0) return;
    this.shadowFor = key;
    const m = SHADOW_MARGIN;
    const strips = [
      { x: -m, y: -m, w: box.w + 2 * m, h: m },
      { x: -m, y: box.h, w: box.w + 2 * m, h: m },
      { x: -m, y: 0, w: m, h: box.h },
      { x: box.w, y: 0, w: m, h: box.h },
    ];
    // The shape is drawn far to the left and only its shadow is moved onto the strip.
    const away = box.w + 4 * m;
    strips.forEach((r, i) => {
      const c = this.shadow[i];
      c.width = Math.max(1, Math.round(r.w * dpr));
      c.height = Math.max(1, Math.round(r.h * dpr));
      Object.assign(c.style, { left: `${r.x}px`, top: `${r.y}px`, width: `${r.w}px`, height: `${r.h}px` });
      const ctx = c.getContext('2d');
      if (!ctx) return;
      ctx.setTransform(dpr, 0, 0, dpr, -r.x * dpr, -r.y * dpr);
      ctx.shadowColor = SHADOW.colour;
      ctx.shadowBlur = SHADOW.blur * dpr;
      ctx.shadowOffsetX = away * dpr;
      ctx.shadowOffsetY = SHADOW.offsetY * dpr;
      ctx.fillStyle = '#000';
      const inset = -SHADOW.spread;
      ctx.fillRect(inset - away, inset, Math.max(0, box.w - 2 * inset), Math.max(0, box.h - 2 * inset));
    });
  }

  /** The part of the canvas box (`holder`, of CSS size `box`) inside the viewport of `area`. */
  measure(area: HTMLElement | null, holder: HTMLElement | null, map: StageMap, box: Size): Visible | null {
    if (!area || !holder || holder.hidden) return null;
    const a = area.getBoundingClientRect();
    const h = holder.getBoundingClientRect();
    const clip = { x: a.left + area.clientLeft - h.left, y: a.top + area.clientTop - h.top, w: area.clientWidth, h: area.clientHeight };
    return visiblePart(map, box, clip, devicePixelRatio || 1);
  }

  /** Whether the canvas is placed over a part in view. */
  get placed(): boolean {
    return this.part !== null;
  }

  /** Sizes the canvas for the part and places it over the part (hidden when there is none). */
  place(v: Visible | null, box: Size): void {
    if (JSON.stringify(v) === JSON.stringify(this.part)) return;
    this.part = v;
    const st = this.canvas.style;
    if (!v) {
      st.visibility = 'hidden';
      return;
    }
    if (this.canvas.width !== v.device.w) this.canvas.width = v.device.w;
    if (this.canvas.height !== v.device.h) this.canvas.height = v.device.h;
    st.visibility = '';
    st.left = `${v.css.x}px`;
    st.top = `${v.css.y}px`;
    st.width = `${v.css.w}px`;
    st.height = `${v.css.h}px`;
    st.borderRadius = shownCorners(v, box, 6);
  }

  /** Sizes the canvas, while it is placed over no part, for a part of this device size. */
  sizeFor(device: Size): void {
    if (this.part) return;
    if (this.canvas.width !== device.w) this.canvas.width = device.w;
    if (this.canvas.height !== device.h) this.canvas.height = device.h;
  }

  /** Places the canvas and shows the part of the full-resolution `from` on it. */
  show(from: HTMLCanvasElement, v: Visible | null, box: Size, quality: ImageSmoothingQuality = 'high'): void {
    this.shade(box);
    this.place(v, box);
    if (v && this.ctx && from.width > 0) paintPart(this.ctx, from, v, quality);
  }
}
