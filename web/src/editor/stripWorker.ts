// Encodes one strip of the picture as a PNG file of its own, away from the page's thread.
export interface StripJob {
  id: number;
  strip: ImageBitmap;
}
export type StripDone = { id: number; png: ArrayBuffer } | { id: number; error: string };

const scope = self as unknown as { onmessage: ((e: MessageEvent<StripJob>) => void) | null; postMessage(m: StripDone, t?: Transferable[]): void };

// The encoder's first file costs more than later ones: one pixel is encoded as the worker starts.
void new OffscreenCanvas(1, 1).convertToBlob({ type: 'image/png' }).catch(() => undefined);

scope.onmessage = async (e) => {
  const { id, strip } = e.data;
  try {
    const canvas = new OffscreenCanvas(strip.width, strip.height);
    const ctx = canvas.getContext('2d')!;
    ctx.globalCompositeOperation = 'copy';
    ctx.drawImage(strip, 0, 0);
    strip.close();
    const png = await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer();
    scope.postMessage({ id, png }, [png]);
  } catch (err) {
    scope.postMessage({ id, error: String(err) });
  }
};
