// Runs in the page: draws a screenshot-like 5120×2880 picture with a few marks, then drags a
// rectangle across it for 120 frames twice: once painting the full-resolution canvas shown on the
// page (the marks under the gesture from a cached layer), once as the editor draws now, on a
// display canvas at the window's device resolution. Then it exports the picture three times as
// Save does (the PNG the core decodes and encodes), and once through the web view's own PNG
// encoder (toBlob).
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const p95 = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length * 0.95)];

window.runBench = async () => {
  const R = window.editorRender;
  const W = 5120;
  const H = 2880;
  const src = document.createElement('canvas');
  src.width = W;
  src.height = H;
  const s = src.getContext('2d');
  s.fillStyle = '#f4f4f5';
  s.fillRect(0, 0, W, H);
  for (let i = 0; i < 400; i++) {
    s.fillStyle = `hsl(${(i * 37) % 360} 40% ${60 + (i % 30)}%)`;
    s.fillRect((i * 613) % W, (i * 311) % H, 200 + (i % 7) * 60, 40 + (i % 5) * 30);
    s.fillStyle = '#18181b';
    s.font = '28px sans-serif';
    s.fillText(`Line ${i} of some window text`, (i * 613) % W + 12, (i * 311) % H + 30);
  }
  const base = await createImageBitmap(src);
  const mk = (id, kind, from, to, extra = {}) => ({ id, kind, color: '#ef4444', width: 8, from, to, ...extra });
  const marks = [
    mk(1, 'arrow', { x: 400, y: 400 }, { x: 1400, y: 900 }),
    mk(2, 'redact', { x: 2000, y: 300 }, { x: 2600, y: 420 }),
    mk(3, 'blur', { x: 2400, y: 350 }, { x: 3400, y: 800 }, { strength: 6 }),
    mk(4, 'step', { x: 4000, y: 2000 }, { x: 4000, y: 2000 }, { n: 1 }),
    mk(5, 'text', { x: 600, y: 2400 }, { x: 600, y: 2370 }, { text: 'Look here' }),
  ];
  const backdrop = { id: 'none', ratio: 0, padding: 0.07, rounded: true, shadow: true };
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const FRAMES = 120;
  const CSS_W = 1200;
  const CSS_H = Math.round((CSS_W * H) / W);
  const composition = (i) => ({
    base,
    marks,
    gesture: [mk(100, 'rect', { x: 800, y: 1000 }, { x: 1200 + i * 25, y: 1400 + i * 10 })],
    backdrop,
    scale: 2,
    magnifiers: true,
  });
  // One drag: `paint` draws frame i; returns the frame rate and the paint times.
  const drag = async (paint) => {
    const ms = [];
    await frame();
    const start = performance.now();
    for (let i = 0; i < FRAMES; i++) {
      const t0 = performance.now();
      paint(i);
      ms.push(performance.now() - t0);
      await frame();
    }
    return { fps: FRAMES / ((performance.now() - start) / 1000), composeMedianMs: median(ms), composeP95Ms: p95(ms) };
  };

  // Before: the full-resolution canvas itself on the page, scaled down by the browser.
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  canvas.style.width = `${CSS_W}px`;
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const wholeRenderer = new R.Renderer();
  const whole = await drag((i) => {
    wholeRenderer.compose(ctx, composition(i));
    ctx.getImageData(0, 0, 1, 1);
  });
  canvas.remove();
  canvas.width = 0;

  // After: a display canvas at the window's device resolution showing the part in view.
  const dpr = devicePixelRatio || 1;
  const part = { source: { x: 0, y: 0, w: W, h: H }, device: { w: Math.round(CSS_W * dpr), h: Math.round(CSS_H * dpr) } };
  const view = document.createElement('canvas');
  view.width = part.device.w;
  view.height = part.device.h;
  view.style.width = `${CSS_W}px`;
  view.style.height = `${CSS_H}px`;
  document.body.appendChild(view);
  const viewCtx = view.getContext('2d', { willReadFrequently: true });
  const shownRenderer = new R.Renderer();
  const shown = await drag((i) => {
    if (!shownRenderer.composePart(viewCtx, composition(i), part)) throw new Error('the drag is not drawn on top');
    viewCtx.getImageData(0, 0, 1, 1);
  });
  view.remove();
  const renderer = shownRenderer;

  const exportMs = [];
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    const png = R.exportForCore(renderer, { base, marks, gesture: [], backdrop, scale: 2, magnifiers: true });
    if (png.byteLength < 1000) throw new Error('empty export');
    exportMs.push(performance.now() - t0);
  }
  const t1 = performance.now();
  const blob = await R.exportPng(renderer, { base, marks, gesture: [], backdrop, scale: 2, magnifiers: true });
  if (blob.byteLength < 1000) throw new Error('empty export');
  const toBlobMs = performance.now() - t1;
  return { whole, shown, exportMs: median(exportMs), toBlobMs };
};
