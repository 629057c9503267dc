// What the post-capture card shows and when it may close itself, plus the small helpers the card
// and the editor share around uploading and sharing. Pure: no view, no command calls.

export interface TextInfo {
  state: 'reading' | 'copied' | 'none';
  lines: string[];
  line_count: number;
  chars: number;
}

export interface PreviewInfo {
  width: number;
  height: number;
  full_width: number;
  full_height: number;
  path: string | null;
  copied: boolean;
  can_upload: boolean;
  capture_id: number;
  text: TextInfo | null;
}

export type UploadPhase = 'idle' | 'uploading' | 'uploaded' | 'failed';

export interface UploadResult {
  url: string | null;
  copied: boolean;
  fresh: boolean;
}

export interface CardModel {
  load: 'loading' | 'ready' | 'failed';
  info: PreviewInfo | null;
  upload: UploadPhase;
  result: UploadResult | null;
  closing: boolean;
  askedLink: boolean;
  editWhy: string | null;
  problem: string | null;
  problemWhy: string | null;
  shareOpen: boolean;
  shareWhy: string | null;
  linkCopied: boolean;
  armed: boolean;
  textCopied: boolean;
}

export const PHASES = [
  'prep',
  'prepfail',
  'editfail',
  'problem',
  'sharefail',
  'copied',
  'nofile',
  'notclip',
  'up',
  'closing',
  'linked',
  'notcopied',
  'nolink',
  'edited',
  'fail',
  'off',
  'tread',
  'tcopied',
  'tnone',
] as const;
export type Phase = (typeof PHASES)[number];

export const SHARE_FAILURE_TITLE = 'Couldn’t open Share.';
export const LOAD_TRIES = 3;
export const LINK_LENGTH = 38;
export const LINK_LENGTH_NOTCOPIED = 29;
export const FOLDER_LENGTH = 34;
export const LINES_BEFORE_FADE = 4;
export const COUNTDOWN_MS = 7000;
export const DRAG_THRESHOLD_PX = 5;
export const SHOW_AFTER_MS = 120;
export const CLOSE_AFTER_FADE_MS = 140;
export const FLASH_MS = 1500;

export function initialModel(): CardModel {
  return {
    load: 'loading',
    info: null,
    upload: 'idle',
    result: null,
    closing: false,
    askedLink: false,
    editWhy: null,
    problem: null,
    problemWhy: null,
    shareOpen: false,
    shareWhy: null,
    linkCopied: false,
    armed: false,
    textCopied: false,
  };
}

export function clearProblems(m: CardModel): CardModel {
  return { ...m, editWhy: null, problem: null, problemWhy: null, shareWhy: null };
}

export function phaseOf(m: CardModel): Phase {
  if (m.load === 'loading') return 'prep';
  if (m.load === 'failed' || !m.info) return 'prepfail';
  if (m.editWhy !== null) return 'editfail';
  if (m.problem !== null) return 'problem';
  if (m.shareWhy !== null) return 'sharefail';
  if (m.info.text) {
    if (m.info.text.state === 'reading') return 'tread';
    return m.info.text.state === 'copied' ? 'tcopied' : 'tnone';
  }
  if (m.upload === 'uploading') return m.closing ? 'closing' : 'up';
  if (m.upload === 'uploaded' && m.result) {
    const r = m.result;
    if (!r.fresh) return 'edited';
    if (r.copied) return 'linked';
    return r.url ? 'notcopied' : 'nolink';
  }
  if (m.upload === 'failed') return 'fail';
  if (m.askedLink && !m.info.can_upload) return 'off';
  if (m.info.copied && m.info.path) return 'copied';
  if (m.info.copied) return 'nofile';
  return 'notclip';
}

export type DeliveryKind = 'ok' | 'partial' | 'failed';

export function deliverySummary(info: PreviewInfo): { text: string; kind: DeliveryKind } {
  if (info.copied && info.path) return { text: 'Copied to clipboard', kind: 'ok' };
  if (info.copied) return { text: 'Copied, not saved', kind: 'partial' };
  if (info.path) return { text: 'Saved, not copied', kind: 'partial' };
  return { text: 'Delivery failed', kind: 'failed' };
}

const SELF_CLOSING: ReadonlySet<Phase> = new Set(['copied', 'linked', 'nolink', 'tcopied', 'tnone']);

