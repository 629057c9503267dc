// Recognised words arranged into visual text rows, with each word's place in the row's text.
// Lookalike Greek and Cyrillic letters are folded to Latin ones, one character for one, so the
// offsets stay valid.

/** One recognised word with its recognition line and its box in picture pixels. */
export interface Word {
  text: string;
  line: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface TextRow {
  /** The row's words, ordered by x. */
  words: Word[];
  /** The words joined by a space, or by a tab across a gap wider than both words are tall; folded. */
  text: string;
  /** For each word, the start and end offset of its text within `text`. */
  at: [number, number][];
}

const LOOKALIKES: Record<string, string> = {
  // Cyrillic capitals А В Е К М Н О Р С Т У Х І Ј Ѕ
  '\u0410': 'A', '\u0412': 'B', '\u0415': 'E', '\u041A': 'K', '\u041C': 'M', '\u041D': 'H', '\u041E': 'O',
  '\u0420': 'P', '\u0421': 'C', '\u0422': 'T', '\u0423': 'Y', '\u0425': 'X', '\u0406': 'I', '\u0408': 'J',
  '\u0405': 'S',
  // Cyrillic small а е о р с у х і ј ѕ
  '\u0430': 'a', '\u0435': 'e', '\u043E': 'o', '\u0440': 'p', '\u0441': 'c', '\u0443': 'y', '\u0445': 'x',
  '\u0456': 'i', '\u0458': 'j', '\u0455': 's',
  // Greek capitals Α Β Ε Ζ Η Ι Κ Μ Ν Ο Ρ Τ Υ Χ and small ο
  '\u0391': 'A', '\u0392': 'B', '\u0395': 'E', '\u0396': 'Z', '\u0397': 'H', '\u0399': 'I', '\u039A': 'K',
  '\u039C': 'M', '\u039D': 'N', '\u039F': 'O', '\u03A1': 'P', '\u03A4': 'T', '\u03A5': 'Y', '\u03A7': 'X',
  '\u03BF': 'o',
};

/** Replaces Greek and Cyrillic letters that look like Latin ones by those; every other character stays. */
export function foldLookalikes(text: string): string {
  return text.replace(/[\u0370-\u04FF]/g, (c) => LOOKALIKES[c] ?? c);
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The smallest box holding every given box. */
export function boxOf(boxes: readonly Rect[]): Rect {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const b of boxes) {
    x0 = Math.min(x0, b.x);
    y0 = Math.min(y0, b.y);
    x1 = Math.max(x1, b.x + b.w);
    y1 = Math.max(y1, b.y + b.h);
  }
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

/** Whether the gap from one word to the next is wider than the larger of their heights. */
export const wideGap = (prev: Rect, next: Rect) => next.x - (prev.x + prev.w) > Math.max(prev.h, next.h);

/** The words of the picture as rows, top to bottom. */
export function buildRows(words: readonly Word[]): TextRow[] {
  const groups = new Map<number, Word[]>();
  for (const w of words) {
    if (w.text.trim() === '') continue;
    const g = groups.get(w.line);
    if (g) g.push(w);
    else groups.set(w.line, [w]);
  }
  const boxed = [...groups.values()].map((ws) => ({ words: ws, box: boxOf(ws) }));
  const centre = (b: Rect) => b.y + b.h / 2;
  boxed.sort((a, b) => centre(a.box) - centre(b.box));
  const rows: Word[][] = [];
  let last: Rect | null = null;
  for (const g of boxed) {
    if (last && Math.abs(centre(g.box) - centre(last)) < Math.min(g.box.h, last.h) / 2) rows[rows.length - 1].push(...g.words);
    else rows.push([...g.words]);
    last = g.box;
  }
  return rows.map((ws) => {
    ws.sort((a, b) => a.x - b.x);
    let text = '';
    const at: [number, number][] = [];
    ws.forEach((w, i) => {
      if (i > 0) text += wideGap(ws[i - 1], w) ? '\t' : ' ';
      at.push([text.length, text.length + w.text.length]);
      text += w.text;
    });
    return { words: ws, text: foldLookalikes(text), at };
  });
}
