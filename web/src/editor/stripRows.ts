// Where a picture is cut to be encoded in strips side by side: as many strips as there are
// cores (at most eight), none smaller than a mebibyte of pixels; rows shared out so that strip
// heights differ by one at most.

const MAX_STRIPS = 8;
const MIN_STRIP_BYTES = 1 << 20;

/** The strips' first rows and ends, top to bottom; one strip for a small picture. */
export function stripRows(width: number, height: number, cores: number): Array<[number, number]> {
  const byBytes = Math.floor((width * height * 4) / MIN_STRIP_BYTES);
  const count = Math.max(1, Math.min(MAX_STRIPS, Math.floor(cores) || 1, byBytes, height));
  return Array.from({ length: count }, (_, i) => [Math.floor((height * i) / count), Math.floor((height * (i + 1)) / count)]);
}
