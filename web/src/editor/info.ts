// What the core tells the editor page about the capture it shows.

export type Origin = 'capture' | 'pasted' | { opened: string };

export interface EditorInfo {
  width: number;
  height: number;
  scale: number;
  path: string | null;
  can_upload: boolean;
  capture_id: number;
  origin: Origin;
  latest_capture_id: number;
  stroke_width: number;
  recent_inks: string[];
  cover_style: 'redact' | 'blur' | 'pixelate';
  private_on_open: boolean;
}

/** The picture of a capture still being delivered, handed to the page to fetch meanwhile. */
export interface AheadPicture {
  token: number;
  width: number;
  height: number;
}

import { fileNameOf } from './text';

export function titleOf(info: Pick<EditorInfo, 'origin' | 'path'>): string {
  if (typeof info.origin === 'object' && info.origin && 'opened' in info.origin) return info.origin.opened;
  if (info.origin === 'pasted') return 'Pasted picture';
  return info.path ? fileNameOf(info.path) : 'Kinbolt · Not saved';
}

export const isPasted = (info: Pick<EditorInfo, 'origin'>) => info.origin === 'pasted';
export const hasFile = (info: Pick<EditorInfo, 'origin' | 'path'>) =>
  info.path !== null || (typeof info.origin === 'object' && info.origin !== null && 'opened' in info.origin);

export function warningText(info: Pick<EditorInfo, 'origin' | 'path'>): string | null {
  if (hasFile(info)) return null;
  return isPasted(info) ? 'This picture isn’t on disk yet. Save to keep it.' : 'This capture isn’t on disk yet. Save to keep it.';
}
