// The edited picture as the editor's own commands take it: its RGBA rows with their size in a
// request header, so that nothing is framed, checked or compressed in the page and the core
// encodes the file once.
import type { Composition, Renderer } from './render';

/** The finished picture's RGBA rows (not premultiplied, rows packed) and its size. */
export interface Pixels {
  bytes: ArrayBuffer;
  width: number;
  height: number;
}

/** Composes on a canvas of the picture's size and reads its pixels back. */
export function exportPixels(renderer: Renderer, c: Composition): Pixels {
  const g = renderer.geometry(c);
  const canvas = document.createElement('canvas');
  canvas.width = g.width;
  canvas.height = g.height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
  renderer.compose(ctx, c);
  const data = ctx.getImageData(0, 0, g.width, g.height).data;
  canvas.width = 0;
  return { bytes: data.buffer as ArrayBuffer, width: g.width, height: g.height };
}

/** The headers of a picture request: its capture, and with raw pixels their size. */
export const pictureHeaders = (captureId: number, pixels?: Pixels): Record<string, string> => ({
  'x-capture-id': String(captureId),
  ...(pixels ? { 'x-rgba-size': `${pixels.width}x${pixels.height}` } : {}),
});
