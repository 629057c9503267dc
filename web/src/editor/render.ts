// Paints the document on a 2D canvas: backdrop, shadow, the picture with rounded corners, the
// spotlight's dimming and the marks in order. Covers read from a copy of the picture on which
// every redact box is already black, so nothing a redact hides can reappear through a blur,
// a pixelate or a magnifier.
import { backdropGeometry, paintBackdrop, type BackdropGeometry } from './backdrop';
import type { BackdropSetting } from './document';
import { bubbleCircle, connector, markBounds, spotCircle } from './geometry';
import { stepNumberColour } from './inks';
import { isCover, stepRadius, textFont, textSize } from './marks';
import type { Box, Mark } from './marks';

export type Picture = CanvasImageSource & { readonly width: number; readonly height: number };

export interface Composition {
  base: Picture;
  marks: readonly Mark[];
  /** Marks of the gesture in progress, drawn after the list. */
  gesture: readonly Mark[];
  backdrop: BackdropSetting;
  backdropPicture?: Picture;
  /** The capture's display scale: cover cells grow with it. */
  scale: number;
  magnifiers: boolean;
}

/** What a composition paints, to tell later whether a canvas painted with it still shows it. */
export interface PictureKey {
  base: Picture;
  backdropPicture?: Picture;
  rest: string;
}
export const pictureKey = (c: Composition): PictureKey => ({
  base: c.base,
  backdropPicture: c.backdropPicture,
  rest: JSON.stringify([c.marks, c.gesture, c.backdrop, c.scale, c.magnifiers]),
});
export const samePicture = (a: PictureKey, b: PictureKey): boolean =>
  a.base === b.base && a.backdropPicture === b.backdropPicture && a.rest === b.rest;

export type MakeCanvas = (w: number, h: number) => HTMLCanvasElement;
const defaultCanvas: MakeCanvas = (w, h) => {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
};

export const pixelateCell = (strength: number, scale: number) =>
  Math.max(scale, 1) * Math.max(2 * strength, strength + 6);
export const blurCell = (strength: number, scale: number) => Math.max(scale, 1) * (4 + 2 * strength);

export function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  const rr = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.moveTo(x + rr, y);
  ctx.arcTo(x + w, y, x + w, y + h, rr);
  ctx.arcTo(x + w, y + h, x, y + h, rr);
  ctx.arcTo(x, y + h, x, y, rr);
  ctx.arcTo(x, y, x + w, y, rr);
  ctx.closePath();
}


export class Renderer {
  private redacted: { base: Picture; key: string; canvas: HTMLCanvasElement } | null = null;
  private scratch: HTMLCanvasElement | null = null;
  private layer: { base: Picture; backdropPicture?: Picture; key: string; canvas: HTMLCanvasElement } | null = null;
  /** Counts the layer's repaints, so that its scaled copy knows when it is stale. */
  private layerVersion = 0;
  private shown: { key: string; canvas: HTMLCanvasElement } | null = null;

  constructor(private makeCanvas: MakeCanvas = defaultCanvas) {}

  geometry(c: Pick<Composition, 'backdrop' | 'base'>): BackdropGeometry {
    return backdropGeometry(c.backdrop, c.base.width, c.base.height);
  }

  /**
   * Paints the whole composition; the canvas must already have the geometry's size. While a gesture
   * runs, everything under it is painted once into a cached layer, and each frame copies that layer
   * and draws the gesture's marks on it, when that gives the same picture.
   */
  compose(ctx: CanvasRenderingContext2D, c: Composition): void {
    if (onTop(c)) {
      const layer = this.layerFor(ctx.canvas.width, ctx.canvas.height, c);
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.globalCompositeOperation = 'copy';
      ctx.drawImage(layer, 0, 0);
      ctx.restore();
      this.drawGesture(ctx, c, new DOMMatrix());
      return;
    }
    this.composeAll(ctx, c);
  }

