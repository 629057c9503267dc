// Encodes one strip of the picture as a PNG file of its own, away from the page's thread.
export interface StripJob {
  id: number;
  strip: ImageBitmap;
}
export type StripDone = { id: number; png: Blob } | { id: number; error: string };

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
    // The file stays a Blob: reading it into the worker would pass its bytes through the page.
    const png = await canvas.convertToBlob({ type: 'image/png' });
    scope.postMessage({ id, png });
  } catch (err) {
    scope.postMessage({ id, error: String(err) });
  }
};
