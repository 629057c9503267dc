// The frozen frame as the core hands it over: raw opaque RGBA, exactly width × height × 4 bytes,
// put into the canvas as it is. The core's module in the web process reads the core's sealed copy
// and calls the page's window[FRAME_RECEIVER] with it; a frame of another capture or display, or of
// any other length, is refused.
//
// A window made in advance asks for its display's record before its capture has come; the core
// holds the request until the displays are frozen and the frame may come, or answers that the
// frame is not there yet, and then the page asks again.

/** The core's answer to a request held longer than it keeps one. */
export const FRAME_NOT_YET = 'the frozen frame is not there yet';

/** Asks until the answer is something other than "not yet": the answer, or the error that ended it. */
export async function askUntilThere<T>(ask: () => Promise<T>): Promise<T> {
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

/** What the web process hands the page. */
export interface SharedFrame {
  generation: number;
  display: number;
  width: number;
  height: number;
  pixels: ArrayBuffer;
}

/** The name of the window's function the web process calls with a frame. */
export const FRAME_RECEIVER = '__KINBOLT_FRAME__';

/**
 * The frame of this capture and display, from the first call of `target[FRAME_RECEIVER]` that
 * brings it; calls that bring another capture's or display's are ignored. Set up before the page
 * tells the core that it listens.
 */
export function receiveFrame(target: object, generation: number, display: number): Promise<SharedFrame> {
  return new Promise((resolve) => {
    Object.defineProperty(target, FRAME_RECEIVER, {
      configurable: true,
      value: (frame: SharedFrame) => {
        if (frame.generation !== generation || frame.display !== display) return;
        Reflect.deleteProperty(target, FRAME_RECEIVER);
        // The web process calls this outside the page's own tasks, so nothing would act on the
        // promise until the page's next task: resolved in a task of its own, the page goes on at once.
        setTimeout(() => resolve(frame), 0);
      },
    });
  });
}