  /**
   * Paints what the stage shows of the composition while a gesture runs: the part of the cached
   * layer, scaled once to the display canvas (which must already have `part.device`'s size), with
   * the gesture's marks drawn on it at that scale. False when the gesture cannot be drawn on top:
   * the caller then composes in full and shows that.
   */
  composePart(ctx: CanvasRenderingContext2D, c: Composition, part: Part): boolean {
    if (!onTop(c)) return false;
    const g = this.geometry(c);
    const layer = this.layerFor(g.width, g.height, c);
    const key = JSON.stringify([this.layerVersion, part]);
    if (this.shown?.key !== key) {
      const canvas = this.shown?.canvas ?? this.makeCanvas(part.device.w, part.device.h);
      if (canvas.width !== part.device.w) canvas.width = part.device.w;
      if (canvas.height !== part.device.h) canvas.height = part.device.h;
      paintPart(canvas.getContext('2d')!, layer, part);
      this.shown = { key, canvas };
    }
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalCompositeOperation = 'copy';
    ctx.drawImage(this.shown.canvas, 0, 0);
    ctx.restore();
    // A magnifier's bubble reads what lies under its spot from the layer, at full resolution and
    // also where the spot is out of view.
    const inLayer = new DOMMatrix().translate(g.padX, g.padY);
    this.drawGesture(ctx, c, partTransform(part), { ctx: layer.getContext('2d', { willReadFrequently: true })!, t: inLayer });
    return true;
  }

  /** The gesture's marks over what is already painted, through `at` (canvas pixels to the target's). */
  private drawGesture(ctx: CanvasRenderingContext2D, c: Composition, at: DOMMatrix, under?: Under): void {
    const g = this.geometry(c);
    const all = [...c.marks, ...c.gesture];
    const spots = c.marks.filter((m) => m.kind === 'spotlight');
    const dimming = spots.length > 0 ? spotlightDimming(spots, c.base.width, c.base.height) : null;
    const state: DrawState = {
      ctx,
      source: this.source(c.base, all),
      w: c.base.width,
      h: c.base.height,
      radius: g.radius,
      scale: c.scale,
      dimming,
    };
    ctx.save();
    ctx.setTransform(at);
    ctx.translate(g.padX, g.padY);
    for (const m of c.gesture) {
      if (m.kind === 'magnify') {
        if (!c.magnifiers) continue;
        this.bubbleContent(state, m, [], under);
      }
      this.drawMark(state, m);
    }
    ctx.restore();
  }

  /** The composition without its gesture, painted once for as long as nothing under the gesture changes. */
  private layerFor(width: number, height: number, c: Composition): HTMLCanvasElement {
    const key = JSON.stringify([width, height, c.marks, c.backdrop, c.scale, c.magnifiers]);
    const l = this.layer;
    if (l && l.base === c.base && l.backdropPicture === c.backdropPicture && l.key === key) return l.canvas;
    const canvas = l?.canvas ?? this.makeCanvas(width, height);
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    this.composeAll(canvas.getContext('2d', { willReadFrequently: true })!, { ...c, gesture: [] });
    this.layer = { base: c.base, backdropPicture: c.backdropPicture, key, canvas };
    this.layerVersion++;
    return canvas;
  }

