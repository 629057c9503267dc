// PNG framing of the composed picture for the core. The core decodes every picture the page sends
// and encodes the file itself with its own fast encoder, so the page does not compress: its rows
// go into stored deflate blocks. The web view's toBlob encoder takes seconds for a 5K picture,
// and compressing in the page is no faster; framing takes a small part of that.

// Eight tables, to take eight bytes a step.
const CRC_TABLES = (() => {
  const t = new Uint32Array(256 * 8);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  for (let n = 0; n < 256; n++) for (let k = 1; k < 8; k++) t[k * 256 + n] = (t[(k - 1) * 256 + n] >>> 8) ^ t[t[(k - 1) * 256 + n] & 0xff];
  return t;
})();

export function crc32(bytes: Uint8Array): number {
  const t = CRC_TABLES;
  let c = 0xffffffff;
  let i = 0;
  const end8 = bytes.length - (bytes.length % 8);
  for (; i < end8; i += 8) {
    c ^= bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24);
    c =
      t[1792 + (c & 0xff)] ^
      t[1536 + ((c >>> 8) & 0xff)] ^
      t[1280 + ((c >>> 16) & 0xff)] ^
      t[1024 + (c >>> 24)] ^
      t[768 + bytes[i + 4]] ^
      t[512 + bytes[i + 5]] ^
      t[256 + bytes[i + 6]] ^
      t[bytes[i + 7]];
  }
  for (; i < bytes.length; i++) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function adler32(bytes: Uint8Array): number {
  let a = 1;
  let b = 0;
  for (let i = 0; i < bytes.length; ) {
    // 5552 bytes is the most that can be summed before the sums must be reduced.
    const end = Math.min(bytes.length, i + 5552);
    const end4 = end - ((end - i) % 4);
    for (; i < end4; i += 4) {
      a += bytes[i];
      b += a;
      a += bytes[i + 1];
      b += a;
      a += bytes[i + 2];
      b += a;
      a += bytes[i + 3];
      b += a;
    }
    for (; i < end; i++) {
      a += bytes[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return ((b << 16) | a) >>> 0;
}

const STORED_MAX = 65535;
const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/** The size of the zlib stream of stored blocks for `size` bytes. */
const storedSize = (size: number) => 2 + size + Math.max(1, Math.ceil(size / STORED_MAX)) * 5 + 4;

const bytesOf = (a: Uint8Array | Uint8ClampedArray) =>
  a instanceof Uint8Array ? a : new Uint8Array(a.buffer, a.byteOffset, a.byteLength);

/**
 * Writes at `at` of `out` a zlib stream of stored blocks holding the rows, each led by filter byte
 * 0 (none). The rows are first laid out behind the room for every block header, then each block is
 * moved down behind its own header, first block first.
 */
function writeStored(out: Uint8Array, at: number, rgba: Uint8Array, width: number, height: number): void {
  const stride = width * 4;
  const size = height * (stride + 1);
  const blocks = Math.max(1, Math.ceil(size / STORED_MAX));
  const rawAt = at + 2 + blocks * 5;
  const raw = out.subarray(rawAt, rawAt + size);
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0;
    raw.set(rgba.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1);
  }
  const check = adler32(raw);
  out[at] = 0x78;
  out[at + 1] = 0x01;
  let w = at + 2;
  for (let k = 0; k < blocks; k++) {
    const from = rawAt + k * STORED_MAX;
    const len = Math.min(STORED_MAX, size - k * STORED_MAX);
    out.copyWithin(w + 5, from, from + len);
    out[w] = k === blocks - 1 ? 1 : 0;
    out[w + 1] = len & 0xff;
    out[w + 2] = len >>> 8;
    out[w + 3] = ~len & 0xff;
    out[w + 4] = (~len >>> 8) & 0xff;
    w += 5 + len;
  }
  new DataView(out.buffer, out.byteOffset).setUint32(w, check);
}

/** A zlib stream of stored blocks holding the rows, each led by filter byte 0. */
export function storedRows(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): Uint8Array {
  const out = new Uint8Array(storedSize(height * (width * 4 + 1)));
  writeStored(out, 0, bytesOf(rgba), width, height);
  return out;
}

/** Writes a chunk's length, type and checksum around its data, already at `at + 8`; answers its end. */
function frameChunk(out: Uint8Array, at: number, type: string, length: number): number {
  const view = new DataView(out.buffer, out.byteOffset);
  view.setUint32(at, length);
  for (let i = 0; i < 4; i++) out[at + 4 + i] = type.charCodeAt(i);
  view.setUint32(at + 8 + length, crc32(out.subarray(at + 4, at + 8 + length)));
  return at + 12 + length;
}

/** An 8-bit RGBA PNG of the pixels (not premultiplied, rows packed), written in one buffer. */
export function encodeRgbaPng(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): ArrayBuffer {
  const idat = storedSize(height * (width * 4 + 1));
  const out = new Uint8Array(8 + 25 + 12 + idat + 12);
  out.set(SIGNATURE, 0);
  const view = new DataView(out.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  out.set([8, 6, 0, 0, 0], 24);
  let at = frameChunk(out, 8, 'IHDR', 13);
  writeStored(out, at + 8, bytesOf(rgba), width, height);
  at = frameChunk(out, at, 'IDAT', idat);
  frameChunk(out, at, 'IEND', 0);
  return out.buffer;
}
