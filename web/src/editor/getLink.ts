// The editor's Get link: uploads the marked-up picture to the user's storage and copies its link,
// copies the link again while the document is unchanged, and tells what came of it. The page
// hands in its calls, so the flow runs the same under tests.
import { UploadTracker } from '../shared/card';

export type LinkState = 'idle' | 'busy' | 'done' | 'copied' | 'nolink' | 'failed';
export type NoticeTone = 'success' | 'warning' | 'error' | 'store' | 'nolink';

export interface LinkPage {
  /** The capture loaded now, or null with no picture. */
  captureId(): number | null;
  /** Raised by every load: an export that spans a load belongs to another capture. */
  loadGeneration(): number;
  saving(): boolean;
  canUpload(): boolean;
  setCanUpload(ready: boolean): void;
  exportPicture(): Promise<ArrayBuffer>;
  storageReady(): Promise<boolean>;
  upload(png: ArrayBuffer, captureId: number): Promise<{ url: string | null; copied: boolean }>;
  copyLink(captureId: number): Promise<void>;
  notify(text: string, ms: number, tone: NoticeTone): void;
  changed(): void;
  /** The upload attempt is over (a takeover question may be waiting for it). */
  settled(): void;
}

export const COPIED_BACK_MS = 1500;

export class GetLink {
  state: LinkState = 'idle';
  /** Storage turned out not to be set up. */
  storageMissing = false;
  private tracker = new UploadTracker();
  private asking = false;
  private backTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private page: LinkPage) {}

  get busy(): boolean {
    return this.tracker.isBusy() || this.asking;
  }

  label(): string {
    switch (this.state) {
      case 'busy':
        return 'Uploading';
      case 'done':
        return 'Copy link';
      case 'copied':
        return 'Copied';
      case 'nolink':
        return 'Uploaded';
      case 'failed':
        return 'Try again';
      default:
        return 'Get link';
    }
  }

  tip(): string {
    if (this.storageMissing) return 'Share links need storage. Set up in Settings.';
    if (this.state === 'done' || this.state === 'copied') return 'Copy the link again';
    return 'Upload and copy a share link';
  }

  /** A new picture was loaded: everything starts over. */
  reset(): void {
    clearTimeout(this.backTimer);
    this.tracker = new UploadTracker();
    this.state = 'idle';
  }

  /** Any change to the document. */
  documentChanged(): void {
    this.tracker.documentChanged();
    if (this.state === 'done' || this.state === 'copied' || this.state === 'nolink') {
      this.set('idle');
      this.page.notify('Changed since the upload. Get link again for a new link.', 3000, 'warning');
    } else if (this.state === 'failed') {
      this.set('idle');
    }
  }

  async press(): Promise<void> {
    if (this.page.saving() || this.state === 'busy') return;
    const id = this.page.captureId();
    if (id === null) return;
    try {
      if (!this.page.canUpload()) {
        if (this.asking) return;
        this.asking = true;
        let ready: boolean;
        try {
          ready = await this.page.storageReady().catch(() => false);
        } finally {
          this.asking = false;
        }
        if (this.page.captureId() !== id) return;
        this.page.setCanUpload(ready);
        this.storageMissing = !ready;
        if (!ready) {
          this.page.notify('Share links need storage.', 4000, 'store');
          this.page.changed();
          return;
        }
      }
      if (this.state === 'done' || this.state === 'copied') await this.copyAgain(id);
      else await this.upload(id);
    } finally {
      this.page.settled();
    }
  }

  private async copyAgain(id: number): Promise<void> {
    try {
      await this.page.copyLink(id);
      this.copied();
    } catch (e) {
      this.page.notify(`Couldn’t copy the link. ${e}`, 6000, 'error');
    }
  }

  private async upload(id: number): Promise<void> {
    if (!this.tracker.begin()) return;
    this.set('busy');
    const generation = this.page.loadGeneration();
    let png: ArrayBuffer;
    try {
      png = await this.page.exportPicture();
      this.tracker.rebaseInFlight();
    } catch (e) {
      this.tracker.failed();
      this.set('failed');
      this.page.notify(`Upload failed. ${e}`, 6000, 'error');
      return;
    }
    if (generation !== this.page.loadGeneration() || this.page.captureId() !== id) {
      this.tracker.failed();
      this.set('idle');
      this.page.notify('Upload cancelled because the capture changed', 4000, 'warning');
      return;
    }
    let outcome: { url: string | null; copied: boolean };
    try {
      outcome = await this.page.upload(png, id);
    } catch (e) {
      this.tracker.failed();
      this.set('failed');
      this.page.notify(`Upload failed. ${e}`, 6000, 'error');
      return;
    }
    if (generation !== this.page.loadGeneration()) return;
    if (!this.tracker.succeeded().current) {
      this.set('idle');
      this.page.notify('Uploaded, but you’ve edited since. Get link again to update it.', 6000, 'warning');
    } else if (outcome.url && outcome.copied) {
      this.copied();
    } else if (outcome.url) {
      this.set('done');
      this.page.notify('Uploaded, but the link wasn’t copied. Copy link tries again.', 6000, 'warning');
    } else {
      this.set('nolink');
      this.page.notify("Uploaded, but there's no link to copy.", 4500, 'nolink');
    }
  }

  private copied(): void {
    this.set('copied');
    this.page.notify('Link copied to clipboard', 1800, 'success');
    clearTimeout(this.backTimer);
    this.backTimer = setTimeout(() => {
      if (this.state === 'copied') this.set('done');
    }, COPIED_BACK_MS);
  }

  private set(state: LinkState): void {
    this.state = state;
    this.page.changed();
  }
}
