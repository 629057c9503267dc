import { describe, expect, it } from 'vitest';
import { warmBytes } from './warm';

describe('a buffer written ahead', () => {
  // Three strips' worth: 8 MiB, 8 MiB and a few bytes.
  const LENGTH = 2 * (8 << 20) + 5;

  it.each([
    ['wanted throughout is written whole', Infinity, true, [0, 0, 0]],
    ['no longer wanted after its first strip is not written again', 1, false, [0, 7, 7]],
    ['not wanted at all is left as it is', 0, false, [7, 7, 7]],
  ])('%s', async (_, strips, whole, seen) => {
    const buffer = new Uint8Array(LENGTH).fill(7).buffer;
    let asked = 0;
    // Asked before each strip and once at the end.
    const wrote = await warmBytes(buffer, () => asked++ < strips);
    const bytes = new Uint8Array(buffer);
    expect(wrote).toBe(whole);
    expect([bytes[0], bytes[8 << 20], bytes[LENGTH - 1]]).toEqual(seen);
  });
});
