// The page's editable copy of the settings it shows, how it is read from the settings document and
// how the document is built from it again.
import type { StorageConfig } from './storage';

export const SHORTCUT_ROWS = [
  { key: 'capture_area', label: 'Capture area', def: 'CmdOrCtrl+Shift+2' },
  { key: 'capture_fullscreen', label: 'Capture full screen', def: 'CmdOrCtrl+Shift+7' },
  { key: 'capture_delayed', label: 'Capture after a delay', def: 'CmdOrCtrl+Shift+8' },
  { key: 'capture_previous', label: 'Repeat last area', def: 'CmdOrCtrl+Shift+9' },
  { key: 'capture_text', label: 'Capture text (OCR)', def: 'CmdOrCtrl+Shift+0' },
  { key: 'record_area', label: 'Record area', def: 'CmdOrCtrl+Shift+1' },
] as const;

export type ShortcutKey = (typeof SHORTCUT_ROWS)[number]['key'];
export type Keys = Record<ShortcutKey, string>;

export const DEFAULT_KEYS: Keys = Object.fromEntries(SHORTCUT_ROWS.map((r) => [r.key, r.def])) as Keys;

export interface Form {
  after: string;
  afterRec: string;
  uprec: boolean;
  improve: boolean;
  sound: boolean;
  login: boolean;
  fname: string;
  timer: number;
  folder: string;
  fmt: 'png' | 'jpeg';
  quality: number;
  half: boolean;
  cursor: boolean;
  recCursor: boolean;
  lineW: number;
  privOpen: boolean;
  words: boolean;
  sys: boolean;
  mic: boolean;
  micDevice: string;
  noise: boolean;
  countdown: number;
  clicks: boolean;
  keys: Keys;
}

/* eslint-disable @typescript-eslint/no-explicit-any */
export type SettingsDoc = Record<string, any>;

export interface SettingsViewAnswer {
  settings: SettingsDoc;
  has_secret: boolean;
  sandboxed: boolean;
  clicks_supported: boolean;
}

export function formOf(view: SettingsViewAnswer): Form {
  const g = view.settings.general ?? {};
  const i = view.settings.image ?? {};
  const k = view.settings.hotkeys ?? {};
  return {
    after: g.after_capture,
    afterRec: g.after_recording ?? 'player',
    uprec: g.upload_recordings ?? false,
    improve: g.help_improve ?? false,
    sound: g.play_sound,
    login: g.launch_at_login,
    fname: i.filename_template,
    timer: g.capture_delay_seconds,
    folder: g.save_folder,
    fmt: i.format,
    quality: i.jpeg_quality,
    half: i.retina_downscale,
    cursor: g.show_cursor,
    recCursor: g.record_cursor !== false,
    lineW: i.default_stroke_width,
    privOpen: i.private_on_open ?? false,
    words: i.search_words !== false,
    sys: g.record_system_audio,
    mic: g.record_microphone,
    micDevice: g.microphone_device,
    noise: g.reduce_microphone_noise ?? false,
    countdown: g.record_countdown_seconds,
    clicks: g.record_clicks,
    keys: Object.fromEntries(SHORTCUT_ROWS.map((r) => [r.key, k[r.key] ?? r.def])) as Keys,
  };
}

export function sameForm(a: Form, b: Form): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** The settings document the page sends: every section, the parts it does not edit as last loaded. */
export function settingsOf(form: Form, view: SettingsViewAnswer, storage: StorageConfig, micSupported: boolean): SettingsDoc {
  const s = view.settings;
  return {
    general: {
      after_capture: form.after,
      save_folder: form.folder.trim(),
      launch_at_login: form.login,
      play_sound: form.sound,
      show_cursor: form.cursor,
      record_cursor: form.recCursor,
      record_system_audio: form.sys,
      capture_delay_seconds: form.timer,
      record_microphone: micSupported ? form.mic : s.general.record_microphone,
      microphone_device: form.micDevice,
      reduce_microphone_noise: form.noise,
      after_recording: form.afterRec,
      record_countdown_seconds: form.countdown,
      record_clicks: form.clicks,
      upload_recordings: form.uprec,
      help_improve: form.improve,
    },
    image: {
      format: form.fmt,
      jpeg_quality: form.quality,
      filename_template: form.fname.trim(),
      retina_downscale: form.half,
      default_stroke_width: form.lineW,
      cover_style: s.image.cover_style,
      recent_inks: s.image.recent_inks,
      private_on_open: form.privOpen,
      search_words: form.words,
    },
    hotkeys: { ...form.keys },
    storage,
    remembered: s.remembered ?? [],
    updates: s.updates,
  };
}

/** Which auto-save timing a change asks for. */
export function saveTiming(changed: readonly (keyof Form)[]): 'commit' | 'wait' | 'now' {
  if (changed.length > 0 && changed.every((k) => k === 'quality' || k === 'lineW')) return 'commit';
  if (changed.length > 0 && changed.every((k) => k === 'fname' || k === 'folder' || k === 'timer')) return 'wait';
  return 'now';
}
