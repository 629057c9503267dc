// The player page's rules, apart from the DOM: times as the trim and GIF texts write them, the
// trim range's handles, the GIF panel's choices and notes, error texts and keys.
import { clock } from '../shared/videoUpload';

export const SHORTEST_S = 0.5;
export const CHANGED_S = 0.01;
export const FRAME_S = 1 / 30;
export const SEEK_S = 5;
export const JUMP_S = 10;
export const SPEEDS = [1, 1.5, 2, 0.5] as const;
export const GIF_WIDTHS = [480, 640, 800] as const;
export const GIF_RATES = [10, 15] as const;
export const GIF_LONGEST_S = 30.05;
export const BIG_GIF_BYTES = 15 * 1024 * 1024;
export const LABELS_FROM_W = 860;
export const SAVING_AFTER_MS = 400;
export const TOAST_MS = 4000;
export const ERROR_TOAST_MS = 6000;

/** m:ss.t, rounded to the tenth. */
export function preciseTime(seconds: number): string {
  const tenths = Math.round(Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 10);
  const whole = Math.floor(tenths / 10);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}.${tenths % 10}`;
}

/** As `preciseTime`, without the tenths for a whole number of seconds. */
export function durationText(seconds: number): string {
  const tenths = Math.round(Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 10);
  if (tenths % 10 === 0) {
    const whole = tenths / 10;
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
  }
  return preciseTime(seconds);
}

/** The clock texts of the control bar: with a trim range open the time carries tenths. */
export function clockTexts(time: number, duration: number, trimming: boolean): [string, string] {
  if (!trimming) return [clock(time), clock(duration)];
  return [preciseTime(time), durationText(duration)];
}

export interface TrimRange {
  start: number;
  end: number;
}

export function moveStart(range: TrimRange, t: number): TrimRange {
  return { ...range, start: Math.max(0, Math.min(t, range.end - SHORTEST_S)) };
}

export function moveEnd(range: TrimRange, duration: number, t: number): TrimRange {
  return { ...range, end: Math.min(duration, Math.max(t, range.start + SHORTEST_S)) };
}

export function rangeChanged(range: TrimRange, duration: number): boolean {
  return range.start > CHANGED_S || range.end < duration - CHANGED_S;
}

export function trimHint(range: TrimRange, duration: number, linked: boolean): string {
  if (!rangeChanged(range, duration)) return 'Drag either end to choose what to keep.';
  const kept = `Keeps ${durationText(range.end - range.start)} of ${durationText(duration)}. `;
  return kept + (linked ? 'Replace is off while the original has a share link.' : 'Replace moves the original to the Trash.');
}

/** Whether a play from `time` must start again at the range's start. */
export function restartsRange(range: TrimRange, time: number): boolean {
  return time < range.start || time >= range.end - FRAME_S;
}

export function nextSpeed(rate: number): number {
  const at = SPEEDS.indexOf(rate as (typeof SPEEDS)[number]);
  return SPEEDS[(at + 1) % SPEEDS.length];
}

/** An error text fit to show, else "Try again.". */
export function cleanError(error: unknown): string {
  const text = String(error ?? '').trim();
  const firstWord = text.split(/\s/)[0] ?? '';
  const fit =
    /^[A-Z]/.test(text) &&
    !/[\\/]/.test(text) &&
    /[.?!]$/.test(text) &&
    !/Error$/.test(firstWord.replace(/[^A-Za-z]/g, ''));
  return fit ? text : 'Try again.';
}

const MEDIA_ERRORS: Record<number, string> = {
  1: 'the load was stopped',
  2: 'the file could not be fetched',
  3: 'the video could not be decoded',
  4: 'not a video this player can open',
};

export function mediaErrorReason(code: number | null | undefined, message: string | null | undefined): string {
  const parts: string[] = [];
  if (code) parts.push(MEDIA_ERRORS[code] ? `${MEDIA_ERRORS[code]} (code ${code})` : `code ${code}`);
  if (message) parts.push(message);
  return parts.length ? parts.join(': ') : 'no reason given';
}

// ------------------------------------------------------------------ GIF panel
export function gifWidthAllowed(width: number, videoWidth: number): boolean {
  return width === 480 || width <= videoWidth;
}

/** The largest allowed choice up to 640. */
export function defaultGifWidth(videoWidth: number): number {
  return videoWidth >= 640 ? 640 : 480;
}

export function gifOutputSize(width: number, videoWidth: number, videoHeight: number): [number, number] {
  const w = Math.max(1, Math.min(width, videoWidth));
  const h = Math.max(1, Math.round((videoHeight * w) / Math.max(1, videoWidth)));
  return [w, h];
}

export function gifPartText(start: number, end: number, whole: boolean, duration: number): string {
  if (whole) return `The whole recording (${durationText(duration)})`;
  return `From ${preciseTime(start)} to ${preciseTime(end)} (${(end - start).toFixed(1)} seconds)`;
}

export function gifTooLong(start: number, end: number): boolean {
  return end - start > GIF_LONGEST_S;
}

export function gifTooLongNote(start: number, end: number): string {
  return `A GIF can be up to 30 seconds. This part is ${clock(Math.ceil(end - start))}.`;
}

// ------------------------------------------------------------------ keys
export type KeyAction =
  | 'toggle'
  | 'forward'
  | 'back'
  | 'jump-forward'
  | 'jump-back'
  | 'mute'
  | 'frame-back'
  | 'frame-forward'
  | null;

/** The playing keys, with a trim range open or not. */
export function playingKey(key: string): KeyAction {
  switch (key) {
    case ' ':
    case 'k':
      return 'toggle';
    case 'ArrowRight':
      return 'forward';
    case 'ArrowLeft':
      return 'back';
    case 'l':
      return 'jump-forward';
    case 'j':
      return 'jump-back';
    case 'm':
      return 'mute';
    case ',':
      return 'frame-back';
    case '.':
      return 'frame-forward';
    default:
      return null;
  }
}
