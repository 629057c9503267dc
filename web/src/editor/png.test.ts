import { deflateSync, inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { adler32, crc32, encodeRgbaPng, storedRows } from './png';

describe('PNG framing', () => {
  it('checksums agree with zlib', () => {
    const bytes = new Uint8Array(200_003).map((_, i) => (i * 7919) >>> 3);
    // zlib's stream ends with the Adler-32 of the data, big-endian.
    const z = deflateSync(bytes);
    expect(adler32(bytes)).toBe(new DataView(z.buffer, z.byteOffset + z.length - 4).getUint32(0));
    expect(crc32(new TextEncoder().encode('IEND'))).toBe(0xae426082);
    expect(crc32(new TextEncoder().encode('123456789'))).toBe(0xcbf43926);
  });

  it.each([
    [1, 1],
    [3, 2],
    [16384, 2], // a row longer than one stored block
    [200, 300], // rows across block ends
  ])('%s×%s pixels inflate back to filtered rows', (w, h) => {
    const rgba = new Uint8Array(w * h * 4).map((_, i) => (i * 31) & 0xff);
    const rows = inflateSync(storedRows(rgba, w, h));
    expect(rows.length).toBe(h * (w * 4 + 1));
    for (let y = 0; y < h; y++) {
      expect(rows[y * (w * 4 + 1)]).toBe(0);
      expect(Buffer.compare(rows.subarray(y * (w * 4 + 1) + 1, (y + 1) * (w * 4 + 1)), Buffer.from(rgba.subarray(y * w * 4, (y + 1) * w * 4)))).toBe(0);
    }
  });

  it('frames a PNG with a valid signature, header and chunk checksums', () => {
    const png = new Uint8Array(encodeRgbaPng(new Uint8Array([255, 0, 0, 255, 0, 0, 255, 128]), 2, 1));
    expect([...png.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const view = new DataView(png.buffer);
    const types: string[] = [];
    for (let at = 8; at < png.length; ) {
      const len = view.getUint32(at);
      types.push(new TextDecoder().decode(png.subarray(at + 4, at + 8)));
      expect(view.getUint32(at + 8 + len)).toBe(crc32(png.subarray(at + 4, at + 8 + len)));
      at += 12 + len;
    }
    expect(types).toEqual(['IHDR', 'IDAT', 'IEND']);
    expect([view.getUint32(16), view.getUint32(20), png[24], png[25]]).toEqual([2, 1, 8, 6]);
  });
});
