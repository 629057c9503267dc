import { describe, expect, it } from 'vitest';
import {
  DEFAULT_THEME,
  chipText,
  crosshairAt,
  crosshairStep,
  damage,
  drawHud,
  loupeBox,
  readTheme,
  type Box,
  type Ctx,
  type HudState,
  type Line,
} from './hud';
import type { Point } from './selection';

interface Op {
  op: string;
  args: unknown[];
  // The drawing state when the operation ran.
  fillStyle: unknown;
  strokeStyle: unknown;
  lineWidth: unknown;
  font: unknown;
}

// A 2D context that records every call with the state it ran under; text is 0.6 em per character.
function recordingContext(): { ctx: Ctx; ops: Op[] } {
  const ops: Op[] = [];
  const state: Record<string, unknown> = {
    fillStyle: '#000',
    strokeStyle: '#000',
    lineWidth: 1,
    font: '10px sans-serif',
  };
  const ctx = new Proxy(state, {
    get(target, prop: string) {
      if (prop in target) return target[prop];
      if (prop === 'measureText') {
        return (text: string) => {
          const size = Number.parseFloat(String(target.font).replace(/^\d{3} /, ''));
          return { width: text.length * size * 0.6 };
        };
      }
      return (...args: unknown[]) => {
        ops.push({
          op: prop,
          args,
          fillStyle: target.fillStyle,
          strokeStyle: target.strokeStyle,
          lineWidth: target.lineWidth,
          font: target.font,
        });
      };
    },
    set(target, prop: string, value) {
      target[prop] = value;
      return true;
    },
  });
  return { ctx: ctx as unknown as Ctx, ops };
}

const drawing = { theme: DEFAULT_THEME, checkPath: 'M3.2 8.4 6.3 11.5 12.8 4.8' };
const bitmap = {} as CanvasImageSource;

function state(over: Partial<HudState>): HudState {
  return {
    width: 3840,
    height: 2160,
    scale: 2,
    half: false,
    mode: 'capture',
    sel: null,
    cursor: { x: 500, y: 500 },
    focused: true,
    bitmap,
    colourAt: () => ({ r: 13, g: 148, b: 136 }),
    measuring: false,
    measure: null,
    copied: false,
    cleared: false,
    ...over,
  };
}

const texts = (ops: Op[]) => ops.filter((o) => o.op === 'fillText').map((o) => o.args[0]);
const textOp = (ops: Op[], text: string) => ops.find((o) => o.op === 'fillText' && o.args[0] === text)!;

describe('the size chip', () => {
  it.each([
    ['scale 2', { x: 0, y: 0, width: 100, height: 50 }, 'capture', 2, false, '200 × 100'],
    ['scale 2 at half size', { x: 0, y: 0, width: 100, height: 50 }, 'capture', 2, true, '100 × 50'],
    ['a fraction of a point', { x: 0, y: 0, width: 100.4, height: 50 }, 'capture', 2, false, '201 × 100'],
    ['a fraction, halved rounding up', { x: 0, y: 0, width: 100.4, height: 50 }, 'capture', 2, true, '101 × 50'],
    ['half size changes nothing at scale 1', { x: 0, y: 0, width: 100, height: 50 }, 'capture', 1, true, '100 × 50'],
    ['record mode in points', { x: 0, y: 0, width: 100, height: 50 }, 'record', 2, false, 'REC 100 × 50'],
  ] as const)('%s', (_name, sel, mode, n, half, want) => {
    expect(chipText(sel, mode, n, half)).toBe(want);
  });

  it('is drawn red with a red frame in record mode', () => {
    const { ctx, ops } = recordingContext();
    drawHud(ctx, state({ mode: 'record', sel: { x: 100, y: 100, width: 100, height: 50 } }), drawing);
    expect(texts(ops)).toContain('REC 100 × 50');
    const fills = ops.filter((o) => o.op === 'fill').map((o) => o.fillStyle);
    expect(fills).toContain('#e11d48');
    const strokes = ops.filter((o) => o.op === 'stroke').map((o) => o.strokeStyle);
    expect(strokes).toContain('#e11d48');
    expect(strokes).not.toContain('#0d9488');
  });

  it('sits above the selection, or below it when the selection touches the top edge', () => {
    for (const [y, below] of [
      [200, false],
      [0, true],
    ] as const) {
      const { ctx, ops } = recordingContext();
      drawHud(ctx, state({ sel: { x: 100, y, width: 100, height: 50 } }), drawing);
      const textY = textOp(ops, '200 × 100').args[2] as number;
      // The text is centred in a 40-pixel chip 16 pixels from the selection.
      if (below) expect(textY).toBe((y + 50) * 2 + 16 + 20);
      else expect(textY).toBe(y * 2 - 16 - 20);
    }
  });

  it('keeps its chip 4 points inside the right edge', () => {
    const { ctx, ops } = recordingContext();
    drawHud(ctx, state({ width: 1000, height: 600, scale: 1, sel: { x: 980, y: 300, width: 20, height: 20 } }), drawing);
    const text = '20 × 20';
    const chipWidth = text.length * 12 * 0.6 + 12;
    expect(textOp(ops, text).args[1]).toBe(1000 - 4 - chipWidth + 6);
  });
});

