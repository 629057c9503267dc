// The edited picture as the commands that need its pixels take it: its RGBA rows with their size
// in a request header, so that nothing is framed, checked or compressed in the page.
import { composedPixels, type Composition, type Renderer } from './render';

/** The finished picture's RGBA rows (not premultiplied, rows packed) and its size. */
export interface Pixels {
  bytes: ArrayBuffer;
  width: number;
  height: number;
}

/** The finished picture's pixels, composed as every export composes it. */
export function exportPixels(renderer: Renderer, c: Composition): Pixels {
  const { data, width, height } = composedPixels(renderer, c);
  return { bytes: data.buffer as ArrayBuffer, width, height };
}

/** The headers of a picture request: its capture, and with raw pixels their size. */
export const pictureHeaders = (captureId: number, pixels?: Pixels): Record<string, string> => ({
  'x-capture-id': String(captureId),
  ...(pixels ? { 'x-rgba-size': `${pixels.width}x${pixels.height}` } : {}),
});
