import { describe, expect, it } from 'vitest';
import { askUntilThere, FRAME_NOT_YET, FRAME_RECEIVER, framePixels, receiveFrame, type SharedFrame } from './frame';

const W = 5;
const H = 3;

describe('framePixels', () => {
  it('takes RGBA of exactly the frame size as it is', () => {
    const rgba = Uint8Array.from({ length: W * H * 4 }, (_, i) => (i * 7 + 3) % 256);
    expect(Array.from(framePixels(rgba.slice().buffer, W, H))).toEqual(Array.from(rgba));
  });

  it.each([
    ['empty', 0],
    ['a byte short', W * H * 4 - 1],
    ['a byte over', W * H * 4 + 1],
    ['RGB without alpha', W * H * 3],
    ['a frame a row taller', W * (H + 1) * 4],
  ])('refuses an answer that is %s', (_, length) => {
    expect(() => framePixels(new ArrayBuffer(length), W, H)).toThrow(/not a 5x3 picture/);
  });
});

describe('askUntilThere', () => {
  const answers = (...outcomes: Array<ArrayBuffer | string>) => {
    let calls = 0;
    const ask = () => {
      const next = outcomes[calls++];
      return typeof next === 'string' ? Promise.reject(next) : Promise.resolve(next);
    };
    return { ask, calls: () => calls };
  };

  it('asks again while the frame is not there yet, and gives the frame', async () => {
    const frame = new ArrayBuffer(8);
    const core = answers(FRAME_NOT_YET, FRAME_NOT_YET, frame);
    await expect(askUntilThere(core.ask)).resolves.toBe(frame);
    expect(core.calls()).toBe(3);
  });

  it('stops at any other refusal', async () => {
    const core = answers(FRAME_NOT_YET, 'this selection belongs to a capture that is no longer active (gen 4)', new ArrayBuffer(8));
    await expect(askUntilThere(core.ask)).rejects.toMatch(/no longer active/);
    expect(core.calls()).toBe(2);
  });
});

describe('receiveFrame', () => {
  const frame = (generation: number, display: number): SharedFrame => ({
    generation,
    display,
    width: 1,
    height: 1,
    pixels: new ArrayBuffer(4),
  });

  it("takes its own capture's and display's frame only, then stops taking frames", async () => {
    const win: Record<string, unknown> = {};
    const got = receiveFrame(win, 7, 2);
    const hand = win[FRAME_RECEIVER] as (f: SharedFrame) => void;
    hand(frame(6, 2)); // the capture before
    hand(frame(7, 1)); // another display
    const own = frame(7, 2);
    hand(own);
    await expect(got).resolves.toBe(own);
    expect(FRAME_RECEIVER in win).toBe(false);
  });
});