describe('the dimming and the crosshair', () => {
  it('cuts a hole for the selection', () => {
    const { ctx, ops } = recordingContext();
    drawHud(ctx, state({ scale: 1, width: 1000, height: 600, sel: { x: 100, y: 200, width: 300, height: 100 } }), drawing);
    const scrim = ops.filter((o) => o.op === 'fillRect' && o.fillStyle === DEFAULT_THEME.scrim).map((o) => o.args);
    expect(scrim).toEqual([
      [0, 0, 1000, 200],
      [0, 300, 1000, 300],
      [0, 200, 100, 100],
      [400, 200, 600, 100],
    ]);
  });

  it('shows no frame and no hole for a selection under a point wide, but the crosshair', () => {
    const { ctx, ops } = recordingContext();
    const s = state({ scale: 1, width: 1000, height: 600, sel: { x: 100, y: 200, width: 0.5, height: 100 } });
    drawHud(ctx, s, drawing);
    const scrim = ops.filter((o) => o.op === 'fillRect' && o.fillStyle === DEFAULT_THEME.scrim);
    expect(scrim.map((o) => o.args)).toEqual([[0, 0, 1000, 600]]);
    expect(crosshairAt(s)).toEqual({ x: 500, y: 500 });
    expect(texts(ops)).not.toContain('1 × 100');
  });

  it('draws nothing at all while cleared', () => {
    const { ctx, ops } = recordingContext();
    const s = state({ cleared: true, sel: { x: 1, y: 1, width: 50, height: 50 } });
    expect(drawHud(ctx, s, drawing)).toBeNull();
    expect(ops.map((o) => o.op)).toEqual(['clearRect']);
    expect(crosshairAt(s)).toBeNull();
  });

  it.each([
    ['on the pointer’s point', {}, { x: 500, y: 500 }],
    ['on the point a fractional pointer is in', { cursor: { x: 10.7, y: 20.2 } }, { x: 10, y: 20 }],
    ['not while a selection shows', { sel: { x: 1, y: 1, width: 50, height: 50 } }, null],
    ['not on an overlay without focus', { focused: false }, null],
    ['not while measuring', { measuring: true }, null],
  ])('places the crosshair %s', (_, over, at) => {
    expect(crosshairAt(state(over))).toEqual(at);
  });
});

