// The frozen frame as the core sends it: raw opaque RGBA, exactly width × height × 4 bytes, put
// into the canvas as it is. An answer of any other length is refused.

/** The frame's RGBA pixels from what the core sent. */
export function framePixels(bytes: ArrayBuffer, width: number, height: number): Uint8ClampedArray<ArrayBuffer> {
  if (bytes.byteLength !== width * height * 4) {
    throw new Error(`the frozen frame's ${bytes.byteLength} bytes are not a ${width}x${height} picture`);
  }
  return new Uint8ClampedArray(bytes);
}