  private composeAll(ctx: CanvasRenderingContext2D, c: Composition): void {
    const g = this.geometry(c);
    const w = c.base.width;
    const h = c.base.height;
    const all = [...c.marks, ...c.gesture];
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
    paintBackdrop(ctx, c.backdrop, g.width, g.height, c.backdropPicture);
    if (g.shadow) {
      ctx.save();
      ctx.shadowColor = 'rgba(0, 0, 0, 0.34)';
      ctx.shadowBlur = g.shadow.blur;
      ctx.shadowOffsetY = g.shadow.offsetY;
      ctx.fillStyle = '#000';
      ctx.beginPath();
      roundedRect(ctx, g.padX, g.padY, w, h, g.radius);
      ctx.fill();
      ctx.restore();
    }
    ctx.translate(g.padX, g.padY);
    const picturePath = () => {
      ctx.beginPath();
      roundedRect(ctx, 0, 0, w, h, g.radius);
    };
    ctx.save();
    if (g.radius > 0) {
      picturePath();
      ctx.clip();
    }
    ctx.drawImage(c.base, 0, 0);
    ctx.restore();

    const spots = all.filter((m) => m.kind === 'spotlight');
    const dimming = spots.length > 0 ? spotlightDimming(spots, w, h) : null;
    if (dimming) this.dim(ctx, dimming, w, h, g.radius, null);

    const source = this.source(c.base, all);
    const ctxState: DrawState = { ctx, source, w, h, radius: g.radius, scale: c.scale, dimming };
    all.forEach((m, i) => {
      if (m.kind === 'spotlight') return;
      if (m.kind === 'magnify') {
        if (!c.magnifiers) return;
        this.bubbleContent(ctxState, m, all.slice(i + 1).filter((n) => isCover(n.kind)));
      }
      this.drawMark(ctxState, m);
    });
    ctx.restore();
  }

  private dim(ctx: CanvasRenderingContext2D, d: Dimming, w: number, h: number, radius: number, within: Box | null) {
    ctx.save();
    ctx.beginPath();
    roundedRect(ctx, 0, 0, w, h, radius);
    ctx.clip();
    if (within) {
      ctx.beginPath();
      ctx.rect(within.x, within.y, within.w, within.h);
      ctx.clip();
    }
    for (const hole of d.holes) {
      ctx.beginPath();
      ctx.rect(-1, -1, w + 2, h + 2);
      roundedRect(ctx, hole.x, hole.y, hole.w, hole.h, d.radius);
      ctx.clip('evenodd');
    }
    ctx.fillStyle = `rgba(0, 0, 0, ${d.darkness})`;
    ctx.fillRect(0, 0, w, h);
    ctx.restore();
  }

  /** The picture with every redact box filled black, when a blur or pixelate could read under one. */
  private source(base: Picture, marks: readonly Mark[]): Picture {
    const redacts = marks.filter((m) => m.kind === 'redact');
    if (redacts.length === 0 || !marks.some((m) => m.kind === 'blur' || m.kind === 'pixelate')) return base;
    const boxes = redacts.map((m) => markBounds(m));
    const key = JSON.stringify(boxes);
    if (this.redacted && this.redacted.base === base && this.redacted.key === key) return this.redacted.canvas;
    const canvas = this.makeCanvas(base.width, base.height);
    const cx = canvas.getContext('2d')!;
    cx.drawImage(base, 0, 0);
    cx.fillStyle = '#000000';
    for (const b of boxes) cx.fillRect(b.x, b.y, b.w, b.h);
    this.redacted = { base, key, canvas };
    return canvas;
  }

