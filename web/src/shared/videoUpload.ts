// How a recording's upload status reads on the pages that show a recording (the recorder bar and
// the player), and the watcher that tells whether a status is about the file a page shows.

export interface UploadView {
  path: string;
  state: 'idle' | 'uploading' | 'done' | 'failed';
  sent?: number;
  total?: number;
  link?: string | null;
  copied?: boolean;
  error?: string | null;
  resume_pct?: number;
}

function plainPath(p: string): string {
  return p.startsWith('\\\\?\\') ? p.slice(4) : p;
}

function windowsLike(p: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(p) || p.startsWith('\\\\') || p.startsWith('//');
}

/** Both paths non-empty and the same; Windows drive and UNC paths compare without case, "/" as "\". */
export function samePath(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b) return false;
  const x = plainPath(a);
  const y = plainPath(b);
  if (x === y) return true;
  if (windowsLike(x) && windowsLike(y)) {
    const norm = (s: string) => s.replace(/\//g, '\\').toLowerCase();
    return norm(x) === norm(y);
  }
  return false;
}

/** "{n} KB" below 104,858 bytes of reference (at least 1 for a non-zero count), else "{n.n} MB". */
export function sizeText(bytes: number, reference: number = bytes): string {
  if (reference > 0 && reference < 104858) {
    let n = Math.round(bytes / 1024);
    if (n === 0 && bytes > 0) n = 1;
    return `${n} KB`;
  }
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function percentage(sent: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.floor((sent / total) * 100));
}

/** The link without its scheme; a deep path reads "{host}/…/{last segment}". */
export function shortLink(link: string): string {
  const bare = link.replace(/^https?:\/\//, '');
  const parts = bare.split('/');
  const segments = parts.slice(1).filter((s) => s !== '');
  if (segments.length > 1) return `${parts[0]}/…/${segments[segments.length - 1]}`;
  return bare;
}

export function failureTitle(resumePct: number | undefined): string {
  return resumePct && resumePct > 0 ? `Upload stopped at ${resumePct}%` : 'Upload failed';
}

export function retryLabel(resumePct: number | undefined): string {
  return resumePct && resumePct > 0 ? `Try again from ${resumePct}%` : 'Try again';
}

/** Whole seconds as m:ss, from an hour on as h:mm:ss; not a finite number counts as 0. */
export function clock(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** Which file's statuses a page follows: the file it shows and the path the core reported for it. */
export class UploadWatcher {
  file: string | null = null;
  known: string | null = null;

  watch(path: string): void {
    if (path === this.file) return;
    this.file = path;
    this.known = null;
  }

  /** Records the status's path when `path` is still the watched file; says whether it is. */
  answered(path: string, status: UploadView): boolean {
    if (path !== this.file) return false;
    this.known = status.path;
    return true;
  }

  mine(status: UploadView): boolean {
    return samePath(status.path, this.known) || samePath(status.path, this.file);
  }
}

/** The remaining upload time, from the bytes sent over the last five seconds or so. */
export class TimeLeft {
  private samples: { at: number; sent: number }[] = [];
  private firstAt = 0;

  note(atMs: number, sent: number): void {
    const last = this.samples[this.samples.length - 1];
    if (last && sent < last.sent) this.samples = [];
    if (this.samples.length === 0) this.firstAt = atMs;
    this.samples.push({ at: atMs, sent });
    while (this.samples.length > 2 && this.samples[this.samples.length - 1].at - this.samples[0].at > 5000) {
      this.samples.shift();
    }
  }

  reset(): void {
    this.samples = [];
  }

  /** Seconds left for `total` bytes, or null without an estimate. */
  seconds(total: number): number | null {
    if (this.samples.length < 2) return null;
    const first = this.samples[0];
    const last = this.samples[this.samples.length - 1];
    if (last.at - this.firstAt < 2000) return null;
    const bytes = last.sent - first.sent;
    if (!(bytes > 0)) return null;
    const rate = bytes / ((last.at - first.at) / 1000);
    return Math.max(0, total - last.sent) / rate;
  }
}

/** " · about 12 s left", " · about 3 min left", or nothing without an estimate. */
export function timeLeftText(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds)) return '';
  const time = seconds < 60 ? `${Math.max(1, Math.round(seconds))} s` : `${Math.round(seconds / 60)} min`;
  return ` · about ${time} left`;
}
