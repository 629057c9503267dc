import { describe, expect, it } from 'vitest';
import { coversFor, findingsFromWords, summary } from './findings';
import { buildRows, foldLookalikes, type Word } from './rows';

/** Words laid out left to right on one recognition line, 20 pixels tall, 10 pixels a character. */
function line(n: number, y: number, x: number, ...texts: string[]): Word[] {
  const words: Word[] = [];
  for (const text of texts) {
    words.push({ text, line: n, x, y, w: text.length * 10, h: 20 });
    x += text.length * 10 + 10;
  }
  return words;
}

describe('rows', () => {
  it('joins recognition lines of one visual row, orders words by x and marks wide gaps with a tab', () => {
    const words = [...line(1, 100, 400, 'right'), ...line(0, 103, 0, 'left', 'side'), ...line(2, 40, 0, 'above'), { text: ' ', line: 3, x: 0, y: 0, w: 5, h: 5 }];
    const rows = buildRows(words);
    expect(rows.map((r) => r.text)).toEqual(['above', 'left side\tright']);
    const row = rows[1];
    expect(row.at.map(([s, e]) => row.text.slice(s, e))).toEqual(['left', 'side', 'right']);
  });

  it('folds Greek and Cyrillic lookalikes one for one', () => {
    expect(foldLookalikes('раура1@ехаmрlе.соm ΑΒΟ ο д')).toBe('paypa1@example.com ABO o д');
  });
});

describe('findings', () => {
  it('covers only the words of a span, with their box and line height', () => {
    const words = line(0, 10, 0, 'Email:', 'anna', '@', 'example.org', 'please');
    expect(findingsFromWords(words)).toEqual([{ kind: 'email', box: { x: 70, y: 10, w: 180, h: 20 }, lineH: 20 }]);
  });

  it('takes a private-key block as one key under its begin line, up to the end line', () => {
    const body = 'MIIEvQIBADANBgkqhkiG9w0BAQEFAASC';
    const words = [
      ...line(0, 0, 0, '-----BEGIN', 'PRIVATE', 'KEY-----'),
      ...line(1, 30, 0, body),
      ...line(2, 60, 0, body.toLowerCase(), 'password=hunter22'),
      ...line(3, 90, 0, '-----END', 'PRIVATE', 'KEY-----'),
      ...line(4, 120, 0, 'Tel: 12345678'),
    ];
    const found = findingsFromWords(words);
    expect(found.map((f) => [f.kind, f.box.y, f.box.y + f.box.h])).toEqual([
      ['key', 0, 110],
      // Beside the block, outside its range: a finding of its own.
      ['key', 60, 80],
      ['phone', 120, 140],
    ]);
  });

  it('ends a block at a row that is not Base64', () => {
    const words = [...line(0, 0, 0, '-----BEGIN', 'EC', 'PRIVATE', 'KEY-----'), ...line(1, 30, 0, 'just some words here'), ...line(2, 60, 0, 'AAAAAAAAAAAAAAAAAAAA')];
    expect(findingsFromWords(words).map((f) => [f.kind, f.box.h])).toEqual([['key', 20]]);
  });
});

describe('covers', () => {
  const finding = { kind: 'card' as const, box: { x: 10, y: 10, w: 100, h: 20 }, lineH: 20 };
  it.each([
    ['grows by 0.15 of the line height, floored and ceiled', [finding], [], [[7, 7, 113, 33]]],
    ['is held in the picture', [{ ...finding, box: { x: 1, y: 1, w: 118, h: 58 } }], [], [[0, 0, 120, 60]]],
    ['skips what a redact box already hides', [finding], [{ x: 0, y: 0, w: 200, h: 50 }], []],
    ['skips a finding inside a cover made just before', [finding, { ...finding, kind: 'phone' as const, box: { x: 20, y: 12, w: 10, h: 10 } }], [], [[7, 7, 113, 33]]],
    ['skips an empty result', [{ ...finding, box: { x: 130, y: 10, w: 10, h: 10 } }], [], []],
  ])('%s', (_, findings, covered, want) => {
    expect(coversFor(findings, covered, 120, 60).map((c) => [c.from.x, c.from.y, c.to.x, c.to.y])).toEqual(want);
  });

  it('summarises by kind in order of first appearance', () => {
    const f = (kind: 'card' | 'email') => ({ kind, box: { x: 0, y: 0, w: 1, h: 1 }, lineH: 1 });
    expect(summary([f('email'), f('card'), f('email')])).toBe('2 email, 1 card');
    expect(summary([])).toBe('none');
  });
});