  private drawMark(s: DrawState, m: Mark): void {
    const { ctx } = s;
    ctx.save();
    ctx.strokeStyle = m.color;
    ctx.fillStyle = m.color;
    ctx.lineWidth = m.width;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    switch (m.kind) {
      case 'rect': {
        const b = markBounds(m);
        ctx.strokeRect(b.x, b.y, b.w, b.h);
        break;
      }
      case 'ellipse': {
        const b = markBounds(m);
        ctx.beginPath();
        ctx.ellipse(b.x + b.w / 2, b.y + b.h / 2, b.w / 2, b.h / 2, 0, 0, Math.PI * 2);
        ctx.stroke();
        break;
      }
      case 'line':
        ctx.beginPath();
        ctx.moveTo(m.from.x, m.from.y);
        ctx.lineTo(m.to.x, m.to.y);
        ctx.stroke();
        break;
      case 'arrow':
        drawArrow(ctx, m);
        break;
      case 'pen': {
        const pts = m.points ?? [];
        if (pts.length < 2) break;
        ctx.beginPath();
        ctx.moveTo(pts[0].x, pts[0].y);
        for (const p of pts.slice(1)) ctx.lineTo(p.x, p.y);
        ctx.stroke();
        break;
      }
      case 'highlight': {
        const b = markBounds(m);
        ctx.globalCompositeOperation = 'multiply';
        ctx.globalAlpha = 0.4;
        ctx.fillRect(b.x, b.y, b.w, b.h);
        break;
      }
      case 'redact': {
        const b = markBounds(m);
        ctx.fillStyle = '#000000';
        ctx.fillRect(b.x, b.y, b.w, b.h);
        break;
      }
      case 'pixelate':
      case 'blur':
        this.drawCover(s, m);
        break;
      case 'magnify': {
        const sp = spotCircle(m);
        const bb = bubbleCircle(m);
        ctx.beginPath();
        ctx.arc(sp.x, sp.y, sp.r, 0, Math.PI * 2);
        ctx.stroke();
        const line = connector(m);
        if (line) {
          ctx.beginPath();
          ctx.moveTo(line[0].x, line[0].y);
          ctx.lineTo(line[1].x, line[1].y);
          ctx.stroke();
        }
        ctx.beginPath();
        ctx.arc(bb.x, bb.y, bb.r, 0, Math.PI * 2);
        ctx.stroke();
        break;
      }
      case 'text': {
        const size = textSize(m.width);
        ctx.font = textFont(size);
        ctx.textBaseline = 'alphabetic';
        (m.text ?? '').split('\n').forEach((line, i) => ctx.fillText(line, m.from.x, m.from.y + i * size));
        break;
      }
      case 'step': {
        const r = stepRadius(m.width);
        ctx.beginPath();
        ctx.arc(m.from.x, m.from.y, r, 0, Math.PI * 2);
        ctx.fill();
        ctx.fillStyle = stepNumberColour(m.color);
        ctx.font = `700 ${r}px -apple-system, system-ui, sans-serif`;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        ctx.fillText(String(m.n ?? 1), m.from.x, m.from.y + 1);
        break;
      }
      case 'spotlight':
        break;
    }
    ctx.restore();
  }

