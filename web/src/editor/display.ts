// The display canvas on the stage: only the part of the document canvas that the stage's viewport
// shows, at the screen's device resolution, placed over that part of the canvas's box.
import { paintPart } from './render';
import { shownCorners, visiblePart, type StageMap, type Visible } from './stageView';
import type { Size } from './zoom';

export class StageDisplay {
  readonly canvas: HTMLCanvasElement;
  readonly ctx: CanvasRenderingContext2D | null;
  private part: Visible | null = null;

  constructor() {
    this.canvas = document.createElement('canvas');
    this.canvas.id = 'canvas';
    // In memory: the magnifier reads it back while a mark is drawn.
    this.ctx = this.canvas.getContext('2d', { willReadFrequently: true });
  }

  /** The part of the canvas box (`holder`, of CSS size `box`) inside the viewport of `area`. */
  measure(area: HTMLElement | null, holder: HTMLElement | null, map: StageMap, box: Size): Visible | null {
    if (!area || !holder || holder.hidden) return null;
    const a = area.getBoundingClientRect();
    const h = holder.getBoundingClientRect();
    const clip = { x: a.left + area.clientLeft - h.left, y: a.top + area.clientTop - h.top, w: area.clientWidth, h: area.clientHeight };
    return visiblePart(map, box, clip, devicePixelRatio || 1);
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

  /** Places the canvas and shows the part of the full-resolution `from` on it. */
  show(from: HTMLCanvasElement, v: Visible | null, box: Size): void {
    this.place(v, box);
    if (v && this.ctx && from.width > 0) paintPart(this.ctx, from, v);
  }
}