describe('measure mode', () => {
  it('dims nothing, draws no crosshair, and puts a short line’s label beside its right end', () => {
    const { ctx, ops } = recordingContext();
    const line = { from: { x: 100, y: 100 }, to: { x: 130, y: 100 } };
    drawHud(ctx, state({ scale: 1, width: 1000, height: 600, measuring: true, measure: line }), drawing);
    expect(ops.some((o) => o.op === 'fillRect' && o.fillStyle === DEFAULT_THEME.scrim)).toBe(false);
    expect(crosshairAt(state({ measuring: true, measure: line }))).toBeNull();
    const label = textOp(ops, '30 px');
    expect(label.args[1]).toBe(130.5 + 12 + 6);
  });

  it('labels a long line with pixels and points over its middle', () => {
    const { ctx, ops } = recordingContext();
    const line = { from: { x: 100, y: 400 }, to: { x: 500, y: 400 } };
    drawHud(ctx, state({ measuring: true, measure: line }), drawing);
    const label = textOp(ops, '400 px (200 pt)');
    const width = '400 px (200 pt)'.length * 24 * 0.6 + 24;
    expect(label.args[1]).toBeCloseTo(300.5 - width / 2 + 12);
    expect(label.args[2]).toBe(400.5 - 24 - 20);
  });
});

describe('the magnifier', () => {
  it('sits to the lower right of the pointer, and to the upper left in the bottom-right corner, inside the window', () => {
    const n = 2;
    const W = 3840;
    const H = 2160;
    expect(loupeBox(1000, 1000, n, W, H, DEFAULT_THEME)).toEqual({ x: 1048, y: 1048, width: 264, height: 264 });
    const corner = loupeBox(W - 1, H - 1, n, W, H, DEFAULT_THEME);
    expect(corner.x).toBe(W - 1 - 48 - 264);
    expect(corner.y).toBe(H - 1 - 48 - 264 - 52);
    expect(corner.x + corner.width).toBeLessThanOrEqual(W - 8);
    expect(corner.y + corner.height + 52).toBeLessThanOrEqual(H - 8);
  });

  it('magnifies 8 times without smoothing, centred on the pointer’s pixel', () => {
    const { ctx, ops } = recordingContext();
    drawHud(ctx, state({ scale: 1, width: 1000, height: 600, cursor: { x: 300.7, y: 200.2 } }), drawing);
    const draw = ops.find((o) => o.op === 'drawImage')!;
    expect(draw.args.slice(1)).toEqual([300 - 8, 200 - 8, 16.5, 16.5, 324.7, 224.2, 132, 132]);
  });

  it('shows the colour, the coordinates and the C key; only the coordinates off the frame', () => {
    let r = recordingContext();
    drawHud(r.ctx, state({ cursor: { x: 500.4, y: 300.6 } }), drawing);
    expect(texts(r.ops)).toEqual(['#0D9488', '500, 301', 'C']);
    r = recordingContext();
    drawHud(r.ctx, state({ cursor: { x: 1920, y: 1080 }, colourAt: () => null }), drawing);
    expect(texts(r.ops)).toEqual(['1920, 1080']);
  });

  it('says Copied with a green tick while the confirmation is due', () => {
    const { ctx, ops } = recordingContext();
    drawHud(ctx, state({ copied: true }), drawing);
    expect(texts(ops)).toEqual(['Copied']);
    expect(ops.some((o) => o.op === 'stroke' && o.strokeStyle === '#86efac')).toBe(true);
  });

  it('is not drawn before the picture exists or on an overlay without focus', () => {
    for (const over of [{ bitmap: null }, { focused: false }]) {
      const { ctx, ops } = recordingContext();
      drawHud(ctx, state(over), drawing);
      expect(ops.some((o) => o.op === 'drawImage')).toBe(false);
    }
  });
});

