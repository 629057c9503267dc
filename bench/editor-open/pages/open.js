// Fetches the PNG named in the address from the loopback server, decodes it and paints it
// scaled to the window; window.paintedAt is the wall-clock time of the frame that shows it.
// window.send posts the same bytes back and gives the milliseconds until the server answers;
// window.encodeAndSend first encodes the painted canvas with the web view's own PNG encoder.
const src = new URLSearchParams(location.search).get('src');
let bytes = null;
(async () => {
  const blob = await (await fetch(src)).blob();
  const bitmap = await createImageBitmap(blob);
  const canvas = document.querySelector('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d').drawImage(bitmap, 0, 0);
  requestAnimationFrame(() => (window.paintedAt = performance.timeOrigin + performance.now()));
  bytes = await blob.arrayBuffer();
})();
window.send = async (url) => {
  while (!bytes) await new Promise((r) => setTimeout(r, 5));
  const t0 = performance.now();
  const r = await fetch(url, { method: 'POST', body: bytes });
  if (!r.ok) throw new Error(`the server answered ${r.status}`);
  return performance.now() - t0;
};
window.encodeAndSend = async (url) => {
  while (!bytes) await new Promise((r) => setTimeout(r, 5));
  const t0 = performance.now();
  const blob = await new Promise((r) => document.querySelector('canvas').toBlob(r, 'image/png'));
  if (!blob) throw new Error('the canvas gave no PNG');
  // A Blob body fails to load from this page's scheme; its bytes do not.
  const r = await fetch(url, { method: 'POST', body: await blob.arrayBuffer() });
  if (!r.ok) throw new Error(`the server answered ${r.status}`);
  return performance.now() - t0;
};
