// The rules of the actions that take the picture out of the editor (save, copy, copy text, pin,
// share, drag out) and bring one in (open, paste): their notices, checks and small state machines.
import { shortFolder } from '../shared/card';
import type { Origin } from './info';
import { fileNameOf } from './text';

export type Tone = 'info' | 'success' | 'note' | 'pin' | 'warning' | 'error' | 'store' | 'nolink' | 'share';

export interface NoticeText {
  text: string;
  ms: number;
  tone: Tone;
}

/** Tones read out as alerts; the others are status messages. */
export const isAlert = (tone: Tone) => tone === 'error' || tone === 'store' || tone === 'nolink';

export const AUTO_CLOSE_MS = 1000;
export const COPIED_MARK_MS = 1500;
export const BUSY_AFTER_MS = 150;
export const DRAG_START_PX = 5;
export const PASTE_ECHO_MS = 500;
export const SAVE_LABEL_WIDTH = 640;

export type SaveState = 'idle' | 'busy' | 'done';
export type ShareState = 'idle' | 'busy' | 'open';
export type DragState = 'idle' | 'held' | 'busy';

/** What `editor_save` answers. */
export interface SaveResult {
  path: string | null;
  warning: string | null;
  uploading: boolean;
}

export const NOTHING_OVERWRITTEN = {
  opened: 'a new capture opened while saving started; nothing was overwritten',
  beforeExport: 'the capture changed before export; nothing was overwritten',
  duringExport: 'the capture changed during export; nothing was overwritten',
} as const;

/** What the save remembered when it began, and what `editor_info` says once it is under way. */
export interface SaveStart {
  captureId: number;
  latestCaptureId: number;
  dirty: boolean;
}

/**
 * Whether the capture the save began with is still the one to overwrite: the same capture is
 * loaded, no newer capture came while a clean document was saved, and no reload arrived.
 */
export function stillSameCapture(start: SaveStart, now: { capture_id: number; latest_capture_id: number }, reloaded: boolean): boolean {
  if (now.capture_id !== start.captureId) return false;
  if (!start.dirty && now.latest_capture_id !== start.latestCaptureId) return false;
  return !reloaded;
}

const folderOf = (path: string | null) => (path ? shortFolder(path) : 'your capture folder');
const nameOf = (path: string | null) => (path ? fileNameOf(path) : 'your capture folder');

/** The message of a save asked by the takeover question, shown once the new capture is open. */
export function takeoverSavedText(screenCapture: boolean, r: SaveResult): string {
  const what = screenCapture ? 'capture' : 'picture';
  const head = `Saved the marked-up ${what} to ${folderOf(r.path)}`;
  if (r.warning) return `${head}, but the clipboard wasn’t updated`;
  if (r.uploading) return `${head}. Uploading it now, and your link will be copied.`;
  return head;
}

const openedFromFile = (origin: Origin) => typeof origin === 'object' && origin !== null && 'opened' in origin;

/** The notice of a save from the Save button or Ctrl+S. */
export function savedNotice(origin: Origin, r: SaveResult): NoticeText {
  const y = nameOf(r.path);
  const ok = (text: string): NoticeText => ({ text, ms: 1200, tone: 'success' });
  if (r.warning) return { text: `Saved as ${y}, but the clipboard wasn’t updated`, ms: 1200, tone: 'warning' };
  if (r.uploading) return ok(`Saved as ${y}. Uploading it now, and your link will be copied.`);
  if (openedFromFile(origin)) return ok(`Saved a copy to ${folderOf(r.path)}. The original is unchanged.`);
  return ok(`Saved as ${y}`);
}

export function savedButNotClosed(r: SaveResult, error: string): string {
  return `Saved as ${nameOf(r.path)}, but the editor couldn’t close: ${error}`;
}

export function copyTextNotice(lines: number): NoticeText {
  if (lines === 0) return { text: 'No text found in this picture', ms: 3000, tone: 'info' };
  return { text: `Text copied: ${lines} line${lines === 1 ? '' : 's'}`, ms: 1800, tone: 'success' };
}

const SHARE_TITLE = 'Couldn’t open Share.';

export function shareFailureText(error: string): string {
  const detail = (error.startsWith(SHARE_TITLE) ? error.slice(SHARE_TITLE.length) : error).trim();
  return detail === '' ? SHARE_TITLE : `${SHARE_TITLE} ${detail}`;
}

/**
 * Dragging the picture out: a press arms it, the prepared token arrives, and the first move at
 * least 5 screen pixels from the press after the token starts the native drag.
 */
export class DragArm {
  state: DragState = 'idle';
  private from: { x: number; y: number } | null = null;
  private token: number | null = null;
  private armNo = 0;

  /** A primary press: arms a new drag and returns its number. */
  press(x: number, y: number): number {
    this.state = 'held';
    this.from = { x, y };
    this.token = null;
    return ++this.armNo;
  }
  /** The token has not come yet: the spinner shows. */
  slow(arm: number): void {
    if (arm === this.armNo && this.state === 'held' && this.token === null) this.state = 'busy';
  }
  /** The prepared drag's token; kept when the drag is still armed. */
  prepared(arm: number, token: number): boolean {
    if (arm !== this.armNo || this.from === null) return false;
    this.token = token;
    this.state = 'held';
    return true;
  }
  /** A move: the token to start the native drag with, once. */
  move(x: number, y: number): number | null {
    if (this.from === null || this.token === null) return null;
    if (Math.hypot(x - this.from.x, y - this.from.y) < DRAG_START_PX) return null;
    const token = this.token;
    this.from = null;
    this.token = null;
    return token;
  }
  /** The button came up before a drag started: disarms. */
  release(): void {
    if (this.from === null) return;
    this.reset();
  }
  /** The native drag ended, or a step failed. */
  reset(): void {
    this.state = 'idle';
    this.from = null;
    this.token = null;
    this.armNo++;
  }
}

/** Ctrl+V gives both the key and a paste event: the event is ignored right after the command. */
export class PasteEcho {
  private lastCommand = -Infinity;

  commanded(now: number): void {
    this.lastCommand = now;
  }
  eventTaken(now: number): boolean {
    return now - this.lastCommand >= PASTE_ECHO_MS;
  }
}