/** Whether the card may count down and close itself. */
export function mayCountDown(m: CardModel): boolean {
  if (m.load !== 'ready' || !m.info || m.shareOpen) return false;
  if (!SELF_CLOSING.has(phaseOf(m))) return false;
  return m.info.text !== null || deliverySummary(m.info).kind === 'ok';
}

export type Instruction = 'close' | 'rearm' | 'hold';
export type UploadOutcome = { kind: 'uploaded'; result: UploadResult } | { kind: 'failed' } | { kind: 'refused' };

export function applyUpload(m: CardModel, outcome: UploadOutcome): { model: CardModel; instruction: Instruction } {
  const wasClosing = m.closing;
  const base = clearProblems({ ...m, closing: false });
  if (outcome.kind === 'uploaded') {
    const r = outcome.result;
    return {
      model: { ...base, upload: 'uploaded', result: r },
      instruction: wasClosing && r.fresh && r.copied ? 'close' : 'rearm',
    };
  }
  if (outcome.kind === 'failed') return { model: { ...base, upload: 'failed', result: null }, instruction: 'hold' };
  return { model: { ...base, upload: 'idle', result: null }, instruction: wasClosing ? 'close' : 'rearm' };
}

export class UploadTracker {
  private phase: UploadPhase = 'idle';
  private revision = 0;
  private beganAt: number | null = null;

  current(): UploadPhase {
    return this.phase;
  }
  currentRevision(): number {
    return this.revision;
  }
  isBusy(): boolean {
    return this.phase === 'uploading';
  }
  begin(): boolean {
    if (this.phase === 'uploading') return false;
    this.phase = 'uploading';
    this.beganAt = this.revision;
    return true;
  }
  rebaseInFlight(): void {
    if (this.phase === 'uploading') this.beganAt = this.revision;
  }
  succeeded(): { current: boolean } {
    const current = this.beganAt === this.revision;
    this.phase = current ? 'uploaded' : 'idle';
    this.beganAt = null;
    return { current };
  }
  failed(): void {
    this.phase = 'failed';
    this.beganAt = null;
  }
  documentChanged(): void {
    this.revision += 1;
    if (this.phase === 'uploaded' || this.phase === 'failed') this.phase = 'idle';
  }
  label(): string {
    if (this.phase === 'uploading') return 'Uploading…';
    return this.phase === 'uploaded' ? 'Uploaded' : 'Upload';
  }
  disabled(): boolean {
    return this.phase === 'uploading' || this.phase === 'uploaded';
  }
}

export class ShareCounter {
  private waitingOn = 0;
  private lastEnded = 0;

  pressed(): void {
    this.waitingOn = 0;
  }
  /** The share request got its number; true when that sheet already ended. */
  numbered(n: number): boolean {
    this.waitingOn = n;
    return this.lastEnded === n;
  }
  /** A sheet ended; true when it is the one being waited on. */
  ended(n: number): boolean {
    this.lastEnded = Math.max(this.lastEnded, n);
    return n === this.waitingOn;
  }
}

export class AskGuard {
  private asking = false;

  isAsking(): boolean {
    return this.asking;
  }
  async ask(question: () => Promise<boolean>, stillWanted: () => boolean): Promise<boolean | null> {
    if (this.asking) return null;
    this.asking = true;
    let answer = false;
    try {
      answer = await question();
    } catch {
      answer = false;
    } finally {
      this.asking = false;
    }
    return stillWanted() ? answer : null;
  }
}

/** The reason of a share failure: the text after the title, or the whole text. */
export function shareFailureReason(error: string): string | null {
  if (error.startsWith(SHARE_FAILURE_TITLE)) {
    const rest = error.slice(SHARE_FAILURE_TITLE.length).trim();
    return rest === '' ? null : rest;
  }
  return error;
}

export interface Anchor {
  x: number;
  y: number;
  width: number;
  height: number;
}

