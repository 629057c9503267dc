// The flows of the output actions: each exports the finished picture after the picture queue and
// sends it to the core with the capture's id, only while the same capture stays loaded. Their
// notices and small state machines are the rules in output.ts.
import { invoke } from '../shared/ipc';
import { anchorOf, type Anchor } from '../shared/card';
import { commitText } from './textTool';
import type { EditorInfo } from './info';
import type { EditorPage } from './editor';
import type { Takeover } from './questions';
import {
  AUTO_CLOSE_MS,
  BUSY_AFTER_MS,
  COPIED_MARK_MS,
  NOTHING_OVERWRITTEN,
  copyTextNotice,
  savedButNotClosed,
  savedNotice,
  shareFailureText,
  stillSameCapture,
  takeoverSavedText,
  type SaveResult,
} from './output';
import { pictureHeaders } from './outputPixels';

export const errorOf = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

/**
 * Exports and sends: the command's answer, or null when another capture loaded meanwhile (the
 * late answer, or failure, is dropped without a notice).
 */
async function exportAndSend<T>(
  ed: EditorPage,
  command: string,
  opts: { magnifiers?: boolean; headers?: Record<string, string>; inStrips?: boolean } = {},
): Promise<{ value: T } | null> {
  const generation = ed.doc.loadGeneration;
  const same = () => generation === ed.doc.loadGeneration;
  try {
    await ed.queue.tail;
    const composition = ed.composition(opts.magnifiers ?? true);
    const id = ed.info!.capture_id;
    const body = await ed.exportFile(composition, opts.inStrips);
    if (!same()) return null;
    const value = await invoke<T>(command, body, { headers: { ...pictureHeaders(id), ...opts.headers } });
    return same() ? { value } : null;
  } catch (e) {
    if (!same()) return null;
    throw e;
  }
}

const ready = (ed: EditorPage) => ed.hasPicture && !ed.saving;

// --- copy, copy text, pin ------------------------------------------------------------------------

export async function copy(ed: EditorPage): Promise<void> {
  if (!ready(ed)) return;
  try {
    if (!(await exportAndSend(ed, 'editor_copy', { inStrips: true }))) return;
    ed.notify('Image copied to clipboard', 1800, 'success');
    ed.copied = true;
    clearTimeout(ed.timers.copied);
    ed.timers.copied = setTimeout(() => {
      ed.copied = false;
      ed.publish();
    }, COPIED_MARK_MS);
    ed.publish();
  } catch (e) {
    ed.notify(`Couldn’t copy. ${errorOf(e)}`, 6000, 'error');
  }
}

/** The redact boxes (and a redact being drawn) in canvas pixels. */
function redactedBoxes(ed: EditorPage): { x: number; y: number; w: number; h: number }[] {
  const g = ed.geometry();
  const drawing = ed.gesture?.kind === 'draw' ? [ed.gesture.mark] : [];
  return [...ed.doc.marks, ...drawing]
    .filter((m) => m.kind === 'redact')
    .map((m) => ({
      x: Math.min(m.from.x, m.to.x) + g.padX,
      y: Math.min(m.from.y, m.to.y) + g.padY,
      w: Math.abs(m.to.x - m.from.x),
      h: Math.abs(m.to.y - m.from.y),
    }));
}

export async function copyText(ed: EditorPage): Promise<void> {
  if (!ready(ed) || ed.copyTextBusy) return;
  ed.copyTextBusy = true;
  ed.moreOpen = false;
  ed.publish();
  try {
    const got = await exportAndSend<{ lines: number; chars: number }>(ed, 'editor_copy_text', {
      magnifiers: false,
      headers: { 'x-redacted': JSON.stringify(redactedBoxes(ed)) },
    });
    if (got) {
      const n = copyTextNotice(got.value.lines);
      ed.notify(n.text, n.ms, n.tone);
    }
  } catch (e) {
    ed.notify(`Couldn’t copy the text. ${errorOf(e)}`, 6000, 'error');
  } finally {
    ed.copyTextBusy = false;
    ed.publish();
  }
}

