// The private-details panel's rules: its rows from the document and the removed covers, a row's
// switch, and the failure text.
import type { Mark } from '../marks';
import { markBounds } from '../geometry';
import type { Kind } from './detectors';

export interface PanelRow {
  kind: Kind;
  on: boolean;
}

export type PrivatePanel =
  | { state: 'looking' }
  | { state: 'found'; rows: PanelRow[]; covered: number; hover: Kind | null }
  | { state: 'none'; again: boolean }
  | { state: 'failed'; why: string };

/** The covers taken out with each kind's switch (and every cover a run made, under its kind). */
export type RemovedCovers = Map<Kind, Mark[]>;

const isDetectorCover = (m: Mark) => m.kind === 'redact' && m.found !== undefined;

/** One row per kind with covers in the document or the store, by their highest cover; and the covers shown. */
export function panelRows(marks: readonly Mark[], removed: RemovedCovers): { rows: PanelRow[]; covered: number } {
  const top = new Map<Kind, number>();
  const on = new Set<Kind>();
  const see = (kind: Kind, m: Mark) => top.set(kind, Math.min(top.get(kind) ?? Infinity, markBounds(m).y));
  const shown = marks.filter(isDetectorCover);
  for (const m of shown) {
    see(m.found!, m);
    on.add(m.found!);
  }
  for (const [kind, list] of removed) for (const m of list) see(kind, m);
  const rows = [...top].sort((a, b) => a[1] - b[1]).map(([kind]) => ({ kind, on: on.has(kind) }));
  return { rows, covered: shown.length };
}

/**
 * A row's switch: an on row's covers leave the document and become the store's list for the kind;
 * an off row's stored covers come back at the end of the marks.
 */
export function switchRow(marks: readonly Mark[], removed: RemovedCovers, kind: Kind): Mark[] {
  const mine = marks.filter((m) => isDetectorCover(m) && m.found === kind);
  if (mine.length > 0) {
    removed.set(kind, mine);
    return marks.filter((m) => !mine.includes(m));
  }
  return [...marks, ...(removed.get(kind) ?? [])];
}

/** A command's error as the panel's sentence: trimmed, without trailing dots, capitalised, a full stop. */
export function failureText(error: string): string {
  const t = error.trim().replace(/[.\s]+$/, '');
  return t === '' ? '' : `${t[0].toUpperCase()}${t.slice(1)}.`;
}
