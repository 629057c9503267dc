// The head-up layer of the overlay: dimming with a hole for the selection, the selection frame
// with its size chip, the measure line with its length, and the magnifier with its colour plate.
// Everything is drawn in canvas pixels (display pixels); lengths below are points times the
// display's scale n. A frame redraws only the area that changed since the one before: the web
// view repaints what a canvas draw touches, and a full-screen repaint per pointer move is what
// keeps a slow machine's pointer events waiting. The full-length crosshair is therefore not drawn
// here but by two thin elements of the page (`crosshairAt` says where).
import type { MeasureLine, Point, Rect } from './selection';
import { lineLength, measureLabel } from './selection';

export type Mode = 'capture' | 'record' | 'text';

export interface Theme {
  haloColour: string;
  haloWidth: number;
  lineWidth: number;
  line: string;
  lineRecord: string;
  loupeSize: number;
  loupeOffset: number;
  loupeZoom: number;
  loupeEdge: string;
  loupeGrid: string;
  plateBg: string;
  handleSize: number;
  handleRadius: number;
  handleFill: string;
  handleEdge: string;
  chipHeight: number;
  chipPadX: number;
  chipRadius: number;
  chipBg: string;
  scrim: string;
}

// [field, token, built-in value]; a number field takes the built-in value when the token is not a number.
const TOKENS: Array<[keyof Theme, string, string | number]> = [
  ['haloColour', '--tk-canvas-halo', 'rgba(0, 0, 0, .40)'],
  ['haloWidth', '--tk-canvas-halo-w', 3],
  ['lineWidth', '--tk-canvas-line-w', 1],
  ['line', '--tk-canvas-line', '#0d9488'],
  ['lineRecord', '--tk-canvas-line-record', '#e11d48'],
  ['loupeSize', '--tk-loupe-size', 132],
  ['loupeOffset', '--tk-loupe-offset', 24],
  ['loupeZoom', '--tk-loupe-zoom', 8],
  ['loupeEdge', '--tk-loupe-edge', 'rgba(0, 0, 0, .45)'],
  ['loupeGrid', '--tk-loupe-grid', 'rgba(0, 0, 0, .10)'],
  ['plateBg', '--tk-loupe-plate-bg', 'rgba(17, 17, 17, .94)'],
  ['handleSize', '--tk-handle-size', 8],
  ['handleRadius', '--tk-handle-radius', 2],
  ['handleFill', '--tk-handle-fill', '#ffffff'],
  ['handleEdge', '--tk-handle-edge', 'rgba(0, 0, 0, .45)'],
  ['chipHeight', '--tk-chip-h', 20],
  ['chipPadX', '--tk-chip-pad-x', 6],
  ['chipRadius', '--tk-chip-radius', 4],
  ['chipBg', '--tk-chip-bg', 'rgba(17, 17, 17, .92)'],
  ['scrim', '--tk-scrim', 'rgba(0, 0, 0, .45)'],
];

/** Reads the theme once; a missing token, or a non-number where a number is needed, takes its built-in value. */
export function readTheme(read: (token: string) => string): Theme {
  const theme: Record<string, string | number> = {};
  for (const [field, token, fallback] of TOKENS) {
    const raw = (read(token) ?? '').trim();
    if (typeof fallback === 'number') {
      const n = Number.parseFloat(raw);
      theme[field] = raw !== '' && Number.isFinite(n) ? n : fallback;
    } else {
      theme[field] = raw !== '' ? raw : fallback;
    }
  }
  return theme as unknown as Theme;
}

export const DEFAULT_THEME: Theme = readTheme(() => '');

export const MONO = 'ui-monospace, Menlo, monospace';
export const SANS = '-apple-system, BlinkMacSystemFont, system-ui, sans-serif';
const PLATE_FG_DIM = 'rgba(255, 255, 255, .6)';
const COPIED_TICK = '#86efac';

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export interface HudState {
  width: number;
  height: number;
  scale: number;
  half: boolean;
  mode: Mode;
  sel: Rect | null;
  cursor: Point;
  focused: boolean;
  bitmap: CanvasImageSource | null;
  colourAt: (x: number, y: number) => Rgb | null;
  measuring: boolean;
  measure: MeasureLine | null;
  copied: boolean;
  cleared: boolean;
}

