// The private-details run of the editor page: reads the words of the bare picture, covers what
// the detectors find in one undo step, and keeps the panel and its rows up to date. Also the
// highlight tool's reading of the same words.
import { invoke } from '../shared/ipc';
import type { EditorPage, PictureBitmap } from './editor';
import { coversFor, findingsFromWords, summary } from './detect/findings';
import type { Kind } from './detect/detectors';
import { failureText, panelRows, switchRow } from './detect/panel';
import type { Word } from './detect/rows';
import { markBounds } from './geometry';
import type { Mark } from './marks';
import { barePicturePng } from './render';

/** How long an asked run looks before the panel says so. */
const LOOKING_AFTER_MS = 400;

interface WordsAnswer {
  answer: string;
  words: Word[];
}

function readWords(ed: EditorPage, base: PictureBitmap, purpose?: 'highlight'): Promise<WordsAnswer> {
  return barePicturePng(base).then((png) => {
    const headers: Record<string, string> = { 'x-capture-id': String(ed.info!.capture_id) };
    if (purpose) headers['x-words-for'] = purpose;
    return invoke<WordsAnswer>('editor_find_private', png, { headers });
  });
}

function showLookingLater(ed: EditorPage, n: number): void {
  setTimeout(() => {
    if (ed.privateRun?.n !== n || !ed.privateRun.asked) return;
    ed.privatePanel = { state: 'looking' };
    ed.railMenu = null;
    ed.redraw();
  }, LOOKING_AFTER_MS);
}

/** A run asked for by the user (asked) or started by a capture's opening. */
export async function hidePrivateDetails(ed: EditorPage, asked: boolean): Promise<void> {
  const active = ed.privateRun;
  if (active) {
    if (asked && !active.asked) {
      active.asked = true;
      showLookingLater(ed, active.n);
      ed.redraw();
    }
    return;
  }
  if (!ed.hasPicture || ed.saving) return;
  const n = ++ed.privateRuns;
  ed.privateRun = { n, asked };
  if (asked) showLookingLater(ed, n);
  ed.redraw();
  const load = ed.doc.loadGeneration;
  const current = () => ed.privateRun?.n === n && ed.doc.loadGeneration === load && !ed.saving;
  try {
    await ed.queue.tail;
    const base = ed.doc.base!;
    if (!current()) return;
    const answer = await readWords(ed, base);
    if (!current() || ed.doc.base !== base) return;
    const findings = findingsFromWords(answer.words);
    const redacted = ed.doc.marks.filter((m) => m.kind === 'redact').map((m) => markBounds(m));
    const covers: Mark[] = coversFor(findings, redacted, base.width, base.height).map((c) => ({
      id: ed.takeId(),
      kind: 'redact',
      color: ed.ink,
      width: ed.lineWidth,
      from: c.from,
      to: c.to,
      found: c.kind,
    }));
    void ed.log(`private details: ${findings.length} found (${summary(findings)}), ${covers.length} newly covered`);
    if (covers.length > 0) {
      ed.doc.pushUndo();
      ed.doc.marks.push(...covers);
      ed.keepRemovedFor(base);
      for (const m of covers) ed.removedCovers.set(m.found!, [...(ed.removedCovers.get(m.found!) ?? []), m]);
    }
    const { rows, covered } = panelRows(ed.doc.marks, ed.removedCovers);
    const wasAsked = ed.privateRun!.asked;
    // A run that covers nothing new says so, even while earlier covers are in the picture.
    if (rows.length > 0 && covers.length > 0) ed.privatePanel = { state: 'found', rows, covered, hover: null };
    else if (wasAsked) ed.privatePanel = { state: 'none', again: findings.length > 0 };
  } catch (e) {
    if (ed.privateRun?.n === n && ed.privateRun.asked && ed.doc.loadGeneration === load)
      ed.privatePanel = { state: 'failed', why: failureText(String(e)) };
  } finally {
    if (ed.privateRun?.n === n) ed.privateRun = null;
    ed.redraw();
  }
}