// The points every drawing call reaches (path points, rectangles' corners, images' and texts' ends).
function reached(ops: Op[]): Array<{ op: string; x: number; y: number }> {
  const out: Array<{ op: string; x: number; y: number }> = [];
  const at = (op: string, x: unknown, y: unknown) => out.push({ op, x: Number(x), y: Number(y) });
  for (const o of ops) {
    const a = o.args;
    if (o.op === 'moveTo' || o.op === 'lineTo') at(o.op, a[0], a[1]);
    else if (o.op === 'rect' || o.op === 'roundRect' || o.op === 'fillRect') {
      at(o.op, a[0], a[1]);
      at(o.op, Number(a[0]) + Number(a[2]), Number(a[1]) + Number(a[3]));
    } else if (o.op === 'drawImage') {
      at(o.op, a[5], a[6]);
      at(o.op, Number(a[5]) + Number(a[7]), Number(a[6]) + Number(a[8]));
    } else if (o.op === 'fillText') {
      const width = String(a[0]).length * Number.parseFloat(String(o.font).replace(/^\d{3} /, '')) * 0.6;
      at(o.op, a[1], a[2]);
      at(o.op, Number(a[1]) + width, a[2]);
    }
  }
  return out;
}

const inside = (p: { x: number; y: number }, b: Box) =>
  p.x >= b.x && p.y >= b.y && p.x <= b.x + b.width && p.y <= b.y + b.height;

describe('the area a frame redraws', () => {
  it.each([
    ['the magnifier and its plate', {}],
    ['the plate saying Copied', { copied: true }],
    ['a selection, its frame and its chip', { sel: { x: 100, y: 80, width: 300, height: 200 } }],
    ['a selection at the top edge, its chip below it', { sel: { x: 10, y: 0, width: 300, height: 200 } }],
    ['an overlay without focus: the hole only', { focused: false, sel: { x: 100, y: 80, width: 30, height: 20 } }],
    ['a measure line and its label', { measuring: true, measure: { from: { x: 100, y: 400 }, to: { x: 900, y: 380 } } }],
    ['the magnifier in the bottom-right corner', { cursor: { x: 1919, y: 1079 } }],
  ])('holds everything drawn besides the even dimming: %s', (_, over) => {
    const s = state({ width: 3840, height: 2160, scale: 2, ...over });
    const { ctx, ops } = recordingContext();
    const extent = drawHud(ctx, s, drawing)!;
    expect(extent).not.toBeNull();
    const evenDim = (o: Op) => o.op === 'fillRect' && o.fillStyle === DEFAULT_THEME.scrim;
    const drawn = ops.filter((o) => !evenDim(o) && o.op !== 'clearRect');
    if (s.focused || s.measuring) expect(drawn.length).toBeGreaterThan(0);
    const outside = reached(drawn).filter((p) => !inside(p, extent));
    expect(outside).toEqual([]);
    // The selection's hole: where the dimming stops around it is in the area too.
    if (s.sel && !s.measuring) {
      const hole = { x: s.sel.x * 2, y: s.sel.y * 2 };
      expect(inside(hole, extent)).toBe(true);
      expect(inside({ x: hole.x + s.sel.width * 2, y: hole.y + s.sel.height * 2 }, extent)).toBe(true);
    }
  });

  it('dims and clears nothing outside the area it is given', () => {
    const area = { x: 400, y: 300, width: 500, height: 400 };
    for (const sel of [null, { x: 100, y: 80, width: 300, height: 200 }, { x: 300, y: 200, width: 10, height: 10 }]) {
      const { ctx, ops } = recordingContext();
      drawHud(ctx, state({ width: 3840, height: 2160, scale: 2, cursor: { x: 300, y: 200 }, sel }), drawing, area);
      const fills = ops.filter((o) => (o.op === 'fillRect' && o.fillStyle === DEFAULT_THEME.scrim) || o.op === 'clearRect');
      expect(fills.length).toBeGreaterThan(1);
      expect(reached(fills).filter((p) => !inside(p, area))).toEqual([]);
    }
  });

  it('is small for a pointer move, and the whole canvas when the dimming changes', () => {
    const before = drawHud(recordingContext().ctx, state({ cursor: { x: 500, y: 500 } }), drawing);
    const now = drawHud(recordingContext().ctx, state({ cursor: { x: 510, y: 505 } }), drawing);
    const area = damage(before, now, 3840, 2160, false)!;
    expect(area.width * area.height).toBeLessThan((3840 * 2160) / 20);
    expect(inside({ x: before!.x, y: before!.y }, area)).toBe(true);
    expect(inside({ x: now!.x + now!.width, y: now!.y + now!.height }, area)).toBe(true);
    expect(damage(before, now, 3840, 2160, true)).toEqual({ x: 0, y: 0, width: 3840, height: 2160 });
  });

  it.each([
    ['nothing before or now', null, null, null],
    [
      'both boxes, rounded out to whole pixels',
      { x: 10.5, y: 20, width: 5, height: 5 },
      { x: 30, y: 40.2, width: 2, height: 2 },
      { x: 10, y: 20, width: 22, height: 23 },
    ],
    ['only what is inside the canvas', { x: -20, y: 90, width: 40, height: 30 }, null, { x: 0, y: 90, width: 20, height: 10 }],
    ['nothing for a box wholly outside', { x: 200, y: 200, width: 5, height: 5 }, null, null],
  ])('takes %s', (_, before, now, area) => {
    expect(damage(before, now, 100, 100, false)).toEqual(area);
  });
});