/** The parts of a 2D context the drawing uses. */
export type Ctx = Pick<
  CanvasRenderingContext2D,
  | 'clearRect'
  | 'fillRect'
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'rect'
  | 'roundRect'
  | 'fill'
  | 'stroke'
  | 'save'
  | 'restore'
  | 'clip'
  | 'drawImage'
  | 'fillText'
  | 'measureText'
  | 'fillStyle'
  | 'strokeStyle'
  | 'lineWidth'
  | 'lineCap'
  | 'lineJoin'
  | 'font'
  | 'textBaseline'
  | 'textAlign'
  | 'imageSmoothingEnabled'
>;

const scaleOf = (n: number) => (n > 0 ? n : 1);

export function lineColour(mode: Mode, theme: Theme): string {
  return mode === 'record' ? theme.lineRecord : theme.line;
}

/** The size chip's text: points with "REC" in record mode, otherwise the pixels the saved picture will have. */
export function chipText(sel: Rect, mode: Mode, n: number, half: boolean): string {
  if (mode === 'record') return `REC ${Math.round(sel.width)} × ${Math.round(sel.height)}`;
  let w = Math.round(sel.width * n);
  let h = Math.round(sel.height * n);
  if (half && n > 1) {
    w = Math.max(1, Math.round(w / n));
    h = Math.max(1, Math.round(h / n));
  }
  return `${w} × ${h}`;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const keepInside = (box: Box, W: number, H: number, margin: number): Box => ({
  ...box,
  x: Math.min(Math.max(box.x, margin), W - margin - box.width),
  y: Math.min(Math.max(box.y, margin), H - margin - box.height),
});

/** Where the size chip goes for a selection in pixels: 8n above it, below when above leaves the canvas. */
export function chipBox(selPx: Box, textWidth: number, n: number, W: number, H: number, theme: Theme): Box {
  const width = textWidth + 2 * theme.chipPadX * n;
  const height = theme.chipHeight * n;
  let y = selPx.y - 8 * n - height;
  if (y < 0) y = selPx.y + selPx.height + 8 * n;
  return keepInside({ x: selPx.x, y, width, height }, W, H, 4 * n);
}

/** Where the measure label goes, beside or over the line (pixel centres). */
export function measureChipBox(line: MeasureLine, textWidth: number, n: number, W: number, H: number, theme: Theme): Box {
  const gap = 12 * n;
  const margin = 4 * n;
  const width = textWidth + 2 * theme.chipPadX * n;
  const height = theme.chipHeight * n;
  const a = { x: line.from.x + 0.5, y: line.from.y + 0.5 };
  const b = { x: line.to.x + 0.5, y: line.to.y + 0.5 };
  const mx = (a.x + b.x) / 2;
  const my = (a.y + b.y) / 2;
  let x: number;
  let y: number;
  if (lineLength(line) >= width) {
    x = mx - width / 2;
    y = my - gap - height;
    if (y < margin) y = my + gap;
  } else {
    x = Math.max(a.x, b.x) + gap;
    y = my - height / 2;
    if (x + width > W - margin) x = Math.min(a.x, b.x) - gap - width;
  }
  return keepInside({ x, y, width, height }, W, H, margin);
}

/** The magnifier's square (without its plate band): right of and below the pointer, flipped where it does not fit. */
export function loupeBox(cx: number, cy: number, n: number, W: number, H: number, theme: Theme): Box {
  const S = theme.loupeSize * n;
  const off = theme.loupeOffset * n;
  const band = 26 * n;
  const margin = 4 * n;
  let x = cx + off;
  let y = cy + off;
  if (x + S + margin > W) x = cx - off - S;
  if (y + S + band + margin > H) y = cy - off - S - band;
  x = Math.min(Math.max(x, margin), W - margin - S);
  y = Math.min(Math.max(y, margin), H - margin - band - S);
  return { x, y, width: S, height: S };
}

export function hexOf(c: Rgb): string {
  const two = (v: number) => v.toString(16).toUpperCase().padStart(2, '0');
  return `#${two(c.r)}${two(c.g)}${two(c.b)}`;
}

/** The points of the check icon's path ("M3.2 8.4 6.3 11.5 12.8 4.8"), in its 16-unit box. */
export function polylinePoints(path: string): Point[] {
  const numbers = (path.match(/-?\d*\.?\d+/g) ?? []).map(Number);
  const points: Point[] = [];
  for (let i = 0; i + 1 < numbers.length; i += 2) points.push({ x: numbers[i], y: numbers[i + 1] });
  return points;
}

export interface Drawing {
  theme: Theme;
  /** The check icon's path data. */
  checkPath: string;
}

function strokeWithHalo(ctx: Ctx, colour: string, n: number, theme: Theme): void {
  ctx.strokeStyle = theme.haloColour;
  ctx.lineWidth = theme.haloWidth * n;
  ctx.stroke();
  ctx.strokeStyle = colour;
  ctx.lineWidth = theme.lineWidth * n;
  ctx.stroke();
}

// The dimming around the selection, filled only inside `area`: the web view marks as changed the
// whole rectangle a fill names, whatever the clip.
function dim(ctx: Ctx, s: HudState, sel: Box | null, theme: Theme, area: Box): void {
  ctx.fillStyle = theme.scrim;
  const parts: Box[] = sel
    ? [
        { x: 0, y: 0, width: s.width, height: sel.y },
        { x: 0, y: sel.y + sel.height, width: s.width, height: s.height - sel.y - sel.height },
        { x: 0, y: sel.y, width: sel.x, height: sel.height },
        { x: sel.x + sel.width, y: sel.y, width: s.width - sel.x - sel.width, height: sel.height },
      ]
    : [{ x: 0, y: 0, width: s.width, height: s.height }];
  for (const p of parts) {
    const x = Math.max(p.x, area.x);
    const y = Math.max(p.y, area.y);
    const right = Math.min(p.x + p.width, area.x + area.width);
    const bottom = Math.min(p.y + p.height, area.y + area.height);
    if (right > x && bottom > y) ctx.fillRect(x, y, right - x, bottom - y);
  }
}

function chip(ctx: Ctx, box: Box, text: string, bg: string, n: number, theme: Theme): void {
  ctx.fillStyle = bg;
  ctx.beginPath();
  ctx.roundRect(box.x, box.y, box.width, box.height, theme.chipRadius * n);
  ctx.fill();
  ctx.fillStyle = '#ffffff';
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  ctx.fillText(text, box.x + theme.chipPadX * n, box.y + box.height / 2);
}

export const unite = (a: Box | null, b: Box | null): Box | null => {
  if (!a) return b;
  if (!b) return a;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return {
    x,
    y,
    width: Math.max(a.x + a.width, b.x + b.width) - x,
    height: Math.max(a.y + a.height, b.y + b.height) - y,
  };
};

// A box grown by `by` on every side: strokes, handles and smoothing reach past the shapes' edges.
const grow = (b: Box, by: number): Box => ({ x: b.x - by, y: b.y - by, width: b.width + 2 * by, height: b.height + 2 * by });

function selectionFrame(ctx: Ctx, s: HudState, sel: Rect, px: Box, n: number, theme: Theme): Box {
  const colour = lineColour(s.mode, theme);
  ctx.beginPath();
  ctx.rect(px.x + n / 2, px.y + n / 2, px.width - n, px.height - n);
  strokeWithHalo(ctx, colour, n, theme);
  const side = theme.handleSize * n;
  for (const [hx, hy] of [
    [px.x, px.y],
    [px.x + px.width, px.y],
    [px.x, px.y + px.height],
    [px.x + px.width, px.y + px.height],
  ]) {
    ctx.beginPath();
    ctx.roundRect(hx - side / 2, hy - side / 2, side, side, theme.handleRadius * n);
    ctx.fillStyle = theme.handleFill;
    ctx.fill();
    ctx.strokeStyle = theme.handleEdge;
    ctx.lineWidth = n;
    ctx.stroke();
  }
  const text = chipText(sel, s.mode, n, s.half);
  ctx.font = `${12 * n}px ${MONO}`;
  const box = chipBox(px, ctx.measureText(text).width, n, s.width, s.height, theme);
  chip(ctx, box, text, s.mode === 'record' ? theme.lineRecord : theme.chipBg, n, theme);
  const reach = (Math.max(theme.handleSize, theme.haloWidth) / 2 + 2) * n + 2;
  return unite(grow(px, reach), grow(box, 2))!;
}

function measure(ctx: Ctx, s: HudState, line: MeasureLine, n: number, theme: Theme): Box {
  const a = { x: line.from.x + 0.5, y: line.from.y + 0.5 };
  const b = { x: line.to.x + 0.5, y: line.to.y + 0.5 };
  const len = Math.hypot(b.x - a.x, b.y - a.y);
  const ux = (b.x - a.x) / len;
  const uy = (b.y - a.y) / len;
  const tick = 6 * n;
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  ctx.lineTo(b.x, b.y);
  for (const p of [a, b]) {
    ctx.moveTo(p.x - uy * tick, p.y + ux * tick);
    ctx.lineTo(p.x + uy * tick, p.y - ux * tick);
  }
  strokeWithHalo(ctx, lineColour(s.mode, theme), n, theme);
  const text = measureLabel(lineLength(line), s.scale);
  ctx.font = `${12 * n}px ${MONO}`;
  const box = measureChipBox(line, ctx.measureText(text).width, n, s.width, s.height, theme);
  chip(ctx, box, text, theme.chipBg, n, theme);
  const ends = { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
  return unite(grow(ends, tick + theme.haloWidth * n + 2), grow(box, 2))!;
}

/** The colour plate's width. */
export function plateWidth(
  widths: { coords: number; hex: number; copied: number; key: number },
  hasColour: boolean,
  copied: boolean,
  n: number,
): number {
  const pad = 7 * n;
  const gap = 6 * n;
  if (copied && hasColour) return 12 * n + gap + widths.copied + 2 * pad;
  const colourPart = hasColour ? 10 * n + gap + widths.hex + gap : 0;
  const keyPart = hasColour ? gap + 2 * n + widths.key : 0;
  return colourPart + widths.coords + keyPart + 2 * pad;
}

function plate(ctx: Ctx, s: HudState, x0: number, y: number, colour: Rgb | null, d: Drawing, n: number): Box {
  const theme = d.theme;
  const pad = 7 * n;
  const gap = 6 * n;
  const h = 22 * n;
  const mid = y + 11 * n;
  const coords = `${Math.round(s.cursor.x)}, ${Math.round(s.cursor.y)}`;
  const hex = colour ? hexOf(colour) : '';
  const numberFont = `${11 * n}px ${MONO}`;
  const wordFont = `${11 * n}px ${SANS}`;
  const keyFont = `600 ${10 * n}px ${SANS}`;
  ctx.font = numberFont;
  const coordsW = ctx.measureText(coords).width;
  const hexW = ctx.measureText(hex).width;
  ctx.font = wordFont;
  const copiedW = ctx.measureText('Copied').width;
  ctx.font = keyFont;
  const K = Math.max(16 * n, ctx.measureText('C').width + 8 * n);
  const showCopied = s.copied && !!colour;
  const width = plateWidth({ coords: coordsW, hex: hexW, copied: copiedW, key: K }, !!colour, s.copied, n);
  const x = Math.min(Math.max(x0, 4 * n), s.width - 4 * n - width);
  const extent = grow({ x, y, width, height: h }, 2);
  ctx.fillStyle = theme.plateBg;
  ctx.beginPath();
  ctx.roundRect(x, y, width, h, 5 * n);
  ctx.fill();
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  if (showCopied) {
    const k = (12 * n) / 16;
    const top = mid - 6 * n;
    ctx.beginPath();
    polylinePoints(d.checkPath).forEach((p, i) => {
      const px = x + pad + p.x * k;
      const py = top + p.y * k;
      if (i === 0) ctx.moveTo(px, py);
      else ctx.lineTo(px, py);
    });
    ctx.strokeStyle = COPIED_TICK;
    ctx.lineWidth = 1.5 * k;
    ctx.lineCap = 'square';
    ctx.lineJoin = 'miter';
    ctx.stroke();
    ctx.font = wordFont;
    ctx.fillStyle = '#ffffff';
    ctx.fillText('Copied', x + pad + 12 * n + gap, mid);
    return extent;
  }
  let at = x + pad;
  if (colour) {
    ctx.beginPath();
    ctx.roundRect(at, mid - 5 * n, 10 * n, 10 * n, 2 * n);
    ctx.fillStyle = `rgb(${colour.r}, ${colour.g}, ${colour.b})`;
    ctx.fill();
    ctx.strokeStyle = 'rgba(255, 255, 255, .4)';
    ctx.lineWidth = n;
    ctx.stroke();
    at += 10 * n + gap;
    ctx.font = numberFont;
    ctx.fillStyle = '#ffffff';
    ctx.fillText(hex, at, mid);
    at += hexW + gap;
  }
  ctx.font = numberFont;
  ctx.fillStyle = PLATE_FG_DIM;
  ctx.fillText(coords, at, mid);
  at += coordsW;
  if (colour) {
    at += gap + 2 * n;
    ctx.beginPath();
    ctx.roundRect(at, mid - 8 * n, K, 16 * n, 3 * n);
    ctx.strokeStyle = 'rgba(255, 255, 255, .35)';
    ctx.lineWidth = n;
    ctx.stroke();
    ctx.font = keyFont;
    ctx.fillStyle = '#ffffff';
    ctx.textAlign = 'center';
    ctx.fillText('C', at + K / 2, mid);
    ctx.textAlign = 'left';
  }
  return extent;
}

function magnifier(ctx: Ctx, s: HudState, cx: number, cy: number, d: Drawing, n: number): Box | null {
  if (!s.bitmap) return null;
  const theme = d.theme;
  const box = loupeBox(cx, cy, n, s.width, s.height, theme);
  const S = box.width;
  const zoom = theme.loupeZoom > 0 ? theme.loupeZoom : 8;
  const radius = 12 * n;
  const half = Math.floor(S / (2 * zoom));
  ctx.save();
  ctx.beginPath();
  ctx.roundRect(box.x, box.y, S, S, radius);
  ctx.clip();
  ctx.fillStyle = '#000000';
  ctx.fillRect(box.x, box.y, S, S);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(s.bitmap, Math.floor(cx) - half, Math.floor(cy) - half, S / zoom, S / zoom, box.x, box.y, S, S);
  ctx.beginPath();
  for (let k = zoom; k < S; k += zoom) {
    const v = Math.round(k);
    ctx.moveTo(box.x + v, box.y);
    ctx.lineTo(box.x + v, box.y + S);
    ctx.moveTo(box.x, box.y + v);
    ctx.lineTo(box.x + S, box.y + v);
  }
  ctx.strokeStyle = theme.loupeGrid;
  ctx.lineWidth = Math.max(1, n / 2);
  ctx.stroke();
  ctx.beginPath();
  ctx.rect(box.x + half * zoom, box.y + half * zoom, zoom, zoom);
  strokeWithHalo(ctx, lineColour(s.mode, theme), n, theme);
  ctx.restore();
  ctx.beginPath();
  ctx.roundRect(box.x, box.y, S, S, radius);
  ctx.strokeStyle = theme.loupeEdge;
  ctx.lineWidth = 4 * n;
  ctx.stroke();
  ctx.strokeStyle = '#ffffff';
  ctx.lineWidth = 2 * n;
  ctx.stroke();
  const plated = plate(ctx, s, box.x, box.y + S + 4 * n, s.colourAt(Math.floor(cx), Math.floor(cy)), d, n);
  return unite(grow(box, 2 * n + 2), plated);
}

const shownSelection = (s: HudState): Rect | null =>
  !s.measuring && s.sel && s.sel.width >= 1 && s.sel.height >= 1 ? s.sel : null;

/**
 * Draws one frame of the head-up layer into `area` (the whole canvas by default; the caller clips
 * to it) and returns the box, in canvas pixels, of what it drew besides the even dimming: the
 * selection with its hole, frame and chip, the measure line, the magnifier.
 */
export function drawHud(ctx: Ctx, s: HudState, d: Drawing, area?: Box): Box | null {
  const a = area ?? { x: 0, y: 0, width: s.width, height: s.height };
  ctx.clearRect(a.x, a.y, a.width, a.height);
  if (s.cleared) return null;
  const n = scaleOf(s.scale);
  const theme = d.theme;
  const sel = shownSelection(s);
  const selPx = sel ? { x: sel.x * n, y: sel.y * n, width: sel.width * n, height: sel.height * n } : null;
  if (!s.measuring) dim(ctx, s, selPx, theme, a);
  const cx = s.cursor.x * n;
  const cy = s.cursor.y * n;
  let extent: Box | null = null;
  // The hole changes with the selection even where no frame is drawn around it.
  if (selPx) extent = grow(selPx, 2);
  if (s.focused && sel && selPx) extent = unite(extent, selectionFrame(ctx, s, sel, selPx, n, theme));
  if (s.measure && lineLength(s.measure) > 0) extent = unite(extent, measure(ctx, s, s.measure, n, theme));
  if (s.focused) extent = unite(extent, magnifier(ctx, s, cx, cy, d, n));
  return extent;
}

/** Where the full-length crosshair crosses, in points, or null when none is shown. */
export function crosshairAt(s: HudState): Point | null {
  if (s.cleared || !s.focused || s.measuring || shownSelection(s)) return null;
  return { x: Math.floor(s.cursor.x), y: Math.floor(s.cursor.y) };
}

export type Line = 'v' | 'h';

/**
 * Where a frame puts the crosshair on its way from `shown` to `target` (points; null: not shown).
 * WebKit paints the bounding box of all that changed in a frame, so moving both full-length lines
 * in one frame repaints the whole display however small the move. A frame that would move both
 * moves one, the one the frame before did not move, and asks for another frame (`more`): each
 * frame then repaints a strip along one line. Showing or hiding the crosshair is one frame.
 */
export function crosshairStep(
  shown: Point | null,
  target: Point | null,
  last: Line | null,
): { at: Point | null; moved: Line | null; more: boolean } {
  if (!shown || !target) return { at: target, moved: null, more: false };
  const dx = shown.x !== target.x;
  const dy = shown.y !== target.y;
  if (dx && dy) {
    return last === 'v'
      ? { at: { x: shown.x, y: target.y }, moved: 'h', more: true }
      : { at: { x: target.x, y: shown.y }, moved: 'v', more: true };
  }
  return { at: target, moved: dx ? 'v' : dy ? 'h' : null, more: false };
}

/** What a frame drawn over the previous one changes, without drawing anything: `measure` lends its text metrics. */
export function hudExtent(measure: Pick<CanvasRenderingContext2D, 'measureText'>, s: HudState, d: Drawing): Box | null {
  const silent: Record<string, unknown> = {};
  const ctx = new Proxy(silent, {
    get: (target, prop: string) => {
      if (prop === 'measureText') {
        return (text: string) => {
          (measure as CanvasRenderingContext2D).font = target.font as string;
          return measure.measureText(text);
        };
      }
      return prop in target ? target[prop] : () => undefined;
    },
    set: (target, prop: string, value) => {
      target[prop] = value;
      return true;
    },
  });
  return drawHud(ctx as unknown as Ctx, s, d);
}

/**
 * The area a frame must redraw: everything the frame before drew besides the even dimming, and
 * everything this one draws; the whole canvas when the dimming itself changes (measuring or
 * clearing began or ended). Null when nothing changes.
 */
export function damage(before: Box | null, now: Box | null, W: number, H: number, whole: boolean): Box | null {
  const all = { x: 0, y: 0, width: W, height: H };
  if (whole) return all;
  const both = unite(before, now);
  if (!both) return null;
  const x = Math.max(0, Math.floor(both.x));
  const y = Math.max(0, Math.floor(both.y));
  const right = Math.min(W, Math.ceil(both.x + both.width));
  const bottom = Math.min(H, Math.ceil(both.y + both.height));
  return right > x && bottom > y ? { x, y, width: right - x, height: bottom - y } : null;
}