export async function pin(ed: EditorPage): Promise<void> {
  if (!ready(ed) || ed.pinBusy) return;
  ed.pinBusy = true;
  ed.moreOpen = false;
  ed.publish();
  try {
    if (await exportAndSend(ed, 'editor_pin')) ed.notify('Pinned to the screen', 1800, 'pin');
  } catch (e) {
    ed.notify(`Couldn’t pin the picture. ${errorOf(e)}`, 6000, 'error');
  } finally {
    ed.pinBusy = false;
    ed.publish();
  }
}

// --- share -----------------------------------------------------------------------------------------

export async function share(ed: EditorPage, at: Anchor | null): Promise<void> {
  if (!ready(ed) || ed.sharePreparing) return;
  ed.sharePreparing = true;
  ed.shares.pressed();
  if (ed.noticeTone === 'share') ed.clearNotice();
  const press = ++ed.sharePress;
  setTimeout(() => {
    if (ed.sharePreparing && ed.sharePress === press) {
      ed.shareState = 'busy';
      ed.publish();
    }
  }, BUSY_AFTER_MS);
  try {
    const got = await exportAndSend<number>(ed, 'editor_share', {
      headers: at ? { 'x-share-at': JSON.stringify(at) } : {},
    });
    ed.sharePreparing = false;
    if (!got) ed.shareState = 'idle';
    else ed.shareState = ed.shares.numbered(Number(got.value)) ? 'idle' : 'open';
  } catch (e) {
    ed.sharePreparing = false;
    ed.shareState = 'idle';
    ed.notify(shareFailureText(errorOf(e)), 6000, 'share', {
      label: 'Try again',
      run: () => void share(ed, anchorOf(document.querySelector('.ed-share'))),
    });
  }
  ed.publish();
}

/** The event `share-ended`: the awaited share's menu has closed. */
export function shareEnded(ed: EditorPage, n: number): void {
  if (ed.shares.ended(n) && ed.shareState === 'open') {
    ed.shareState = 'idle';
    ed.publish();
  }
}

// --- drag out --------------------------------------------------------------------------------------

export function dragPress(ed: EditorPage, e: MouseEvent): void {
  if (e.button !== 0 || !ready(ed)) return;
  e.preventDefault();
  const arm = ed.drag.press(e.screenX, e.screenY);
  ed.publish();
  setTimeout(() => {
    ed.drag.slow(arm);
    ed.publish();
  }, BUSY_AFTER_MS);
  exportAndSend<number>(ed, 'editor_drag_prepare').then(
    (got) => {
      if (!got) ed.drag.reset();
      else ed.drag.prepared(arm, Number(got.value));
      ed.publish();
    },
    (err) => dragFailed(ed, err),
  );
}

export function dragMove(ed: EditorPage, e: MouseEvent): void {
  const token = ed.drag.move(e.screenX, e.screenY);
  if (token === null) return;
  invoke('editor_drag_start', { token }).catch((err) => dragFailed(ed, err));
}

function dragFailed(ed: EditorPage, err: unknown): void {
  ed.drag.reset();
  ed.notify(`Couldn’t drag the picture. ${errorOf(err)}`, 6000, 'error');
}

// --- open and paste --------------------------------------------------------------------------------

export async function openPicture(ed: EditorPage): Promise<void> {
  if (ed.saving || ed.openPending) return;
  ed.openPending = true;
  ed.moreOpen = false;
  ed.publish();
  try {
    await invoke('editor_open_file');
  } catch (e) {
    ed.notify(errorOf(e), 6000, 'error');
  } finally {
    ed.openPending = false;
    ed.publish();
  }
}

export async function pastePicture(ed: EditorPage): Promise<void> {
  if (ed.saving) return;
  ed.pasteEcho.commanded(performance.now());
  try {
    const pasted = await invoke<boolean>('editor_paste');
    if (!pasted) ed.notify('There’s no picture on the clipboard to paste.', 3000, 'note');
  } catch (e) {
    ed.notify(errorOf(e), 6000, 'error');
  }
}

/** The system paste event: not into a text field, not under a question or the sheet, not Ctrl+V's echo. */
export function pasteEvent(ed: EditorPage, e: ClipboardEvent): void {
  const t = e.target as HTMLElement | null;
  if (t && (t.tagName === 'TEXTAREA' || (t.tagName === 'INPUT' && (t as HTMLInputElement).type === 'text'))) return;
  if (ed.question || ed.sheetOpen || !ed.pasteEcho.eventTaken(performance.now())) return;
  e.preventDefault();
  void pastePicture(ed);
}