/** Forgets an asked run still looking (its answer is then ignored) and closes the panel. */
export function cancelPrivate(ed: EditorPage): void {
  if (ed.privateRun?.asked) ed.privateRun = null;
  ed.privatePanel = null;
  ed.removedCovers.clear();
  ed.redraw();
}

/** A row's switch, as one undo step. */
export function switchFinding(ed: EditorPage, kind: Kind): void {
  if (ed.privatePanel?.state !== 'found' || !ed.controlsEnabled()) return;
  ed.doc.pushUndo();
  ed.doc.marks = switchRow(ed.doc.marks, ed.removedCovers, kind);
  if (ed.selectedId !== null && !ed.doc.marks.some((m) => m.id === ed.selectedId)) ed.selectedId = null;
  ed.redraw();
}

export function hoverFinding(ed: EditorPage, kind: Kind | null): void {
  if (ed.privatePanel?.state !== 'found' || ed.privatePanel.hover === kind) return;
  ed.privatePanel.hover = kind;
  ed.redraw();
}

/** On every redraw: the store follows the base picture, and a panel of findings follows the document. */
export function refreshPrivate(ed: EditorPage): void {
  ed.keepRemovedFor(ed.doc.base);
  const panel = ed.privatePanel;
  if (panel?.state !== 'found') return;
  const { rows, covered } = panelRows(ed.doc.marks, ed.removedCovers);
  if (rows.length === 0) {
    ed.privatePanel = null;
    ed.removedCovers.clear();
    return;
  }
  panel.rows = rows;
  panel.covered = covered;
}

/** The outlines around detector covers while the panel shows findings (display canvas only). */
/** Outlines the found details' covers; true when it drew any. */
export function drawPrivateOutlines(ed: EditorPage, ctx: CanvasRenderingContext2D, accent: string, wash: string): boolean {
  const panel = ed.privatePanel;
  if (panel?.state !== 'found' || ed.saving) return false;
  let drew = false;
  const strong = panel.hover ?? ed.selected()?.found ?? null;
  const px = ed.screenToPicture(1);
  const g = ed.geometry();
  ctx.save();
  ctx.translate(g.padX, g.padY);
  for (const m of ed.doc.marks) {
    if (!m.found) continue;
    const b = markBounds(m);
    drew = true;
    const line = (m.found === strong ? 2 : 1.5) * px;
    if (m.found === strong) {
      const band = 6 * px;
      ctx.fillStyle = wash;
      ctx.fillRect(b.x - band, b.y - band, b.w + 2 * band, b.h + 2 * band);
    }
    const out = 2 * px + line / 2;
    ctx.strokeStyle = accent;
    ctx.lineWidth = line;
    ctx.strokeRect(b.x - out, b.y - out, b.w + 2 * out, b.h + 2 * out);
  }
  ctx.restore();
  return drew;
}

// --- the highlight tool's words ------------------------------------------------------------

/** On every redraw: starts reading the words when the highlight tool needs them for this picture. */
export function readWordsForHighlight(ed: EditorPage): void {
  const base = ed.doc.base;
  ed.words.see(base);
  if (!base || ed.tool !== 'highlight' || !ed.hasPicture || !ed.words.needsReading(base)) return;
  ed.words.begin(base);
  const load = ed.doc.loadGeneration;
  setTimeout(() => {
    if (ed.words.reading !== base || ed.doc.base !== base) return;
    ed.readingNoteFor = base;
    ed.publish();
  }, LOOKING_AFTER_MS);
  void ed.queue.tail
    .then(() => readWords(ed, base, 'highlight'))
    .then(
      (answer) => {
        if (ed.doc.loadGeneration !== load) ed.words.drop(base);
        else ed.words.done(base, answer.words);
      },
      (e) => {
        if (ed.doc.loadGeneration !== load) ed.words.drop(base);
        else {
          void ed.log(`highlight: the words were not read: ${e}`);
          ed.words.fail(base);
        }
      },
    )
    .finally(() => ed.publish());
}

/** Whether the status line shows the reading note: still reading this picture's words after the delay. */
export const readingNote = (ed: EditorPage): boolean =>
  ed.tool === 'highlight' && ed.doc.base !== null && ed.words.reading === ed.doc.base && ed.readingNoteFor === ed.doc.base;
