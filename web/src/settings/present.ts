// Texts the settings page shows, as pure functions of what it knows.

export const PANES = ['capture', 'images', 'recording', 'shortcuts', 'storage', 'general', 'updates'] as const;
export type Pane = (typeof PANES)[number];

export function paneOf(value: unknown): Pane | undefined {
  return typeof value === 'string' && (PANES as readonly string[]).includes(value) ? (value as Pane) : undefined;
}

/** The maker's web site (its privacy and help pages, and the updater's hints). */
export const SITE = 'https://kinbolt.app';
export const SITE_HOST = 'kinbolt.app';

/** Trimmed, trailing dots and white space dropped, first character upper-cased, ending with ".". */
export function sentence(text: string): string {
  const body = text.trim().replace(/[.\s]+$/, '');
  if (body === '') return '';
  return body.charAt(0).toUpperCase() + body.slice(1) + '.';
}

export function warningMessage(warning: string): string {
  if (/launch at login/i.test(warning)) return 'Saved. Launch at login could not be changed.';
  return 'Saved. ' + sentence(warning);
}

export function failureMessage(error: unknown): string {
  const text = typeof error === 'string' ? error : String((error as { message?: unknown })?.message ?? error);
  return 'Couldn’t save. ' + sentence(text.replace(/^\s*could not save settings:\s*/i, ''));
}

const two = (n: number) => String(n).padStart(2, '0');

/** The name a capture would get now under the template (the preview line of the Capture pane). */
export function fileNamePreview(template: string, format: 'png' | 'jpeg', now: Date = new Date()): string {
  const base = template.trim() === '' ? 'Kinbolt {date} at {time}' : template.trim();
  const date = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  const time = `${two(now.getHours())}.${two(now.getMinutes())}.${two(now.getSeconds())}`;
  const name = base
    .split('{date}')
    .join(date)
    .split('{time}')
    .join(time)
    .split('{width}')
    .join('1280')
    .split('{height}')
    .join('720')
    .split('{random}')
    .join('k7x2q');
  return `${name}.${format === 'jpeg' ? 'jpg' : 'png'}`;
}

/** A token button's effect on the template: the text without trailing white space, a space, the token. */
export function appendToken(template: string, token: string): string {
  return `${template.trimEnd()} {${token}}`.trim();
}

// ---------------------------------------------------------------------------------------------
// The storage test's result next to its button.

export type TestPhase = 'idle' | 'testing' | 'ok' | 'nodelete' | 'auth' | 'bucket' | 'offline' | 'other';

export function testPhaseOf(failure: unknown): { phase: TestPhase; message?: string } {
  const kind = (failure as { kind?: unknown })?.kind;
  if (kind === 'auth' || kind === 'bucket' || kind === 'offline') return { phase: kind };
  const message = (failure as { message?: unknown })?.message;
  return { phase: 'other', message: typeof message === 'string' ? message : String(failure) };
}

export function testFailureText(phase: TestPhase, bucket: string, providerName: string, message = ''): string | undefined {
  switch (phase) {
    case 'auth':
      return 'The access key ID or secret key is wrong';
    case 'bucket':
      return `No bucket called ${bucket.trim() || 'that'} in this account`;
    case 'offline':
      return `Can’t reach ${providerName}. Check your connection.`;
    case 'other':
      return sentence(message);
    default:
      return undefined;
  }
}

// ---------------------------------------------------------------------------------------------
// The Updates pane.

export interface UpdateView {
  state: 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'failed' | 'unavailable';
  reason?: string | null;
  version?: string | null;
  current_version?: string | null;
  notes?: string[] | null;
  downloaded?: number | null;
  total?: number | null;
  checked_at?: string | null;
  during?: string | null;
  install_on_quit?: boolean | null;
  build?: string | null;
}

export function sizeText(downloaded: number, total?: number | null): string {
  const mb = (n: number) => Math.max(0, Math.round(n / 1_000_000));
  return total ? `${mb(downloaded)} of ${mb(total)} MB` : `${mb(downloaded)} MB`;
}

export function percent(downloaded: number, total?: number | null): number {
  if (!total) return 0;
  return Math.min(100, Math.round((downloaded / total) * 100));
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function lastCheckText(checkedAt: string | null | undefined, now: Date = new Date()): string {
  const at = checkedAt ? new Date(checkedAt) : undefined;
  if (!at || Number.isNaN(at.getTime())) return 'Kinbolt looks for new versions once a day';
  const day = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000;
  const days = day(now) - day(at);
  const time = `${at.getHours()}:${two(at.getMinutes())}`;
  if (days <= 0) return `Checked today at ${time}`;
  if (days === 1) return `Checked yesterday at ${time}`;
  return `Checked on ${at.getDate()} ${MONTHS[at.getMonth()]}`;
}

export function updateTitles(update: UpdateView | undefined, restarting: boolean, now?: Date): [string, string] {
  if (!update) return ['Checking for updates', 'One moment'];
  if (restarting && update.state === 'ready') return ['Restarting', 'See you in a second'];
  switch (update.state) {
    case 'unavailable':
      return update.reason === 'sandboxed'
        ? ['This copy can’t update itself', `Get the newest version from ${SITE_HOST}.`]
        : ['Updates are off in this build', 'Automatic updates start with the first release.'];
    case 'failed':
      if (update.during === 'check') return ['Couldn’t check for updates', 'Check your connection and try again.'];
      if (update.during === 'install') return ['The update couldn’t be installed', `Try again, or get it from ${SITE_HOST}.`];
      return ['The update didn’t download', 'Check your connection and try again.'];
    case 'idle':
      return ['You’re up to date', lastCheckText(update.checked_at, now)];
    case 'checking':
      return ['Checking for updates', 'One moment'];
    case 'available':
      return [`Kinbolt ${update.version ?? ''} is ready`, `You have ${update.current_version ?? ''}`];
    case 'downloading':
      return [`Downloading Kinbolt ${update.version ?? ''}`, sizeText(update.downloaded ?? 0, update.total)];
    case 'ready':
      return ['Restart to finish', update.install_on_quit ? 'The update goes in when you quit Kinbolt' : 'Takes a few seconds'];
  }
}

export interface UpdateButton {
  label: string;
  action: string;
}

export function updateButtons(update: UpdateView | undefined, restarting: boolean): UpdateButton[] {
  if (!update) return [];
  switch (update.state) {
    case 'idle':
      return [{ label: 'Check now', action: 'check' }];
    case 'failed':
      return [
        {
          label: 'Try again',
          action: update.during === 'check' ? 'check' : update.during === 'install' ? 'restart' : 'download',
        },
      ];
    case 'available':
      return [{ label: 'Update', action: 'download' }];
    case 'ready':
      return restarting
        ? []
        : [
            { label: 'When I quit', action: 'install_on_quit' },
            { label: 'Restart now', action: 'restart' },
          ];
    case 'downloading':
      return [{ label: 'Cancel', action: 'cancel' }];
    default:
      return [];
  }
}

/**
 * How far the scrolling area moves so that the control last touched shows above the footer:
 * nothing while its bottom is in view, otherwise enough to show it with 28 px to spare, but never
 * so far that its top leaves the area. Positions are page pixels.
 */
export function revealScroll(control: { top: number; bottom: number }, area: { top: number; visibleBottom: number }): number {
  if (control.bottom <= area.visibleBottom) return 0;
  return Math.round(Math.min(control.bottom + 28 - area.visibleBottom, Math.max(0, control.top - area.top)));
}
