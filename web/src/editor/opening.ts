// Opening and pasting a picture into the editor: Ctrl+O, Ctrl+V, the empty page's buttons and the
// system paste event. The chosen picture comes back from the core as a refresh or a takeover.
import { invoke } from '../shared/ipc';

/** What the opener needs of the page. */
export interface OpeningPage {
  readonly saving: boolean;
  /** A close or takeover question, or the shortcuts sheet, is shown. */
  blocksPaste(): boolean;
  notify(text: string, ms?: number): void;
}

/** A paste event this soon after a paste command is the same Ctrl+V. */
const PASTE_ECHO_MS = 500;

export class Opener {
  private opening = false;
  private pastedAt = -Infinity;

  constructor(
    private page: OpeningPage,
    private call: <T>(cmd: string) => Promise<T> = (cmd) => invoke(cmd),
    private now: () => number = () => performance.now(),
  ) {}

  /** The open dialog; refused while a save runs or another open is pending. */
  async open(): Promise<void> {
    if (this.page.saving || this.opening) return;
    this.opening = true;
    try {
      await this.call<boolean>('editor_open_file');
    } catch (e) {
      this.page.notify(String(e), 6000);
    } finally {
      this.opening = false;
    }
  }

  async paste(): Promise<void> {
    if (this.page.saving) return;
    this.pastedAt = this.now();
    try {
      const opened = await this.call<boolean>('editor_paste');
      if (!opened) this.page.notify('There’s no picture on the clipboard to paste.', 3000);
    } catch (e) {
      this.page.notify(String(e), 6000);
    }
  }

  /** The system paste event, when the focus is not in a text field. */
  onPasteEvent(inTextField: boolean): boolean {
    if (inTextField || this.page.blocksPaste()) return false;
    if (this.now() - this.pastedAt < PASTE_ECHO_MS) return false;
    void this.paste();
    return true;
  }
}