export function anchorOf(target: Element | Event | null | undefined): Anchor | null {
  const el = target instanceof Event ? (target.currentTarget as Element | null) : target;
  if (!el || typeof (el as Element).getBoundingClientRect !== 'function') return null;
  const r = (el as Element).getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

export async function loadWithRetries<I extends { capture_id: number }, B>(
  info: () => Promise<I>,
  pixels: (id: number) => Promise<B>,
): Promise<{ info: I; buffer: B }> {
  let last: unknown = null;
  for (let i = 0; i < LOAD_TRIES; i++) {
    const got = await info();
    try {
      return { info: got, buffer: await pixels(got.capture_id) };
    } catch (e) {
      last = e;
    }
  }
  throw `the capture kept changing while the card was loading (${typeof last === 'string' ? last : String(last)})`;
}

export interface Fitted {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A picture fitted into a box, centred, never enlarged. */
export function fit(w: number, h: number, W: number, H: number): Fitted {
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return { x: 0, y: 0, width: 0, height: 0 };
  const k = Math.min(1, W / w, H / h);
  const width = Math.round(w * k);
  const height = Math.round(h * k);
  return { x: Math.round((W - width) / 2), y: Math.round((H - height) / 2), width, height };
}

export function shortFolder(path: string): string {
  let parts = path.split('/').filter((p) => p !== '');
  parts = parts.slice(0, -1);
  if (parts[0] === 'Users' || parts[0] === 'home') parts = parts.slice(2);
  if (parts.length === 0) return 'your home folder';
  const two = parts.slice(-2).join(' › ');
  if ([...two].length <= FOLDER_LENGTH) return two;
  const last = parts[parts.length - 1];
  const chars = [...last];
  if (chars.length <= FOLDER_LENGTH) return last;
  return chars.slice(0, FOLDER_LENGTH - 1).join('') + '…';
}

export function shortLink(url: string, n: number): string {
  const rest = url.replace(/^https?:\/\//i, '');
  const chars = [...rest];
  if (chars.length <= n) return rest;
  const parts = rest.split('/');
  if (parts.length >= 3) {
    const host = parts[0];
    const last = parts[parts.length - 1];
    const short = `${host}/…/${last}`;
    if ([...short].length <= n) return short;
  }
  return chars.slice(0, n - 1).join('') + '…';
}

export function textCount(lines: number, chars: number): string {
  return `${lines} ${lines === 1 ? 'line' : 'lines'} · ${chars} ${chars === 1 ? 'character' : 'characters'}`;
}

export interface Presentation {
  phase: Phase;
  is: Record<Phase, boolean>;
  imageCard: boolean;
  thumbnail: boolean;
  actionRow: boolean;
  lines: string[];
  count: string;
  fade: boolean;
  linkButton: string;
  folder: string;
  link: string;
  failDetail: string;
  offNote: string;
  copyLabel: string;
  thumbTip: string;
  revealLabel: string;
  disabled: { thumbnail: boolean; edit: boolean; link: boolean; reveal: boolean; pin: boolean; share: boolean };
  textCopyLabel: string;
  draining: boolean;
}

export const REVEAL_LABEL = 'Show in Files';

export function present(m: CardModel): Presentation {
  const phase = phaseOf(m);
  const is = Object.fromEntries(PHASES.map((p) => [p, p === phase])) as Record<Phase, boolean>;
  const info = m.info;
  const text = info?.text ?? null;
  const freshUrl = m.upload === 'uploaded' && m.result?.fresh && m.result.url ? m.result.url : null;
  let linkButton = 'Get link';
  if (info && !info.can_upload) linkButton = 'Set up links';
  else if (freshUrl) linkButton = m.linkCopied ? 'Copied' : 'Copy link';
  const notReady = m.load !== 'ready' || !info;
  const busy = m.upload === 'uploading';
  return {
    phase,
    is,
    imageCard: !is.tread && !is.tcopied && !is.tnone,
    thumbnail: !is.prep,
    actionRow: !is.off,
    lines: text?.lines ?? [],
    count: text && text.state === 'copied' ? textCount(text.line_count, text.chars) : '',
    fade: (text?.line_count ?? 0) > LINES_BEFORE_FADE,
    linkButton,
    folder: info?.path ? shortFolder(info.path) : '',
    link: m.result?.url ? shortLink(m.result.url, is.notcopied ? LINK_LENGTH_NOTCOPIED : LINK_LENGTH) : '',
    failDetail: info?.path ? 'Saved, but no link yet' : 'Image copied, but no link yet',
    offNote: info?.copied ? 'Image copied to clipboard' : 'Saved',
    copyLabel: m.linkCopied ? 'Copied' : 'Copy',
    thumbTip: info?.path ? 'Click to edit, or drag into another app' : 'Click to edit',
    revealLabel: info?.path || !info ? REVEAL_LABEL : 'Open the log',
    disabled: {
      thumbnail: notReady || busy,
      edit: notReady || busy,
      link: notReady || busy,
      reveal: notReady || busy,
      pin: notReady,
      share: notReady,
    },
    textCopyLabel: m.textCopied ? 'Copied' : 'Copy again',
    draining: m.armed,
  };
}
