// The recorder bar's rules, without the DOM: how a status poll moves the bar's model, which view
// and texts a model shows, when "Start again" asks first, and when a result leaves by itself.
import { clock, failureTitle, shortLink, sizeText, type UploadView } from '../shared/videoUpload';

export interface StopResult {
  path: string | null;
  error: string | null;
  streamFailure: string | null;
  notice: string | null;
}

export interface RecordingStatus {
  recording: boolean;
  paused: boolean;
  elapsed: number;
  failure: string | null;
  notice: string | null;
  sessionId: number;
  phase: 'idle' | 'active' | 'stopping' | 'result';
  result: StopResult | null;
}

export type Asking = 'discard' | 'restart' | null;

export interface Model {
  phase: 'active' | 'stopping' | 'result';
  paused: boolean;
  elapsed: number;
  notice: string | null;
  result: StopResult | null;
  asking: Asking;
}

export const INITIAL: Model = { phase: 'active', paused: false, elapsed: 0, notice: null, result: null, asking: null };

export const AUTO_DISMISS_MS = 6000;
export const HOVER_RECHECK_MS = 1500;
export const POLL_MS = 500;
/** "Start again" asks first only past this many seconds. */
export const RESTART_ASKS_AFTER_S = 10;

export type PagePhase = 'active' | 'stopping' | 'result' | 'idle';

/** The page's reading of a status. */
export function pagePhase(s: RecordingStatus): PagePhase {
  if (s.phase === 'result' && s.result !== null) return 'result';
  if (s.phase === 'stopping' || (s.phase === 'active' && !s.recording)) return 'stopping';
  if (s.phase === 'active') return 'active';
  return 'idle';
}

/** What a poll asks of the page besides the model it leaves. */
export type PollStep =
  | { kind: 'model'; model: Model }
  | { kind: 'stop' }
  | { kind: 'result'; result: StopResult }
  | { kind: 'hide' };

/** One poll's effect on a model (after any reset for a new session). */
export function pollStep(model: Model, s: RecordingStatus): PollStep {
  switch (pagePhase(s)) {
    case 'active':
      if (s.failure) return { kind: 'stop' };
      return { kind: 'model', model: { ...model, phase: 'active', paused: s.paused, elapsed: s.elapsed, notice: s.notice } };
    case 'stopping':
      return { kind: 'model', model: { ...model, phase: 'stopping' } };
    case 'result':
      return { kind: 'result', result: s.result! };
    case 'idle':
      return { kind: 'hide' };
  }
}

/** Replaces the model only when it differs, so an unchanged poll draws nothing. */
export function changed(a: Model, b: Model): boolean {
  return JSON.stringify(a) !== JSON.stringify(b);
}

function blankToNull(s: string | null | undefined): string | null {
  const t = (s ?? '').trim();
  return t === '' ? null : t;
}

/** The failure text of a result, or null for a saved recording. */
export function failureText(r: StopResult): string | null {
  const stream = blankToNull(r.streamFailure);
  const error = blankToNull(r.error);
  if (stream && error) return `Capture stream stopped unexpectedly (${stream}). The recording could not be finalized: ${error}`;
  if (stream && r.path) return `Capture stream stopped unexpectedly (${stream}). The recording was saved up to that point.`;
  if (stream) return `Capture stream stopped unexpectedly (${stream}). Check Recent captures or open the log for details.`;
  if (error) return `The recording could not be finalized: ${error}`;
  return null;
}

/** A saved recording's notice, when it has a path and a notice that is not blank. */
export function savedNotice(r: StopResult): string | null {
  return r.path ? blankToNull(r.notice) : null;
}

export function isCleanSave(r: StopResult): boolean {
  return failureText(r) === null && savedNotice(r) === null;
}

export interface NoticeKind {
  badge: string;
  icon: 'sound' | 'mic';
  title: string;
}

export function noticeKind(notice: string): NoticeKind {
  return /computer/i.test(notice)
    ? { badge: 'No sound', icon: 'sound', title: 'Saved without sound' }
    : { badge: 'No microphone', icon: 'mic', title: 'Saved without your microphone' };
}

export function noticeLine(notice: string): string {
  return notice.trim().replace(/^Recording without/, 'It was recorded without');
}

/** "0:12 · 3.4 MB", or just the clock while no size is known. */
export function savedLine(elapsed: number, uploadTotal: number, bytes: number): string {
  const size = uploadTotal > 0 ? uploadTotal : bytes;
  return size > 0 ? `${clock(elapsed)} · ${sizeText(size)}` : clock(elapsed);
}

export type CardView = 'saved' | 'uploading' | 'uploaded' | 'upload failed';

export function cardView(upload: UploadView | null): CardView {
  switch (upload?.state) {
    case 'uploading':
      return 'uploading';
    case 'done':
      return 'uploaded';
    case 'failed':
      return 'upload failed';
    default:
      return 'saved';
  }
}

export function doneTitle(upload: UploadView): string {
  if (!upload.link) return 'Uploaded, with no link to copy';
  return upload.copied ? 'Link copied' : 'Uploaded';
}

export function uploadedLine(upload: UploadView): string {
  return upload.link ? shortLink(upload.link) : 'Add a link address in Settings';
}

export function uploadFailedTitle(upload: UploadView): string {
  return failureTitle(upload.resume_pct);
}

/** Whether "Start again" asks first. */
export function restartAsks(elapsed: number): boolean {
  return elapsed > RESTART_ASKS_AFTER_S;
}

/** What the auto-dismiss timer does when it fires. */
export function whenTimerFires(p: {
  sameSession: boolean;
  phase: Model['phase'];
  upload: UploadView['state'] | null;
  pointerOver: boolean;
}): 'nothing' | 'look again' | 'dismiss' {
  if (!p.sameSession || p.phase !== 'result' || p.upload === 'uploading' || p.upload === 'failed') return 'nothing';
  return p.pointerOver ? 'look again' : 'dismiss';
}

/** Whether a new upload status starts the auto-dismiss timer again. */
export function restartsAutoDismiss(
  state: UploadView['state'],
  before: UploadView['state'] | null,
  cleanSave: boolean,
): boolean {
  return (state === 'done' && before !== 'done') || (state === 'idle' && cleanSave);
}

export type Key = { key: string };
export type KeyAction = 'keep' | 'dismiss' | 'stop' | 'pause' | null;

/** Escape and Space on the bar. */
export function keyAction(e: Key, model: Model): KeyAction {
  if (e.key === 'Escape') {
    if (model.asking) return 'keep';
    if (model.phase === 'result') return 'dismiss';
    return model.phase === 'active' ? 'stop' : null;
  }
  if ((e.key === ' ' || e.key === 'Spacebar') && model.phase === 'active' && !model.asking) return 'pause';
  return null;
}
