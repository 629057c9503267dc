// The crop tool and the quarter turns: dragging a crop, applying it, rotating the picture.
import { constrainPoint, moveMark } from './geometry';
import { cropRegion, rotateBox, rotateMark, rotatePoint } from './document';
import type { Box, Point } from './marks';
import type { EditorPage, PictureBitmap } from './editor';

const CORNERS = ['nw', 'ne', 'sw', 'se'] as const;

function cornersOf(b: Box): Record<(typeof CORNERS)[number], Point> {
  return {
    nw: { x: b.x, y: b.y },
    ne: { x: b.x + b.w, y: b.y },
    sw: { x: b.x, y: b.y + b.h },
    se: { x: b.x + b.w, y: b.y + b.h },
  };
}
const OPPOSITE = { nw: 'se', ne: 'sw', sw: 'ne', se: 'nw' } as const;

/** The anchor a press begins a crop drag from: the corner opposite a grabbed one, else the press. */
export function cropAnchor(crop: Box | null, p: Point, reach: number): { anchor: Point; keep: boolean } {
  if (crop) {
    const c = cornersOf(crop);
    let best: (typeof CORNERS)[number] | null = null;
    let bestD = Infinity;
    for (const name of CORNERS) {
      const d = Math.hypot(c[name].x - p.x, c[name].y - p.y);
      if (d <= reach && d <= bestD) {
        best = name;
        bestD = d;
      }
    }
    if (best) return { anchor: c[OPPOSITE[best]], keep: true };
  }
  return { anchor: { ...p }, keep: false };
}

export function cropBox(anchor: Point, p: Point, shift: boolean): Box {
  const q = shift ? constrainPoint(anchor, p, 'rect') : p;
  return { x: Math.min(anchor.x, q.x), y: Math.min(anchor.y, q.y), w: Math.abs(q.x - anchor.x), h: Math.abs(q.y - anchor.y) };
}

export function pressCrop(ed: EditorPage, p: Point): void {
  const { anchor, keep } = cropAnchor(ed.crop, p, ed.screenToPicture(12));
  if (!keep) ed.crop = null;
  ed.gesture = { kind: 'crop', anchor };
}

export function releaseCrop(ed: EditorPage): void {
  if (ed.crop && (ed.crop.w < 2 || ed.crop.h < 2)) ed.crop = null;
}

export function applyCrop(ed: EditorPage): void {
  const base = ed.doc.base;
  const region = base && ed.crop ? cropRegion(ed.crop, base.width, base.height) : null;
  if (!base || !region) {
    ed.notify('Drag a region to crop first');
    return;
  }
  void ed.queue.run(async () => {
    const next = (await createImageBitmap(base, region.x, region.y, region.w, region.h)) as PictureBitmap;
    if (ed.doc.base !== base) {
      next.close();
      return;
    }
    ed.doc.replaceBase(next, (m) => moveMark(m, -region.x, -region.y));
    ed.crop = null;
    ed.cropAnchor = null;
    ed.selectedId = null;
    ed.chooseTool('select');
    ed.notify(`Cropped to ${region.w} × ${region.h}`);
    ed.refit();
  });
}

export function rotate(ed: EditorPage, q: 1 | -1): void {
  const base = ed.doc.base;
  if (!base) return;
  void ed.queue.run(async () => {
    const w = base.width;
    const h = base.height;
    const canvas = document.createElement('canvas');
    canvas.width = h;
    canvas.height = w;
    const cx = canvas.getContext('2d')!;
    cx.imageSmoothingEnabled = false;
    cx.translate(h / 2, w / 2);
    cx.rotate((q * Math.PI) / 2);
    cx.drawImage(base, -w / 2, -h / 2);
    const next = (await createImageBitmap(canvas)) as PictureBitmap;
    if (ed.doc.base !== base) {
      next.close();
      return;
    }
    ed.doc.replaceBase(next, (m) => rotateMark(m, q, w, h));
    if (ed.cropAnchor) ed.cropAnchor = rotatePoint(ed.cropAnchor, q, w, h);
    if (ed.crop) ed.crop = rotateBox(ed.crop, q, w, h);
    ed.selectedId = null;
    ed.refit();
  });
}