describe('the crosshair on its way to the pointer', () => {
  const p = (x: number, y: number) => ({ x, y });
  it.each([
    ['stays', p(5, 5), p(5, 5), null, { at: p(5, 5), moved: null, more: false }],
    ['moves across alone', p(5, 5), p(9, 5), 'v', { at: p(9, 5), moved: 'v', more: false }],
    ['moves down alone', p(5, 5), p(5, 2), 'h', { at: p(5, 2), moved: 'h', more: false }],
    ['moves the upright line first', p(5, 5), p(9, 7), null, { at: p(9, 5), moved: 'v', more: true }],
    ['moves the line the frame before left', p(5, 5), p(9, 7), 'v', { at: p(5, 7), moved: 'h', more: true }],
    ['takes turns the other way too', p(5, 5), p(9, 7), 'h', { at: p(9, 5), moved: 'v', more: true }],
    ['appears whole', null, p(9, 7), 'v', { at: p(9, 7), moved: null, more: false }],
    ['goes whole', p(5, 5), null, 'h', { at: null, moved: null, more: false }],
  ] as const)('%s', (_, shown, target, last, step) => {
    expect(crosshairStep(shown, target, last)).toEqual(step);
  });

  it('follows a pointer that keeps moving on both axes with each line in turn, and catches it up', () => {
    let shown: Point | null = p(100, 100);
    let last: Line | null = null;
    const seen: Point[] = [];
    const frame = (target: Point) => {
      const step = crosshairStep(shown, target, last);
      // One line per frame: a frame's repaint is a strip along one line.
      expect(shown!.x === step.at!.x || shown!.y === step.at!.y).toBe(true);
      shown = step.at;
      last = step.moved ?? last;
      seen.push(step.at!);
      return step.more;
    };
    for (let i = 1; i <= 4; i++) frame(p(100 + 3 * i, 100 + 2 * i));
    // Each line has moved twice and neither was left behind.
    expect(seen).toEqual([p(103, 100), p(103, 104), p(109, 104), p(109, 108)]);
    // Once the pointer rests the lines meet it, and then stay.
    expect(frame(p(112, 108))).toBe(false);
    expect(shown).toEqual(p(112, 108));
    expect(frame(p(112, 108))).toBe(false);
    expect(seen.at(-1)).toEqual(p(112, 108));
  });
});

describe('the theme', () => {
  it('falls back to the built-in values for missing tokens and non-numbers', () => {
    const tokens: Record<string, string> = { '--tk-loupe-size': 'wide', '--tk-canvas-line': ' #123456 ', '--tk-chip-h': '24' };
    const theme = readTheme((t) => tokens[t] ?? '');
    expect(theme.loupeSize).toBe(132);
    expect(theme.line).toBe('#123456');
    expect(theme.chipHeight).toBe(24);
    expect(theme.scrim).toBe('rgba(0, 0, 0, .45)');
  });
});
