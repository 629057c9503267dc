// Memory written once ahead of its first real use. The first write into a large canvas's or
// buffer's fresh memory costs about as much as the drawing or copying itself (59 MB ~200 ms);
// memory already written takes the same work in a few. Written a strip at a time, each strip a
// task of its own, so that an event heard meanwhile waits for one strip at most.

/** About this many bytes are written per task. */
const STRIP_BYTES = 8 << 20;

/** A task of its own: a message, as the page's timers wait long while a large answer is read. */
function nextTask(): Promise<void> {
  const { port1, port2 } = new MessageChannel();
  return new Promise<void>((resolve) => {
    port1.onmessage = () => {
      port1.close();
      resolve();
    };
    port2.postMessage(null);
  });
}

/** Runs `write` on rows [top, top + count) of `height` rows of `rowBytes` each, a task per strip, while `wanted` holds. */
async function inStrips(height: number, rowBytes: number, wanted: () => boolean, write: (top: number, count: number) => void): Promise<boolean> {
  const rows = Math.max(1, Math.floor(STRIP_BYTES / Math.max(1, rowBytes)));
  for (let top = 0; top < height; top += rows) {
    await nextTask();
    if (!wanted()) return false;
    write(top, Math.min(rows, height - top));
  }
  return wanted();
}

/**
 * Writes every pixel of the canvas while `wanted` holds and its size stays; true when it wrote
 * them all. What it writes is no picture: the canvas is for drawing that covers it whole.
 */
export function warmCanvas(ctx: CanvasRenderingContext2D, wanted: () => boolean): Promise<boolean> {
  const { width, height } = ctx.canvas;
  const same = () => wanted() && ctx.canvas.width === width && ctx.canvas.height === height;
  return inStrips(height, width * 4, same, (top, count) => {
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalCompositeOperation = 'source-over';
    ctx.fillStyle = '#000';
    ctx.fillRect(0, top, width, count);
    ctx.restore();
    // Read back, so that the engine draws the strip now and not with the next drawing.
    ctx.getImageData(0, top, 1, 1);
  });
}

/** Writes every byte of the buffer while `wanted` holds; true when it wrote them all. */
export function warmBytes(buffer: ArrayBuffer, wanted: () => boolean): Promise<boolean> {
  const bytes = new Uint8Array(buffer);
  return inStrips(bytes.length, 1, wanted, (at, count) => bytes.fill(0, at, at + count));
}
