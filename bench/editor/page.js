// Runs in the page: draws a screenshot-like 5120×2880 picture with a few marks, then drags a
// rectangle across it for 120 frames (composed every frame as the editor does: the marks under the
// gesture from a cached layer) and exports the picture three times as Save does (the PNG the
// core decodes and encodes), and once through the web view's own PNG encoder (toBlob).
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
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  canvas.style.width = '1200px';
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const renderer = new R.Renderer();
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
  const composeMs = [];
  await frame();
  const start = performance.now();
  const FRAMES = 120;
  for (let i = 0; i < FRAMES; i++) {
    const t0 = performance.now();
    const drag = mk(100, 'rect', { x: 800, y: 1000 }, { x: 1200 + i * 25, y: 1400 + i * 10 });
    renderer.compose(ctx, { base, marks, gesture: [drag], backdrop, scale: 2, magnifiers: true });
    ctx.getImageData(0, 0, 1, 1);
    composeMs.push(performance.now() - t0);
    await frame();
  }
  const fps = FRAMES / ((performance.now() - start) / 1000);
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
  const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  const p95 = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length * 0.95)];
  return { fps, composeMedianMs: median(composeMs), composeP95Ms: p95(composeMs), exportMs: median(exportMs), toBlobMs };
};