// --- save ------------------------------------------------------------------------------------------

/**
 * Saves the marked-up picture as a new file. Asked by the takeover question, the offered capture
 * opens after it; otherwise the editor closes a second after a successful save.
 */
export async function saveDocument(ed: EditorPage, takeover?: Takeover): Promise<void> {
  if (!ed.hasPicture || ed.saving) return;
  if (ed.link.busy) {
    ed.notify('Wait for the upload to finish before saving', 2000);
    return;
  }
  commitText(ed);
  ed.endGesture();
  ed.saving = true;
  ed.pendingReload = false;
  ed.pendingTakeover = null;
  const info = ed.info!;
  const start = { captureId: info.capture_id, latestCaptureId: info.latest_capture_id, dirty: ed.doc.dirty };
  const generation = ed.doc.loadGeneration;
  const origin = info.origin;
  ed.saveState = 'busy';
  // Handles and outlines leave the canvas, which then shows exactly what is saved.
  ed.redrawUnlessShown();
  let written = false;
  let closed = false;
  let message: string | null = null;
  try {
    ed.doc.reportDirty(true);
    // The capture check runs while the picture is exported; its verdict is taken when it
    // answers, and it decides before the export's own checks.
    const sameCapture = invoke<EditorInfo>('editor_info', { captureId: null }).then((now) =>
      stillSameCapture(start, now, ed.pendingReload),
    );
    sameCapture.catch(() => undefined);
    const checked = async (otherwise?: string) => {
      if (!(await sameCapture)) throw NOTHING_OVERWRITTEN.opened;
      if (otherwise) throw otherwise;
    };
    const changed = () => generation !== ed.doc.loadGeneration || ed.pendingReload;
    await ed.queue.tail;
    if (changed()) await checked(NOTHING_OVERWRITTEN.beforeExport);
    const png = await ed.exportFile(ed.composition(), true);
    await checked(changed() ? NOTHING_OVERWRITTEN.duringExport : undefined);
    const result = await invoke<SaveResult>('editor_save', png, { headers: pictureHeaders(start.captureId) });
    written = true;
    ed.fileSaved = true;
    if (takeover) {
      message = takeoverSavedText(origin === 'capture', result);
    } else {
      ed.saveState = 'done';
      const n = savedNotice(origin, result);
      ed.notify(n.text, n.ms, n.tone);
      closed = await closeAfterSave(ed, generation, result);
    }
  } catch (e) {
    void ed.log(`save failed: ${errorOf(e)}`);
    ed.notify(`Save failed. Annotations kept. ${errorOf(e)}`, 6000, 'error');
  }
  if (closed) return;
  if (written) ed.doc.markClean();
  ed.doc.reportDirty(written ? false : start.dirty);
  ed.saveState = 'idle';
  ed.saving = false;
  const pending = ed.pendingTakeover as Takeover | null;
  const reload = ed.pendingReload;
  ed.pendingTakeover = null;
  ed.pendingReload = false;
  ed.redraw();
  if (takeover === undefined && pending === null && !reload) return;
  if (written || !start.dirty) {
    const target = pending ?? takeover ?? null;
    const text = message ?? (pending ? ed.openedText(pending) : 'Opened the new capture');
    await ed.openTaken(target ? target.capture_id : null, text, message ? 4000 : 1800);
  } else if (pending ?? takeover) {
    ed.askTakeover((pending ?? takeover)!);
  }
}

/** A second after the notice the editor closes, unless something new arrived; true when it closed. */
async function closeAfterSave(ed: EditorPage, generation: number, result: SaveResult): Promise<boolean> {
  await new Promise((r) => setTimeout(r, AUTO_CLOSE_MS));
  if (ed.pendingReload || ed.pendingTakeover || generation !== ed.doc.loadGeneration) return false;
  try {
    return await ed.closeEditor(true);
  } catch (e) {
    ed.notify(savedButNotClosed(result, errorOf(e)), 6000, 'warning');
    return false;
  }
}
