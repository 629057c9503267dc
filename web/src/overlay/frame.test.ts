import { describe, expect, it } from 'vitest';
import { framePixels } from './frame';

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
