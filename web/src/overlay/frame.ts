// The frozen frame as the core sends it: raw opaque RGBA, exactly width × height × 4 bytes, put
// into the canvas as it is. An answer of any other length is refused.
//
// A window made in advance asks for its frame before its capture has come; the core holds the
// request until the displays are frozen, or answers that the frame is not there yet, and then
// the page asks again.

/** The core's answer to a request held longer than it keeps one. */
export const FRAME_NOT_YET = 'the frozen frame is not there yet';

/** Asks until the answer is something other than "not yet": the frame, or the error that ended it. */
export async function askUntilThere(ask: () => Promise<ArrayBuffer>): Promise<ArrayBuffer> {
  for (;;) {
    try {
      return await ask();
    } catch (e) {
      if (e !== FRAME_NOT_YET) throw e;
    }
  }
}

/** The frame's RGBA pixels from what the core sent. */
export function framePixels(bytes: ArrayBuffer, width: number, height: number): Uint8ClampedArray<ArrayBuffer> {
  if (bytes.byteLength !== width * height * 4) {
    throw new Error(`the frozen frame's ${bytes.byteLength} bytes are not a ${width}x${height} picture`);
  }
  return new Uint8ClampedArray(bytes);
}
