// From recognised words to findings (a kind and the box of its words), private-key blocks
// across rows, and from findings to the redact covers a run adds.
import { findSpans, type Kind } from './detectors';
import { boxOf, buildRows, foldLookalikes, type Rect, type TextRow, type Word } from './rows';

export interface Finding {
  kind: Kind;
  box: Rect;
  /** The tallest of its words' heights. */
  lineH: number;
}

const PEM_BEGIN = /BEGIN [A-Z ]*PRIVATE KEY/;
const PEM_END = /END [A-Z ]*PRIVATE KEY/;

function findingOf(kind: Kind, words: readonly Word[]): Finding {
  return { kind, box: boxOf(words), lineH: Math.max(...words.map((w) => w.h)) };
}

const overlapping = (at: [number, number], start: number, end: number) => at[0] < end && start < at[1];

function looksBase64(words: readonly Word[]): boolean {
  const joined = words.map((w) => w.text).join('');
  return words.length <= 2 && joined.length >= 16 && joined.replace(/[A-Za-z0-9+/=]/g, '').length <= 2;
}

/** The words of a private-key block whose begin line is in rows[i], or null. */
function keyBlock(rows: readonly TextRow[], i: number): Word[] | null {
  const row = rows[i];
  const begin = PEM_BEGIN.exec(row.text);
  if (!begin) return null;
  const marker = row.words.filter((_, k) => overlapping(row.at[k], begin.index, begin.index + begin[0].length));
  const range = boxOf(marker);
  const block = [...marker];
  for (const next of rows.slice(i + 1)) {
    const under = next.words.filter((w) => w.x < range.x + range.w && range.x < w.x + w.w);
    if (under.length === 0) continue;
    if (PEM_END.test(foldLookalikes(under.map((w) => w.text).join(' ')))) {
      block.push(...under);
      break;
    }
    if (!looksBase64(under)) break;
    block.push(...under);
  }
  return block;
}

/** Everything private among the words, row by row from the top. */
export function findingsFromWords(words: readonly Word[]): Finding[] {
  const rows = buildRows(words);
  const inBlocks = new Set<Word>();
  const findings: Finding[] = [];
  rows.forEach((row, i) => {
    const block = keyBlock(rows, i);
    if (block) {
      for (const w of block) inBlocks.add(w);
      findings.push(findingOf('key', block));
    }
    for (const span of findSpans(row.text)) {
      const hit = row.words.filter((_, k) => overlapping(row.at[k], span.start, span.end));
      if (hit.length > 0 && !hit.every((w) => inBlocks.has(w))) findings.push(findingOf(span.kind, hit));
    }
  });
  return findings;
}

export interface Cover {
  kind: Kind;
  from: { x: number; y: number };
  to: { x: number; y: number };
}

const within = (a: Rect, b: Rect) => a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;

/**
 * The covers for the findings that no redact box already hides: each finding's box grown by 0.15
 * of its line height and held in the picture. `covered` holds the boxes of the redact marks there.
 */
export function coversFor(findings: readonly Finding[], covered: readonly Rect[], width: number, height: number): Cover[] {
  const boxes = [...covered];
  const covers: Cover[] = [];
  for (const f of findings) {
    if (boxes.some((b) => within(f.box, b))) continue;
    const pad = 0.15 * f.lineH;
    const x0 = Math.max(0, Math.floor(f.box.x - pad));
    const y0 = Math.max(0, Math.floor(f.box.y - pad));
    const x1 = Math.min(width, Math.ceil(f.box.x + f.box.w + pad));
    const y1 = Math.min(height, Math.ceil(f.box.y + f.box.h + pad));
    if (x1 <= x0 || y1 <= y0) continue;
    covers.push({ kind: f.kind, from: { x: x0, y: y0 }, to: { x: x1, y: y1 } });
    boxes.push({ x: x0, y: y0, w: x1 - x0, h: y1 - y0 });
  }
  return covers;
}

/** The log's summary: "{count} {kind}" per kind in order of first appearance, or "none". */
export function summary(findings: readonly Finding[]): string {
  const counts = new Map<Kind, number>();
  for (const f of findings) counts.set(f.kind, (counts.get(f.kind) ?? 0) + 1);
  return counts.size === 0 ? 'none' : [...counts].map(([k, n]) => `${n} ${k}`).join(', ');
}
