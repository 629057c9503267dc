// The player page's state and the records it receives from the core.
import type { UploadView } from '../shared/videoUpload';

export interface PlayerFile {
  path: string;
  name: string;
  bytes: number;
  folder: string;
  /** Where the video element streams the file from (given with each file by the core). */
  src?: string;
}

export interface Trimmed {
  path: string;
  name: string;
  bytes: number;
  folder: string;
  replaced: boolean;
  linked: boolean;
}

export interface GifPlan {
  bytes: number;
  sound: boolean;
  video_width: number;
  video_height: number;
}

export interface GifMade {
  path: string;
  name: string;
  bytes: number;
  folder: string;
}

export interface TrimState {
  start: number;
  end: number;
  active: 'start' | 'end' | null;
  phase: 'choose' | 'working' | 'saving' | 'failed';
  pct: number;
  error: string | null;
  replace: boolean;
}

export interface GifState {
  start: number;
  end: number;
  whole: boolean;
  width: number;
  fps: number;
  plan: GifPlan | null;
  planFailed: boolean;
  phase: 'choose' | 'making' | 'done' | 'failed';
  pct: number;
  error: string | null;
  made: GifMade | null;
}

export interface State {
  file: PlayerFile | null;
  duration: number;
  broken: boolean;
  time: number;
  playing: boolean;
  muted: boolean;
  rate: number;
  width: number;
  height: number;
  upload: UploadView | null;
  noStore: boolean;
  copied: boolean;
  toast: string | null;
  problem: string | null;
  winW: number;
  winH: number;
  trim: TrimState | null;
  gif: GifState | null;
  trimmedLinked: boolean;
}

export function initialState(): State {
  return {
    file: null,
    duration: 0,
    broken: false,
    time: 0,
    playing: false,
    muted: false,
    rate: 1,
    width: 0,
    height: 0,
    upload: null,
    noStore: false,
    copied: false,
    toast: null,
    problem: null,
    winW: 960,
    winH: 640,
    trim: null,
    gif: null,
    trimmedLinked: false,
  };
}

/** Why Trim and Save as GIF are off, or null while they are on. */
export function disabledReason(s: State): string | null {
  if (s.broken) return 'This recording doesn’t play.';
  if (!(s.duration > 0)) return 'The video is still loading.';
  return null;
}

/** The facts line: size, duration, file size and folder, those known and non-empty. */
export function factsLine(s: State, clockText: (t: number) => string, size: (n: number) => string): string {
  const parts: string[] = [];
  if (s.width > 0 && s.height > 0) parts.push(`${s.width} × ${s.height}`);
  if (s.duration > 0) parts.push(clockText(s.duration));
  const bytes = s.upload?.total || s.file?.bytes || 0;
  if (bytes > 0) parts.push(size(bytes));
  if (s.file?.folder) parts.push(`Saved to ${s.file.folder}`);
  return parts.join(' · ');
}