  private drawCover(s: DrawState, m: Mark): void {
    const b = markBounds(m);
    const x0 = Math.max(0, b.x);
    const y0 = Math.max(0, b.y);
    const x1 = Math.min(s.w, b.x + b.w);
    const y1 = Math.min(s.h, b.y + b.h);
    if (x1 - x0 < 1 || y1 - y0 < 1) return;
    let region: Box = { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
    if (s.dimming) {
      const rx = Math.round(region.x);
      const ry = Math.round(region.y);
      region = { x: rx, y: ry, w: Math.round(region.x + region.w) - rx, h: Math.round(region.y + region.h) - ry };
    }
    const strength = m.strength ?? 6;
    const cell = m.kind === 'pixelate' ? pixelateCell(strength, s.scale) : blurCell(strength, s.scale);
    const cols = Math.max(1, Math.round(region.w / cell));
    const rows = Math.max(1, Math.round(region.h / cell));
    const { ctx } = s;
    ctx.save();
    ctx.beginPath();
    roundedRect(ctx, 0, 0, s.w, s.h, s.radius);
    ctx.clip();
    const small = this.makeCanvas(cols, rows);
    const sx = small.getContext('2d')!;
    if (m.kind === 'pixelate') {
      sx.drawImage(s.source, region.x, region.y, region.w, region.h, 0, 0, cols, rows);
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(small, 0, 0, cols, rows, region.x, region.y, region.w, region.h);
    } else {
      sx.imageSmoothingEnabled = true;
      sx.imageSmoothingQuality = 'high';
      sx.drawImage(s.source, region.x, region.y, region.w, region.h, 0, 0, cols, rows);
      const twice = this.makeCanvas(2 * cols, 2 * rows);
      const tx = twice.getContext('2d')!;
      tx.imageSmoothingEnabled = true;
      tx.imageSmoothingQuality = 'high';
      tx.drawImage(small, 0, 0, 2 * cols, 2 * rows);
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(twice, 0, 0, 2 * cols, 2 * rows, region.x, region.y, region.w, region.h);
    }
    ctx.restore();
    if (s.dimming) this.dim(ctx, s.dimming, s.w, s.h, s.radius, region);
  }

  /** The magnifier's bubble: what lies under the spot so far, enlarged, with later covers applied. */
  private bubbleContent(s: DrawState, m: Mark, laterCovers: Mark[], under?: Under): void {
    const sp = spotCircle(m);
    if (!(sp.r > 0)) return;
    const bb = bubbleCircle(m);
    const k = bb.r / sp.r;
    const { ctx } = s;
    ctx.save();
    ctx.beginPath();
    ctx.arc(bb.x, bb.y, bb.r, 0, Math.PI * 2);
    ctx.clip();
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(bb.x - bb.r, bb.y - bb.r, 2 * bb.r, 2 * bb.r);
    const from = under?.ctx ?? ctx;
    const t = under?.t ?? ctx.getTransform();
    const left = Math.max(0, Math.floor(t.a * (sp.x - sp.r) + t.e));
    const top = Math.max(0, Math.floor(t.d * (sp.y - sp.r) + t.f));
    const right = Math.min(from.canvas.width, Math.ceil(t.a * (sp.x + sp.r) + t.e));
    const bottom = Math.min(from.canvas.height, Math.ceil(t.d * (sp.y + sp.r) + t.f));
    if (right > left && bottom > top) {
      const aw = right - left;
      const ah = bottom - top;
      if (!this.scratch) this.scratch = this.makeCanvas(aw, ah);
      const scratch = this.scratch;
      scratch.width = aw;
      scratch.height = ah;
      const sx = scratch.getContext('2d')!;
      sx.putImageData(from.getImageData(left, top, aw, ah), 0, 0);
      sx.setTransform(t.a, t.b, t.c, t.d, t.e - left, t.f - top);
      const onScratch: DrawState = { ...s, ctx: sx };
      for (const cover of laterCovers) this.drawMark(onScratch, cover);
      sx.setTransform(1, 0, 0, 1, 0, 0);
      // The area's corner in picture coordinates, then into the bubble.
      const px = (left - t.e) / t.a;
      const py = (top - t.f) / t.d;
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(scratch, bb.x + (px - sp.x) * k, bb.y + (py - sp.y) * k, (aw / t.a) * k, (ah / t.d) * k);
    }
    ctx.translate(bb.x, bb.y);
    ctx.scale(k, k);
    ctx.translate(-sp.x, -sp.y);
    for (const cover of laterCovers) this.drawMark(s, cover);
    ctx.restore();
  }
}

/** Where a magnifier reads what lies under its spot, and the transform from picture pixels to it. */
interface Under {
  ctx: CanvasRenderingContext2D;
  t: DOMMatrix;
}

interface Dimming {
  darkness: number;
  holes: Box[];
  radius: number;
}

interface DrawState {
  ctx: CanvasRenderingContext2D;
  source: Picture;
  w: number;
  h: number;
  radius: number;
  scale: number;
  dimming: Dimming | null;
}

/** A part of the canvas (canvas pixels) shown on a display canvas of `device` pixels. */
export interface Part {
  source: Box;
  device: { w: number; h: number };
}

/** From canvas pixels to the display canvas's pixels. */
export const partTransform = (p: Part): DOMMatrix =>
  new DOMMatrix([p.device.w / p.source.w, 0, 0, p.device.h / p.source.h, 0, 0]).translate(-p.source.x, -p.source.y);

/**
 * Shows a part of a full-resolution canvas on a display canvas of the part's device size. The
 * finest scaling costs a 5K picture about three times the medium one; `quality` lets a first view
 * take the cheaper one.
 */
export function paintPart(ctx: CanvasRenderingContext2D, from: CanvasImageSource, p: Part, quality: ImageSmoothingQuality = 'high'): void {
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalCompositeOperation = 'copy';
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = quality;
  ctx.drawImage(from, p.source.x, p.source.y, p.source.w, p.source.h, 0, 0, p.device.w, p.device.h);
  ctx.restore();
}

const onTop = (c: Composition) => c.gesture.length > 0 && c.gesture.every((m) => drawsOnTop(m, c.marks));

/**
 * A gesture's mark drawn over the finished composition gives the same picture as composing it in
 * its place: not a spotlight (it changes the dimming), not a cover while a magnifier shows later
 * covers in its bubble, and not a redact while a blur or pixelate could read under it.
 */
export function drawsOnTop(m: Mark, marks: readonly Mark[]): boolean {
  if (m.kind === 'spotlight') return false;
  if (isCover(m.kind) && marks.some((n) => n.kind === 'magnify')) return false;
  if (m.kind === 'redact' && marks.some((n) => n.kind === 'blur' || n.kind === 'pixelate')) return false;
  return true;
}

export function spotlightDimming(spots: readonly Mark[], w: number, h: number): Dimming {
  const dim = Math.min(90, Math.max(20, spots[0].dim ?? 60));
  return {
    darkness: dim / 100,
    holes: spots.map((m) => markBounds(m)),
    radius: Math.round(Math.min(20, Math.max(4, Math.min(w, h) * 0.012))),
  };
}

function drawArrow(ctx: CanvasRenderingContext2D, m: Mark): void {
  const L = Math.max(12, 4 * m.width);
  const dx = m.to.x - m.from.x;
  const dy = m.to.y - m.from.y;
  const len = Math.hypot(dx, dy);
  const back = Math.atan2(-dy, -dx);
  const shaftEnd = len > 0 ? { x: m.to.x - (dx / len) * 0.8 * L, y: m.to.y - (dy / len) * 0.8 * L } : m.to;
  ctx.beginPath();
  ctx.moveTo(m.from.x, m.from.y);
  ctx.lineTo(shaftEnd.x, shaftEnd.y);
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(m.to.x, m.to.y);
  ctx.lineTo(m.to.x + L * Math.cos(back + Math.PI / 7), m.to.y + L * Math.sin(back + Math.PI / 7));
  ctx.lineTo(m.to.x + L * Math.cos(back - Math.PI / 7), m.to.y + L * Math.sin(back - Math.PI / 7));
  ctx.closePath();
  ctx.fill();
}

/** Composes on a hidden canvas of the display canvas's size and encodes it as PNG bytes. */
export async function exportPng<File = ArrayBuffer>(
  renderer: Renderer,
  c: Composition,
  encode: (canvas: HTMLCanvasElement) => Promise<File> = encodePng as (canvas: HTMLCanvasElement) => Promise<File>,
): Promise<File> {
  const g = renderer.geometry(c);
  const canvas = document.createElement('canvas');
  canvas.width = g.width;
  canvas.height = g.height;
  canvas.style.display = 'none';
  document.body.appendChild(canvas);
  try {
    renderer.compose(canvas.getContext('2d')!, c);
    return await encode(canvas);
  } finally {
    canvas.remove();
  }
}

/** The base picture alone as PNG. */
export async function barePicturePng(base: Picture): Promise<ArrayBuffer> {
  const canvas = document.createElement('canvas');
  canvas.width = base.width;
  canvas.height = base.height;
  canvas.getContext('2d')!.drawImage(base, 0, 0);
  return encodePng(canvas);
}

/** A canvas as a PNG file, by the web view's encoder. */
export async function encodePng(canvas: HTMLCanvasElement): Promise<ArrayBuffer> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw 'could not encode PNG';
  return blob.arrayBuffer();
}
